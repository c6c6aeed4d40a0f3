// Words and numbers the page shows: key labels, the pace of the output, and
// the reading of interval text the way the host reads it. Pure functions of
// their arguments: no DOM, no state, no host.
// May call: nothing.
(function (VZ) {
  'use strict';

  function label(field) {
    if (!field || typeof field !== 'object') return '';
    return typeof field.display === 'string' ? field.display : '';
  }

  function isClick(action) {
    return typeof action === 'string' && /^(left|right|middle)_click$/.test(action);
  }

  // The mouse button a key name or an output action stands for ("mouse middle"
  // and "middle_click" are both the middle button): 'middle', 'back',
  // 'forward', or '' for a key or another click.
  function mouseButtonOf(name) {
    if (typeof name !== 'string') return '';
    const n = name.toLowerCase();
    if (n === 'middle_click' || n === 'mouse middle') return 'middle';
    if (n === 'mouse back') return 'back';
    if (n === 'mouse forward') return 'forward';
    return '';
  }

  const BUTTON_WORDS = {
    middle: 'the middle mouse button', back: "the mouse's back button", forward: "the mouse's forward button",
  };

  // Why one button cannot be both a trigger and the output (the host gives
  // the same words when it refuses): `asOutput` when the output was chosen.
  function sharedButtonText(button, asOutput) {
    return 'One button cannot be both a trigger and the output: ' + BUTTON_WORDS[button] +
      (asOutput ? ' starts or stops the output. Choose another output, or another trigger first.'
        : ' is the output. Choose another key or button, or another output first.');
  }

  function combo(first, second) {
    return [first, second].filter(Boolean);
  }

  // Any finite number as short text; never "Infinity" or a run of digits.
  function formatNumber(value) {
    if (typeof value !== 'number' || !isFinite(value)) return '';
    if (Math.abs(value) >= 1e15) return String(Number(value.toPrecision(3)));
    return String(Math.round(value * 1e6) / 1e6);
  }

  function formatSeconds(sec) {
    if (sec < 1) return formatNumber(Math.round(sec * 1000 * 10) / 10) + ' ms';
    if (sec < 120) return formatNumber(Math.round(sec * 100) / 100) + ' s';
    if (sec < 7200) return formatNumber(Math.round(sec / 60 * 10) / 10) + ' min';
    const hours = sec / 3600;
    return formatNumber(hours < 1e6 ? Math.round(hours * 10) / 10 : hours) + ' h';
  }

  // The pause the clicker uses for a value and unit (never below 1 ms).
  function intervalSeconds(value, unit) {
    const factor = { milliseconds: 0.001, seconds: 1, minutes: 60, hours: 3600 }[unit];
    if (factor === undefined) return 0.1;
    const v = Number(value);
    return isFinite(v) ? Math.max(0.001, v * factor) : NaN;
  }

  // The double-click time the page reckons with (the host's own where the
  // system gives none), and the pause from a click's release to the next
  // press of a double or triple click, as the clicker spaces them.
  const DOUBLE_CLICK_SECONDS = 0.4;
  const CLICK_GAP_SECONDS = 0.03;
  // Below this time per output the machine, not the interval, sets the pace:
  // the page promises no more than "up to" it.
  const MACHINE_BOUND_SECONDS = 0.01;

  // How long one output takes beside its pause: its presses held down and
  // the gaps between the clicks of a double or triple click. `style` is
  // { clicks, pressMs } (null or missing: one instant press).
  function outputSeconds(style) {
    const clicks = style ? Math.min(3, Math.max(1, Math.round(Number(style.clicks) || 1))) : 1;
    let press = style ? Math.max(0, Number(style.pressMs) || 0) / 1000 : 0;
    if (clicks === 1) return press;
    const step = 0.8 * DOUBLE_CLICK_SECONDS / (clicks - 1);
    const gap = Math.min(CLICK_GAP_SECONDS, step / 2);
    press = Math.min(press, step - gap);
    return clicks * press + (clicks - 1) * gap;
  }

  // One description of the pace, used by both the hint and the status line so
  // they always agree: { every: "250 ms", rate: "4 per second" or "", most }:
  // outputs per second, each output's presses and clicks counted with its
  // pause (`style` as for outputSeconds); `most` when that is only an upper
  // bound, the machine setting the pace.
  function pace(value, unit, style = null) {
    const sec = intervalSeconds(value, unit);
    if (sec === Infinity) return { every: 'more than ' + formatSeconds(Number.MAX_VALUE), rate: '', most: false };
    if (!isFinite(sec)) return { every: formatSeconds(0.1), rate: '10 per second', most: false };
    const cycle = sec + outputSeconds(style);
    let rate = '';
    if (cycle < 1) {
      const r = Math.round(10 / cycle) / 10;
      rate = formatNumber(r >= 10 ? Math.round(r) : r) + ' per second';
    }
    return { every: formatSeconds(sec), rate, most: cycle < MACHINE_BOUND_SECONDS };
  }

  // Reads interval text the way the host does (sign, digits with single
  // underscores, decimal point, exponent), also taking a comma as the decimal
  // mark ("1,5"). Gives { text, value } with the text to send, or null.
  function parseInterval(raw) {
    let t = String(raw).trim();
    if (/^[+-]?[\d_]*,[\d_]*([eE][+-]?\d+)?$/.test(t)) t = t.replace(',', '.');
    const number = /^[+-]?(\d+(_\d+)*(\.(\d+(_\d+)*)?)?|\.\d+(_\d+)*)([eE][+-]?\d+(_\d+)*)?$/;
    if (!number.test(t)) return null;
    const value = Number(t.replace(/_/g, ''));
    return isFinite(value) ? { text: t, value } : null;
  }

  // The shortest interval the clicker keeps, in seconds: 1 ms. The page
  // refuses shorter ones (0, negative, a fraction of a millisecond) rather
  // than let the host turn them into 1 ms unasked.
  const SHORTEST_INTERVAL = 0.001;
  // Whether `value` in `unit` is an interval the page lets through: at least
  // 1 ms ("hold" has no interval).
  function longEnough(value, unit) {
    const factor = { milliseconds: 0.001, seconds: 1, minutes: 60, hours: 3600 }[unit];
    if (factor === undefined) return true;
    return Number(value) * factor >= SHORTEST_INTERVAL - 1e-12;
  }

  // Names of the modifier keys, as the host names keys ("ctrl", "left shift").
  const MODIFIER_NAMES = new Set(['ctrl', 'control', 'left ctrl', 'left control', 'lctrl', 'right ctrl',
    'right control', 'rctrl', 'shift', 'left shift', 'lshift', 'right shift', 'rshift', 'alt', 'left alt',
    'lalt', 'right alt', 'ralt', 'altgraph', 'alt gr', 'altgr', 'windows', 'win', 'meta', 'os', 'super', 'cmd',
    'command', 'left windows', 'left win', 'left meta', 'left super', 'right windows', 'right win',
    'right meta', 'right super', 'hyper']);
  function isModifierKey(name) {
    return typeof name === 'string' && MODIFIER_NAMES.has(name.toLowerCase());
  }

  // Keys that type something in other programs: one letter, digit or
  // punctuation mark (one character, as the host names such keys), or the
  // space bar.
  function isTypingKey(name) {
    if (typeof name !== 'string') return false;
    if (name.toLowerCase() === 'space') return true;
    return [...name].length === 1 && /\S/u.test(name);
  }

  function outputWords(cfg) {
    if (!cfg.outputAction || !cfg.outputDisplay) return '';
    return isClick(cfg.outputAction) ? cfg.outputDisplay.toLowerCase() : 'the ' + cfg.outputDisplay + ' key';
  }

  Object.assign(VZ, { outputSeconds, label, isClick, mouseButtonOf, sharedButtonText, combo, formatNumber, pace, parseInterval,
    longEnough, isModifierKey, isTypingKey, outputWords });
})(VZ);
