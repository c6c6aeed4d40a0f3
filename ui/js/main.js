// Start-up wiring, loaded last: window.orvelUI, the calls the host makes into
// the page by name (setActivated, showOutputError, showStopped, setPaused,
// requestClose, settingsReplaced: keep these names), the
// first render, and start(), run once the host's bridge (window.orvelHost) is
// there: the window's chrome, the theme, the first reads (settings, options,
// what the settings files held that could not be read) and the update check.
// May call: every file loaded before it.
(function (VZ) {
  'use strict';

  const { KEY_TARGETS, root, state, callHost, logFailure, readSettings, readLaunch, render, setKeycap,
    renderStatus, readInputPath, showUpdate, showOutputError, hideOutputError, currentTheme, setDragMode,
    setMaximized, readOptions, showSettingsProblems, counterActivated, showStopped, askClose, readProfiles,
    readProfilesAfterSwitch } = VZ;

  window.orvelUI = {
    setActivated(on) {
      state.activated = !!on;
      if (state.activated) hideOutputError();
      else state.pausedOverSelf = false;
      renderStatus();
      counterActivated(state.activated);
    },
    showOutputError,
    showStopped,
    // Outputs are held back because they would land on this window (a click
    // under the pointer, a key with the focus here), or go on again.
    setPaused(on) {
      state.pausedOverSelf = !!on && state.activated;
      renderStatus();
    },
    // A close the user asked of the window system: asks like the close button.
    requestClose() {
      askClose();
    },
    // The host replaced the settings (a profile chosen outside the page).
    settingsReplaced() {
      readProfilesAfterSwitch();
    },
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
    const options = readOptions();
    callHost('get_settings_problems').then(showSettingsProblems).catch(logFailure('get_settings_problems'));
    // The update check waits on the network (the host limits that wait).
    callHost('check_for_update', [], null).then(showUpdate).catch(logFailure('check_for_update'));

    const profiles = readProfiles();
    await Promise.all([settings, launch, options, profiles]);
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
