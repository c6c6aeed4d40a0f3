// The status card: whether the output is on (or on but sending nothing: no
// output chosen, or held back over this window), the combination that starts
// or stops it, and one line saying what is sent and how often.
// May call: core.js, format.js, wanted.js (shown).
(function (VZ) {
  'use strict';

  const { $, state, setText, setContent, kbdList, label, combo, pace, outputWords, isClick, shown } = VZ;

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
    } else if (cfg.timingUnit === 'hold') {
      setText(summary, 'Holds ' + out + ' down while on.');
    } else {
      setText(summary, 'Sends ' + out + ' every ' + pace(cfg.timingValue, cfg.timingUnit).every + '.');
    }
  }

  Object.assign(VZ, { renderStatus });
})(VZ);
