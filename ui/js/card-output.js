// The output card: a mouse button or a key (the key through key capture), the
// key button showing what is sent, and its reset.
// May call: core.js, format.js, wanted.js (want, shown, reset), render.js,
// capture.js (startCapture).
(function (VZ) {
  'use strict';

  const { $, state, toast, radioGroup, isClick, mouseButtonOf, sharedButtonText, want, shown, reset, setKeycap,
    onRender, startCapture } = VZ;

  onRender((cfg) => {
    setKeycap('output', cfg.outputAction ? (cfg.outputDisplay || '') : '');

    const action = cfg.outputAction;
    const kind = !action ? '' : isClick(action) ? action.replace('_click', '') : 'key';
    const focusedRadio = $('output-group').contains(document.activeElement) ? document.activeElement : null;
    document.querySelectorAll('#output-group [role="radio"]').forEach((b, i) => {
      const on = b.dataset.button === kind;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = (focusedRadio ? b === focusedRadio : on || (!kind && i === 0)) ? 0 : -1;
    });
  });

  function chooseOutput(kind) {
    if (!state.config) return;
    if (kind === 'key') {
      startCapture('output');
      return;
    }
    const action = kind + '_click';
    const cfg = shown();
    if (cfg.outputAction === action) return;
    // A start or stop key on the middle button: the output's own clicks
    // would switch it off and on (the host refuses it too).
    const button = mouseButtonOf(action);
    const triggers = [cfg.toggleKey, cfg.secondKey, cfg.turnOffKey, cfg.turnOffSecondKey];
    if (button && triggers.some((field) => field && mouseButtonOf(field.key) === button)) {
      toast(sharedButtonText(button, true));
      return;
    }
    want('output', action);
  }
  radioGroup($('output-group'), (b) => chooseOutput(b.dataset.button));

  $('reset-output').addEventListener('click', () => reset({ what: 'reset the output', name: 'reset_output',
    fields: ['output'], clears: ['output'], done: 'Output cleared.' }));
})(VZ);
