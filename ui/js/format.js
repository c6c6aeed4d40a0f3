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

  // One description of the pace, used by both the hint and the status line so
  // they always agree: { every: "250 ms", rate: "4 per second" or "" }.
  function pace(value, unit) {
    const sec = intervalSeconds(value, unit);
    if (sec === Infinity) return { every: 'more than ' + formatSeconds(Number.MAX_VALUE), rate: '' };
    if (!isFinite(sec)) return { every: formatSeconds(0.1), rate: '10 per second' };
    let rate = '';
    if (sec < 1) {
      const r = Math.round(10 / sec) / 10;
      rate = formatNumber(r >= 10 ? Math.round(r) : r) + ' per second';
    }
    return { every: formatSeconds(sec), rate };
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

  function outputWords(cfg) {
    if (!cfg.outputAction || !cfg.outputDisplay) return '';
    return isClick(cfg.outputAction) ? cfg.outputDisplay.toLowerCase() : 'the ' + cfg.outputDisplay + ' key';
  }

  Object.assign(VZ, { label, isClick, combo, formatNumber, pace, parseInterval, outputWords });
})(VZ);
