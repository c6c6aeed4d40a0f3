// Saving: counts the user's changes, saves through the queue after every
// change made before it, and shows the save status beside the button ("Unsaved
// changes", "Settings saved", "Could not save: ..."). Keeps the host told
// whether there are unsaved changes (set_unsaved_changes), so that a close
// from the window system asks first.
// May call: core.js, host.js (enqueue, callHost, reasonOf, hostFlag), and
// render() (render.js) once the page has loaded.
(function (VZ) {
  'use strict';

  const { COMMAND_TIMEOUT_MS, $, state, enqueue, callHost, reasonOf, hostFlag } = VZ;
  const unsavedFlag = hostFlag('set_unsaved_changes');
  const render = () => VZ.render();

  function noteChange() {
    state.changes += 1;
    state.justSaved = false;
    state.saveError = '';
  }

  const unsaved = () => state.changes !== state.savedChanges;

  function renderSaveStatus() {
    // A save under way counts: it may yet fail.
    if (state.started) unsavedFlag.set(unsaved() || state.saving);
    if (state.saving) setSaveStatus('busy', 'Saving…');
    else if (state.saveError) setSaveStatus('error', 'Could not save: ' + state.saveError);
    else if (unsaved()) setSaveStatus('dirty', 'Unsaved changes');
    else if (state.justSaved) setSaveStatus('ok', 'Settings saved');
    else setSaveStatus('', '');
  }

  function setSaveStatus(kind, text) {
    const el = $('save-status');
    if (el.dataset.kind === kind && el.textContent === text) return;
    el.dataset.kind = kind;
    el.textContent = '';
    if (kind === 'ok') {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('aria-hidden', 'true');
      const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
      use.setAttribute('href', '#i-check');
      svg.append(use);
      el.append(svg);
    }
    el.append(text);
    el.title = kind === 'error' ? text : '';
  }

  // Saves after every change made before it; gives true when everything the
  // user changed so far is saved.
  async function save() {
    if (state.saving || state.read !== 'ready') return false;
    state.saving = true;
    state.saveError = '';
    const covers = state.changes;
    render();
    const ok = await enqueue(async () => {
      try {
        const result = await callHost('save_settings');
        if (result && result.ok) return true;
        state.saveError = (result && result.error) || 'the program gave no reason';
      } catch (err) {
        console.error('save_settings failed', err);
        state.saveError = err && err.timedOut
          ? 'the program did not answer within ' + COMMAND_TIMEOUT_MS / 1000 + ' seconds. Your changes are not saved; try again'
          : reasonOf(err);
      }
      return false;
    });
    state.saving = false;
    if (ok) {
      state.savedChanges = covers;
      state.justSaved = true;
    }
    render();
    return ok && !unsaved();
  }
  $('save-btn').addEventListener('click', save);

  Object.assign(VZ, { noteChange, unsaved, renderSaveStatus, save });
})(VZ);
