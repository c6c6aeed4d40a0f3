// The status card: whether the output is on (or on but sending nothing: no
// output chosen, or held back over this window), the combination that starts
// or stops it, and one line saying the whole output: what is sent, in which
// click style, how often.
// May call: core.js, format.js, wanted.js (shown), card-clicks.js
// (outputStyle, through VZ at call time).
(function (VZ) {
  'use strict';

  const { $, state, setText, setContent, kbdList, label, combo, pace, formatNumber, outputWords, isClick, shown } = VZ;

  function renderStatus() {
    const cfg = state.config ? shown() : null;
    const out = cfg ? outputWords(cfg) : '';
    // On, yet nothing goes out: no output is chosen, or it would land on
    // this window (the host holds it back and says so).
    let on = String(state.activated);
    let pillText = state.activated ? 'Output on' : 'Output off';
    if (state.activated && state.pausedOverSelf) {
      on = 'paused';
      pillText = 'Paused over VazizIvivize';
    } else if (state.activated && cfg && !out) {
      on = 'idle';
      pillText = 'On, sending nothing';
    }
    const pill = $('status-pill');
    pill.dataset.on = on;
    setText($('status-text'), pillText);

    const hotkey = $('status-hotkey');
    const summary = $('status-summary');
    if (!cfg) {
      setText(hotkey, state.read === 'failed' ? 'Could not read the settings' : 'Connecting…');
      setText(summary, state.read === 'failed' ? 'Nothing can be changed until the settings are read.' : '');
      return;
    }
    const double = !!cfg.doubleMode;
    const start = combo(label(cfg.toggleKey), double ? label(cfg.secondKey) : '');
    const frag = document.createDocumentFragment();
    if (!start.length) {
      frag.append('Choose a start key to begin');
    } else if (cfg.holdMode) {
      frag.append(state.activated ? 'Release ' : 'Hold ', kbdList(start), state.activated ? ' to stop' : ' to run');
    } else if (state.activated) {
      const stop = cfg.differentTurnOff
        ? combo(label(cfg.turnOffKey), double ? label(cfg.turnOffSecondKey) : '') : start;
      frag.append('Press ', kbdList(stop.length ? stop : start), ' to stop');
    } else {
      frag.append('Press ', kbdList(start), ' to start');
    }
    setContent(hotkey, frag);

    if (on === 'paused') {
      setText(summary, isClick(cfg.outputAction)
        ? 'No click lands on this window: move the pointer off it to go on.'
        : 'No key goes to this window: switch to another window to go on.');
    } else if (!out) {
      setText(summary, state.activated
        ? 'Nothing is sent: no output is chosen. Pick a mouse button or a key under Output.'
        : 'No output chosen yet: pick a mouse button or a key.');
    } else {
      setText(summary, outputLine(cfg, out, VZ.outputStyle ? VZ.outputStyle(cfg) : null));
    }
  }

  const MULTI = { 2: 'double ', 3: 'triple ' };
  const ms = (n) => formatNumber(n) + ' ms';

  // The whole output in one line: what is sent (a double or triple click,
  // at how many points), how often (with its random offset), each press's
  // length, and how many outputs a second that makes.
  function outputLine(cfg, out, style) {
    const points = style && style.points ? ' at ' + style.points + (style.points === 1 ? ' point' : ' points') : '';
    const what = (style && MULTI[style.clicks] || '') + out + points;
    if (cfg.timingUnit === 'hold') return 'Holds ' + what + ' down while on.';
    const p = pace(cfg.timingValue, cfg.timingUnit, style);
    let line = 'Sends ' + what + ' every ' + p.every;
    if (style && style.intervalJitterMs > 0) line += ' ± ' + ms(style.intervalJitterMs);
    if (style && style.pressMs > 0) {
      line += ', each press held ' + ms(style.pressMs);
      if (style.pressJitterMs > 0) line += ' ± ' + ms(style.pressJitterMs);
    }
    if (p.rate) line += (p.most ? ', up to ' : ', about ') + p.rate;
    return line + '.';
  }

  Object.assign(VZ, { renderStatus });
})(VZ);
