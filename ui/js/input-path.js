// The status card's last line: which way the hotkeys and the output go (on
// Wayland: the desktop's remote control, the compositor's virtual devices or
// the desktop's shortcuts) and, where a part is missing, what the user can
// do. Read at start and again while the window has the focus, since the
// desktop's answers (a permission, a changed shortcut) come later.
// May call: core.js, host.js.
(function (VZ) {
  'use strict';

  const { $, setText, callHost } = VZ;
  const REFRESH_MS = 5000;
  let timer = 0;

  function showInputPath(info) {
    const line = $('status-path');
    if (!info || typeof info !== 'object' || typeof info.path !== 'string' || !info.path) {
      line.hidden = true;
      return;
    }
    const hint = typeof info.hint === 'string' && info.hint ? ' ' + info.hint : '';
    setText(line, info.path + hint);
    line.hidden = false;
  }

  function readInputPath() {
    callHost('get_input_path').then(showInputPath).catch((err) => {
      console.error('get_input_path failed', err);
    });
    clearTimeout(timer);
    // Only while the user can look at it.
    if (document.hasFocus()) timer = setTimeout(readInputPath, REFRESH_MS);
  }

  window.addEventListener('focus', () => readInputPath());

  Object.assign(VZ, { readInputPath, showInputPath });
})(VZ);
