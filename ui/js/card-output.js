// The output card: a mouse button or a key (the key through key capture), the
// key button showing what is sent, and its reset.
// May call: core.js, format.js, wanted.js (want, shown, reset), render.js,
// capture.js (startCapture).
(function (VZ) {
  'use strict';

  const { $, state, radioGroup, isClick, want, shown, reset, setKeycap, onRender, startCapture } = VZ;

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
    if (shown().outputAction === action) return;
    want('output', action);
  }
  radioGroup($('output-group'), (b) => chooseOutput(b.dataset.button));

  $('reset-output').addEventListener('click', () => reset('reset the output', 'reset_output', ['output']));
})(VZ);
