// Start-up wiring, loaded last: window.orvelUI, the calls the host makes into
// the page by name (setActivated, showOutputError: keep these names), the
// first render, and start(), run once the host's bridge (window.orvelHost) is
// there: the window's chrome, the theme, the first reads and the update check.
// May call: every file loaded before it.
(function (VZ) {
  'use strict';

  const { KEY_TARGETS, root, state, callHost, logFailure, readSettings, readLaunch, render, setKeycap,
    renderStatus, readInputPath, showUpdate, showOutputError, hideOutputError, currentTheme, setDragMode, setMaximized } = VZ;

  window.orvelUI = {
    setActivated(on) {
      state.activated = !!on;
      if (state.activated) hideOutputError();
      renderStatus();
    },
    showOutputError,
  };

  async function start() {
    if (state.started) return;
    state.started = true;

    callHost('get_window_chrome').then((chrome) => {
      if (chrome && typeof chrome === 'object') {
        setDragMode(!!chrome.native);
        setMaximized(!!chrome.maximized);
      } else {
        setDragMode(false);
      }
    }).catch((err) => { console.error('get_window_chrome failed', err); setDragMode(false); });

    callHost('set_theme', [currentTheme(), false], null).catch(logFailure('set_theme'));

    const settings = readSettings();
    const launch = readLaunch();
    readInputPath();
    // The update check waits on the network (the host limits that wait).
    callHost('check_for_update', [], null).then(showUpdate).catch(logFailure('check_for_update'));

    await Promise.all([settings, launch]);
    root.classList.add('ready');
  }

  KEY_TARGETS.forEach((t) => setKeycap(t, '', '…'));
  render();
  if (window.orvelHost) {
    start();
  } else {
    window.addEventListener('orvel:host-ready', start, { once: true });
  }
})(VZ);
