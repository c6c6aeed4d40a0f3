// The status card: whether the output is on, the combination that starts or
// stops it, and one line saying what is sent and how often.
// May call: core.js, format.js, wanted.js (shown).
(function (VZ) {
  'use strict';

  const { $, state, setText, setContent, kbdList, label, combo, pace, outputWords, shown } = VZ;

  function renderStatus() {
    const pill = $('status-pill');
    pill.dataset.on = String(state.activated);
    setText($('status-text'), state.activated ? 'Output on' : 'Output off');

    const hotkey = $('status-hotkey');
    const summary = $('status-summary');
    if (!state.config) {
      setText(hotkey, state.read === 'failed' ? 'Could not read the settings' : 'Connecting…');
      setText(summary, state.read === 'failed' ? 'Nothing can be changed until the settings are read.' : '');
      return;
    }
    const cfg = shown();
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

    const out = outputWords(cfg);
    if (!out) {
      setText(summary, 'No output chosen yet: pick a mouse button or a key.');
    } else if (cfg.timingUnit === 'hold') {
      setText(summary, 'Holds ' + out + ' down while on.');
    } else {
      setText(summary, 'Sends ' + out + ' every ' + pace(cfg.timingValue, cfg.timingUnit).every + '.');
    }
  }

  Object.assign(VZ, { renderStatus });
})(VZ);
