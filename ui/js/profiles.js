// The profile picker in the title bar: named setups the user keeps
// (list_profiles, save_profile, use_profile, rename_profile, delete_profile).
// The list shows the profile that holds the current settings, or "No
// profile" when none does; choosing another one switches to it once the
// choice rests (asking first when there are unsaved changes), "Save as…" keeps the current settings
// under a name, "Rename…" and "Delete" act on the profile shown (the three
// in a small menu beside the list, Escape closing it). Every
// outcome is announced; the host's refusals are shown in the dialog or the
// toast with its own words. Owns the picker, its two dialogs and
// window.orvelUI.settingsReplaced's work (readProfilesAfterSwitch).
// May call: core.js, host.js (callHost, enqueue, requestRead, reasonOf),
// save.js (unsaved), wanted.js (dropWanted), limits.js (readOptions), and
// render() (render.js) once the page has loaded.
(function (VZ) {
  'use strict';

  const { $, state, announce, toast, callHost, enqueue, requestRead, reasonOf, unsaved, dropWanted,
    readOptions, onRender } = VZ;
  const render = () => VZ.render();

  const NONE = '';
  let choosing = false; // a choice in the list waits to rest: the list keeps it
  const MOST_NAME = 40;
  state.profiles = []; // [{name, armed}] as the host listed them
  state.activeProfile = null;

  const select = $('profile-select');
  const nameDialog = $('profile-name-dialog');
  const nameInput = $('profile-name-input');
  const nameError = $('profile-name-error');
  const askDialog = $('profile-ask-dialog');

  // ---- the list ----

  function renderProfiles() {
    const names = state.profiles.map((p) => p.name);
    const wanted = [NONE, ...names];
    const have = [...select.options].map((o) => o.value);
    if (have.join('\n') !== wanted.join('\n')) {
      select.textContent = '';
      for (const value of wanted) {
        const option = document.createElement('option');
        option.value = value;
        option.textContent = value === NONE ? 'No profile' : value;
        select.append(option);
      }
    }
    if (!choosing) select.value = state.activeProfile ?? NONE;
    const chosen = state.activeProfile !== null;
    $('profile-rename').disabled = !chosen;
    $('profile-delete').disabled = !chosen;
    select.title = chosen ? 'The settings are those of the profile "' + state.activeProfile + '"'
      : 'The settings match no saved profile';
  }

  // Reads the list from the host (through the queue, after the changes
  // before it); gives false when the read failed.
  function readProfiles() {
    return enqueue(async () => {
      try {
        const list = await callHost('list_profiles');
        if (!list || !Array.isArray(list.profiles)) throw new Error(list && list.error ? list.error : 'no list');
        state.profiles = list.profiles;
        state.activeProfile = typeof list.active === 'string' ? list.active : null;
        renderProfiles();
        return true;
      } catch (err) {
        console.error('list_profiles failed', err);
        return false;
      }
    });
  }

  // Each change of the settings may change which profile they match: read
  // again once the changes have settled.
  let lastSeen = '';
  let readTimer = 0;
  onRender((cfg) => {
    const seen = JSON.stringify([cfg, state.options]);
    if (seen === lastSeen) return;
    lastSeen = seen;
    clearTimeout(readTimer);
    readTimer = setTimeout(readProfiles, 150);
  });

  // ---- switching ----

  // After the host replaced the settings (a switch from here, the command
  // line or the status icon's menu): everything is read again, and what the
  // host saved counts as saved.
  async function readProfilesAfterSwitch() {
    dropWanted(Object.keys(state.wanted));
    requestRead();
    await readOptions();
    state.savedChanges = state.changes;
    state.saveError = '';
    await readProfiles();
    render();
  }

  async function switchTo(name) {
    const answer = await enqueue(() => callHost('use_profile', [name]).catch((err) => ({ error: reasonOf(err) })));
    if (answer && answer.ok) {
      await readProfilesAfterSwitch();
      announce('Profile "' + name + '" in use.');
      return true;
    }
    const why = (answer && answer.error) || 'the program gave no reason';
    toast('Could not switch to "' + name + '": ' + why);
    renderProfiles();
    return false;
  }

  // The question before a switch that would drop unsaved changes; resolves
  // true to go on.
  let askDone = null;
  function ask(title, text, confirm) {
    $('profile-ask-title').textContent = title;
    $('profile-ask-text').textContent = text;
    $('profile-ask-ok').textContent = confirm;
    if (!askDialog.open) askDialog.showModal();
    $('profile-ask-cancel').focus();
    return new Promise((resolve) => { askDone = resolve; });
  }
  function endAsk(result) {
    if (askDialog.open) askDialog.close();
    const done = askDone;
    askDone = null;
    if (done) done(result);
  }
  $('profile-ask-ok').addEventListener('click', () => endAsk(true));
  $('profile-ask-cancel').addEventListener('click', () => endAsk(false));
  askDialog.addEventListener('cancel', (e) => { e.preventDefault(); endAsk(false); });

  // Arrow keys on the closed list change it at each step: the switch waits
  // until the choice has rested a moment, so going through the list by
  // keyboard switches once, to the profile it stops on.
  const SETTLE_MS = 400;
  let switchTimer = 0;
  select.addEventListener('change', () => {
    choosing = true;
    clearTimeout(switchTimer);
    switchTimer = setTimeout(chosen, SETTLE_MS);
  });

  async function chosen() {
    choosing = false;
    const name = select.value;
    if (name === NONE || name === state.activeProfile) { renderProfiles(); return; }
    if (unsaved() || state.saving) {
      const go = await ask('Switch to "' + name + '"?',
        'Your unsaved changes will be replaced by the settings of this profile.', 'Switch and drop changes');
      if (!go) {
        renderProfiles();
        select.focus();
        announce('Still the same settings.');
        return;
      }
    }
    await switchTo(name);
    select.focus();
  }

  // ---- the menu of actions: a disclosure, so Tab goes through it ----

  const menu = $('profile-menu');
  const menuBtn = $('profile-menu-btn');
  function setMenu(open, focusButton = false) {
    menu.hidden = !open;
    menuBtn.setAttribute('aria-expanded', String(open));
    if (open) menu.querySelector('button:not(:disabled)').focus();
    else if (focusButton) menuBtn.focus();
  }
  menuBtn.addEventListener('click', () => setMenu(menu.hidden));
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setMenu(false, true); }
  });
  $('titlebar').addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !menu.hidden) { e.preventDefault(); setMenu(false, true); }
  });
  // Leaving it (by Tab or a click elsewhere) closes it.
  menu.addEventListener('focusout', (e) => {
    if (!menu.contains(e.relatedTarget) && e.relatedTarget !== menuBtn) setMenu(false);
  });
  document.addEventListener('mousedown', (e) => {
    if (!menu.hidden && !menu.contains(e.target) && !menuBtn.contains(e.target)) setMenu(false);
  });

  // ---- save as and rename ----

  let nameAction = null; // {kind: 'save' | 'rename', from}
  function openName(kind) {
    nameAction = { kind, from: state.activeProfile };
    $('profile-name-title').textContent = kind === 'save' ? 'Save as a profile' : 'Rename "' + nameAction.from + '"';
    $('profile-name-ok').textContent = kind === 'save' ? 'Save profile' : 'Rename';
    nameInput.value = kind === 'save' ? '' : nameAction.from;
    showNameError('');
    if (!nameDialog.open) nameDialog.showModal();
    nameInput.focus();
    nameInput.select();
  }
  function showNameError(text) {
    nameError.hidden = !text;
    nameError.textContent = text;
    nameInput.setAttribute('aria-invalid', String(!!text));
  }
  function endName() {
    if (nameDialog.open) nameDialog.close();
    nameAction = null;
    menuBtn.focus();
  }

  // The page's own check, in the host's words; the host checks again.
  function nameProblem(name) {
    const trimmed = name.replace(/^ +| +$/g, '');
    if (!trimmed) return 'A profile needs a name.';
    const length = [...trimmed].length;
    if (length > MOST_NAME) return 'A profile\'s name has at most ' + MOST_NAME + ' characters; this one has ' + length + '.';
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001f\u007f-\u009f]/.test(trimmed)) return 'A profile\'s name cannot hold control characters such as tabs or line breaks.';
    return '';
  }

  async function confirmName() {
    if (!nameAction) return;
    const name = nameInput.value;
    const problem = nameProblem(name);
    if (problem) { showNameError(problem); nameInput.focus(); return; }
    const trimmed = name.replace(/^ +| +$/g, '');
    const action = nameAction;
    const replacing = action.kind === 'save' &&
      state.profiles.some((p) => p.name.toLowerCase() === trimmed.toLowerCase());
    const answer = await enqueue(() => (action.kind === 'save'
      ? callHost('save_profile', [name]) : callHost('rename_profile', [action.from, name]))
      .catch((err) => ({ error: reasonOf(err) })));
    if (!answer || !answer.ok) {
      showNameError((answer && answer.error) || 'The program gave no reason.');
      nameInput.focus();
      return;
    }
    endName();
    await readProfiles();
    announce(action.kind === 'rename' ? 'Profile renamed to "' + trimmed + '".'
      : replacing ? 'Profile "' + trimmed + '" replaced with the current settings.'
        : 'Current settings saved as the profile "' + trimmed + '".');
  }

  $('profile-save-as').addEventListener('click', () => { setMenu(false); openName('save'); });
  $('profile-rename').addEventListener('click', () => { setMenu(false); openName('rename'); });
  $('profile-name-ok').addEventListener('click', confirmName);
  $('profile-name-cancel').addEventListener('click', endName);
  nameDialog.addEventListener('cancel', (e) => { e.preventDefault(); endName(); });
  nameInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); confirmName(); }
  });
  nameInput.addEventListener('input', () => showNameError(''));

  // ---- delete ----

  $('profile-delete').addEventListener('click', async () => {
    const name = state.activeProfile;
    setMenu(false);
    if (name === null) return;
    const go = await ask('Delete the profile "' + name + '"?',
      'The current settings stay as they are; only the saved profile goes.', 'Delete profile');
    if (!go) { menuBtn.focus(); return; }
    const answer = await enqueue(() => callHost('delete_profile', [name]).catch((err) => ({ error: reasonOf(err) })));
    await readProfiles();
    if (answer && answer.ok) {
      announce('Profile "' + name + '" deleted.');
      select.focus();
    } else {
      toast('Could not delete "' + name + '": ' + ((answer && answer.error) || 'the program gave no reason'));
      menuBtn.focus();
    }
  });

  renderProfiles();
  Object.assign(VZ, { readProfiles, readProfilesAfterSwitch });
})(VZ);
