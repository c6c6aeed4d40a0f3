// The footer's "Launch at sign-in" switch (the save button beside it is
// save.js's). The host applies it at once, so changing it is not counted as
// an unsaved change.
// May call: core.js, wanted.js (want), render.js (onRender).
(function (VZ) {
  'use strict';

  const { $, state, want, onRender } = VZ;

  onRender(() => {
    $('launch-startup').checked = 'launch' in state.wanted ? state.wanted.launch : state.launch;
  });

  $('launch-startup').addEventListener('change', (e) => {
    $('launch-note').textContent = '';
    want('launch', e.target.checked, { change: false });
  });
})(VZ);
