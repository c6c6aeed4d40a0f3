// The input card: the start and stop key buttons, the two-key and stop-keys
// switches, the mode (toggle or hold to run), keeping the hotkeys from other
// programs, and its reset, which clears the output too and says so.
// A modifier alone (CTRL, SHIFT, ...) as the start or stop combination counts
// with every shortcut that uses it, so the card never leaves one there
// unasked: switching two keys off with a modifier as the first key keeps the
// other key, or asks when there is none; and a modifier alone, however it
// came, shows a warning under its row.
// May call: core.js, format.js, host.js (callHost, command, requestRead),
// save.js (noteChange), wanted.js (want, shown, reset), render.js,
// capture.js (startCapture).
(function (VZ) {
  'use strict';

  const { $, state, setText, announce, radioGroup, label, isModifierKey, isTypingKey, callHost, command, requestRead,
    noteChange, want, shown, reset, setKeycap, onRender, startCapture } = VZ;

  // The names of a combination's keys that are set, and its labels.
  function combination(first, second, double) {
    const fields = [first, double ? second : null].filter((f) => f && typeof f.key === 'string' && f.key !== '');
    return { keys: fields.map((f) => f.key), labels: fields.map((f) => label(f) || f.key.toUpperCase()) };
  }

  // The warning for a combination made of modifiers only; '' otherwise.
  function modifierWarning(c, verb) {
    if (!c.keys.length || !c.keys.every(isModifierKey)) return '';
    const names = c.labels.join(' + ');
    return names + ' alone ' + verb + ' the output with every shortcut that uses ' +
      (c.keys.length > 1 ? 'them' : 'it') + ' (' + c.labels[0] + '+C too). Add a key that is no modifier.';
  }

  // The one typing key of a combination that is nothing else; null otherwise.
  function typingKeyOf(c) {
    return c.keys.length === 1 && isTypingKey(c.keys[0]) ? c.labels[0] : null;
  }

  // The warning for a combination that is one typing key alone; '' otherwise.
  function typingWarning(c, verb) {
    const key = typingKeyOf(c);
    if (!key) return '';
    return 'Typing ' + key + ' anywhere will ' + verb + ' the output. Add a modifier (CTRL + ' + key +
      ') or choose another key.';
  }

  // The start and stop combinations of `cfg` (the stop one falls back on the
  // start keys one key at a time, as the host's does; null when there is no
  // separate stop).
  function combinations(cfg) {
    const hold = !!cfg.holdMode;
    const double = !!cfg.doubleMode;
    const turnOff = !!cfg.differentTurnOff;
    const start = combination(cfg.toggleKey, cfg.secondKey, double);
    const stopFirst = turnOff && cfg.turnOffKey && cfg.turnOffKey.key ? cfg.turnOffKey : cfg.toggleKey;
    const stopSecond = turnOff && cfg.turnOffSecondKey && cfg.turnOffSecondKey.key ? cfg.turnOffSecondKey : cfg.secondKey;
    return { start, stop: turnOff && !hold ? combination(stopFirst, stopSecond, double) : null };
  }

  function showWarning(id, text) {
    const el = $(id);
    setText(el, text);
    el.hidden = !text;
  }

  onRender((cfg) => {
    const hold = !!cfg.holdMode;
    const double = !!cfg.doubleMode;
    const turnOff = !!cfg.differentTurnOff;

    setKeycap('main', label(cfg.toggleKey));
    setKeycap('second', label(cfg.secondKey));
    setKeycap('turn_off_main', label(cfg.turnOffKey));
    setKeycap('turn_off_second', label(cfg.turnOffSecondKey));

    document.querySelectorAll('[data-when="double"]').forEach((el) => { el.hidden = !double; });
    document.querySelectorAll('[data-when="turnoff"]').forEach((el) => { el.hidden = !turnOff; });

    $('double-mode').checked = double;
    const turnOffSwitch = $('turn-off-mode');
    turnOffSwitch.checked = turnOff;
    turnOffSwitch.disabled = hold && !turnOff;
    $('turn-off-row').classList.toggle('is-disabled', turnOffSwitch.disabled);
    setText($('turn-off-desc'), turnOffSwitch.disabled ? 'Not used in hold to run' : 'Stop with a different combination');

    const { start, stop } = combinations(cfg);
    showWarning('start-key-warning', modifierWarning(start, 'starts') || typingWarning(start, 'start'));
    showWarning('stop-key-warning', stop ? modifierWarning(stop, 'stops') || typingWarning(stop, 'stop') : '');

    document.querySelectorAll('#mode-group [role="radio"]').forEach((b) => {
      const on = (b.dataset.hold === 'true') === hold;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = on ? 0 : -1;
    });
    let mode;
    if (hold) mode = 'Runs only while the hotkey is held down.';
    else if (turnOff) mode = double ? 'Start keys start, stop keys stop.' : 'Start key starts, stop key stops.';
    else mode = 'Press once to start, again to stop.';
    setText($('mode-desc'), mode);
  });

  // ---------- Two keys off ----------

  const dialog = $('modifier-dialog');
  let pending = null; // what the open dialog decides: { apply(choice) }

  // Switching two keys off leaves the first key of each pair alone. When that
  // key is a modifier, the other key of the pair is kept instead, if it is
  // not one too; else the user is asked.
  function setDoubleMode(on) {
    if (!state.config) return;
    if (on) { want('doubleMode', true); return; }
    const cfg = shown();
    const pairs = [{ target: 'main', first: cfg.toggleKey, second: cfg.secondKey, name: 'start' }];
    if (cfg.differentTurnOff && !cfg.holdMode) {
      pairs.push({ target: 'turn_off_main', first: cfg.turnOffKey, second: cfg.turnOffSecondKey, name: 'stop' });
    }
    const keep = [];
    let ask = null;
    for (const p of pairs) {
      const first = p.first && p.first.key;
      const second = p.second && p.second.key;
      if (!first || !isModifierKey(first)) continue;
      if (second && !isModifierKey(second)) keep.push({ target: p.target, key: second, label: label(p.second), was: label(p.first), name: p.name });
      else if (!ask) ask = { target: p.target, label: label(p.first), name: p.name };
    }
    const switchOff = () => {
      want('doubleMode', false);
      for (const k of keep) {
        command('keep the other key', 'set_key', k.target, k.key).then((r) => {
          if (r) requestRead();
        });
        announce('The ' + k.name + ' key is now ' + k.label + ': ' + k.was + ' alone would act with every shortcut.');
      }
    };
    if (!ask) { switchOff(); return; }
    askAboutModifier(ask, (choice) => {
      if (choice === 'cancel') { VZ.render(); return; }
      switchOff();
      if (choice === 'choose') startCapture(ask.target);
    });
  }

  function askAboutModifier(ask, apply) {
    setText($('modifier-title'), 'Use ' + ask.label + ' alone as the ' + ask.name + ' key?');
    setText($('modifier-text'), 'With two keys off, ' + ask.label + ' alone ' + (ask.name === 'start' ? 'starts' : 'stops') +
      ' the output, and then so does every shortcut with it (' + ask.label + '+C, ' + ask.label + '+V, ...).');
    setText($('modifier-keep'), 'Keep ' + ask.label + ' alone');
    pending = { apply };
    dialog.showModal();
    $('modifier-choose').focus();
  }

  function endDialog(choice) {
    const p = pending;
    pending = null;
    if (dialog.open) dialog.close();
    if (p) p.apply(choice);
    if (choice !== 'choose') $('double-mode').focus();
  }
  $('modifier-choose').addEventListener('click', () => endDialog('choose'));
  $('modifier-keep').addEventListener('click', () => endDialog('keep'));
  $('modifier-cancel').addEventListener('click', () => endDialog('cancel'));
  dialog.addEventListener('cancel', (e) => { e.preventDefault(); endDialog('cancel'); });

  $('double-mode').addEventListener('change', (e) => setDoubleMode(e.target.checked));
  $('turn-off-mode').addEventListener('change', (e) => want('differentTurnOff', e.target.checked));

  function setHoldMode(hold) {
    if (!state.config || !!shown().holdMode === hold) return;
    want('holdMode', hold);
  }
  radioGroup($('mode-group'), (b) => setHoldMode(b.dataset.hold === 'true'));

  // ---------- Keep hotkeys to VazizIvivize ----------

  // An option (keep_hotkeys): read with get_options once the settings are in,
  // sent through the settings queue, shown as the host confirmed it.
  const keep = { loaded: false, on: false };
  onRender(() => {
    $('keep-hotkeys').checked = keep.on;
    if (keep.loaded || state.read !== 'ready') return;
    keep.loaded = true;
    callHost('get_options').then((options) => {
      keep.on = !!(options && options.keep_hotkeys);
      $('keep-hotkeys').disabled = false;
      VZ.render();
    }).catch((err) => console.error('get_options failed', err));
  });
  // ---------- A typing key kept from other programs ----------

  const typingDialog = $('typing-dialog');
  let typingAnswer = null; // settles the open question

  // Asks whether to keep the typing key `key` (its label) from the other
  // programs; resolves true to go ahead.
  function askKeepTyping(key, name) {
    if (typingAnswer) typingAnswer(false);
    setText($('typing-title'), 'Keep ' + key + ' from other programs?');
    setText($('typing-text'), key + ' would ' + name + ' the output and never reach the program you type in: ' +
      'typing a word with ' + key + ' in it would leave ' + key + ' out and switch the output.');
    setText($('typing-keep'), 'Keep ' + key + ' from them');
    typingDialog.showModal();
    $('typing-cancel').focus();
    return new Promise((resolve) => { typingAnswer = resolve; });
  }
  function endTypingDialog(yes) {
    const answer = typingAnswer;
    typingAnswer = null;
    if (typingDialog.open) typingDialog.close();
    if (answer) answer(yes);
  }
  $('typing-keep').addEventListener('click', () => endTypingDialog(true));
  $('typing-cancel').addEventListener('click', () => endTypingDialog(false));
  typingDialog.addEventListener('cancel', (e) => { e.preventDefault(); endTypingDialog(false); });

  // The typing key alone that `cfg` would keep from other programs, with the
  // verb of its combination; null when none would be.
  function keptTypingKey(cfg) {
    const { start, stop } = combinations(cfg);
    const key = typingKeyOf(start);
    if (key) return { key, name: 'start' };
    const stopKey = stop && typingKeyOf(stop);
    return stopKey ? { key: stopKey, name: 'stop' } : null;
  }

  // Before a key button sets `target` to the key `typed` (as the browser
  // names it): true to go ahead; with the hotkeys kept and the key a typing key alone, the user
  // is asked first.
  async function mayKeepKey(target, typed) {
    if (!keep.on || !state.config) return true;
    const key = typed === ' ' ? 'space' : String(typed);
    const display = key === 'space' ? 'SPACE' : key.toUpperCase();
    const field = { main: 'toggleKey', second: 'secondKey', turn_off_main: 'turnOffKey',
      turn_off_second: 'turnOffSecondKey' }[target];
    if (!field) return true;
    const cfg = { ...shown(), [field]: { key, display } };
    const kept = keptTypingKey(cfg);
    if (!kept) return true;
    return askKeepTyping(kept.key, kept.name);
  }

  $('keep-hotkeys').addEventListener('change', async (e) => {
    const wanted = e.target.checked;
    const kept = wanted && state.config ? keptTypingKey(shown()) : null;
    if (kept && !(await askKeepTyping(kept.key, kept.name))) {
      VZ.render();
      $('keep-hotkeys').focus();
      return;
    }
    const result = await command('change keeping the hotkeys', 'set_option', 'keep_hotkeys', wanted);
    if (result && !result.error) {
      keep.on = !!result.value;
      noteChange();
    }
    VZ.render();
  });

  Object.assign(VZ, { mayKeepKey });

  $('reset-inputs').addEventListener('click', () => reset({ what: 'reset the keys and the output',
    name: 'reset_inputs', fields: ['doubleMode', 'differentTurnOff', 'holdMode', 'output'],
    clears: ['keys', 'output'], done: 'Keys, modes and output cleared.' }));
})(VZ);
