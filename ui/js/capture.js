// Key capture on every key button (the input card's hotkeys and the output
// card's key): a key button listens while it has focus. Escape cancels and
// keeps the key; Tab goes on to the Cancel button (listening pauses there) and
// leaving the pair cancels, so Tab and Shift+Tab are never taken as keys.
// While a key button listens the hotkeys are paused (pause_hotkeys), so that
// choosing a key never starts or stops the output; the host ends a pause
// itself after 30 s, so the page renews it while the button goes on
// listening.
// A start or stop key button also takes the mouse's middle, back or forward
// button pressed anywhere over the page; the left button keeps clicking the
// page and the right one opens nothing while a key button listens; either
// says why it is not taken. The back and forward buttons never navigate the
// page.
// Owns state.capture and the page's document-wide key and mouse-button
// handlers, Ctrl+S and Ctrl+Z (undo a reset) too.
// May call: core.js, format.js, host.js (command, hostFlag), save.js,
// wanted.js (dropWanted, shown, undoOffered, undoReset), render.js,
// card-input.js (mayKeepKey, through VZ at call time).
(function (VZ) {
  'use strict';

  const { UNUSABLE_KEYS, MODIFIERS, TRIGGER_TARGETS, $, state, announce, toast, command, hostFlag, noteChange,
    save, dropWanted, shown, undoOffered, undoReset, mouseButtonOf, sharedButtonText, keycap, keyName, setKeycap,
    render } = VZ;

  // The browser's MouseEvent.button of the buttons a trigger may be.
  const BUTTON_KEYS = { 1: 'mouse middle', 3: 'mouse back', 4: 'mouse forward' };

  const takesButtons = (target) => TRIGGER_TARGETS.includes(target);

  const KEEP_PAUSED_MS = 20000;
  const hotkeysPaused = hostFlag('pause_hotkeys');
  let keepPausedTimer = 0;
  function pauseHotkeys(on) {
    clearInterval(keepPausedTimer);
    hotkeysPaused.set(on);
    if (on) keepPausedTimer = setInterval(() => hotkeysPaused.resend(), KEEP_PAUSED_MS);
  }

  function startCapture(target) {
    if (state.capture) endCapture();
    pauseHotkeys(true);
    const btn = keycap(target);
    state.capture = { target, button: btn, modifier: null };
    btn.classList.add('is-capturing');
    btn.classList.remove('is-empty');
    btn.textContent = takesButtons(target) ? 'Press a key or mouse button…' : 'Press a key…';
    btn.focus();
    announce(keyName(target) + ': press the key to use. Escape cancels.');
  }

  function endCapture() {
    const cap = state.capture;
    if (!cap) return null;
    state.capture = null;
    pauseHotkeys(false);
    cap.button.classList.remove('is-capturing');
    return cap;
  }

  function cancelCapture(refocus) {
    const cap = endCapture();
    if (!cap) return;
    render();
    if (!state.config) setKeycap(cap.target, '');
    if (refocus) cap.button.focus();
    announce(keyName(cap.target) + ': not changed.');
  }

  async function finishCapture(key) {
    const cap = state.capture;
    if (!cap) return;
    // The output's own button would switch the output off and on: refused
    // here, before the host is asked (which refuses it too).
    const button = mouseButtonOf(key);
    if (button && button === mouseButtonOf(shown().outputAction)) {
      cancelCapture(true);
      toast(sharedButtonText(button, false));
      return;
    }
    endCapture();
    const btn = cap.button;
    // A typing key alone, with the hotkeys kept from other programs, asks
    // first (card-input.js); "Cancel" keeps the key it had.
    if (!(await VZ.mayKeepKey(cap.target, key))) {
      render();
      btn.focus();
      announce(keyName(cap.target) + ': not changed.');
      return;
    }
    btn.textContent = '…';
    btn.classList.add('is-busy');
    if (cap.target === 'output') dropWanted(['output']);
    noteChange();
    render();
    const result = await command('set that key', 'set_key', cap.target, key);
    btn.classList.remove('is-busy');
    if (result && typeof result === 'object' && state.config) {
      const field = { key: result.key ?? null, display: result.display ?? null };
      const cfg = state.config;
      switch (cap.target) {
        case 'main': cfg.toggleKey = field; break;
        case 'second': cfg.secondKey = field; break;
        case 'turn_off_main': cfg.turnOffKey = field; break;
        case 'turn_off_second': cfg.turnOffSecondKey = field; break;
        case 'output':
          cfg.outputAction = field.key;
          cfg.outputDisplay = field.display;
          break;
      }
      announce(keyName(cap.target) + ' set to ' + (field.display || 'no key') + '.');
    }
    render();
  }

  // The key-up of a captured key must not activate the button it was typed on.
  let swallowKeyup = '';

  document.addEventListener('keydown', (e) => {
    const cap = state.capture;
    if (cap && document.activeElement === cap.button) {
      if (e.key === 'Tab') { cap.modifier = null; return; } // focus moves on
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat || !e.key || UNUSABLE_KEYS.has(e.key)) return;
      if (e.key === 'Escape') { cancelCapture(true); return; }
      if (MODIFIERS.has(e.key)) { cap.modifier = e.key; return; }
      swallowKeyup = e.code;
      finishCapture(e.key);
      return;
    }
    if (cap && e.key === 'Escape') {
      e.preventDefault();
      cancelCapture(true);
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 's' && !$('close-dialog').open) {
      e.preventDefault();
      save();
    }
    // Ctrl+Z undoes a reset while its undo is offered (a text field keeps
    // its own undo).
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'z' && undoOffered() &&
        !(document.activeElement && document.activeElement.matches('input[type="text"]'))) {
      e.preventDefault();
      undoReset();
    }
  }, true);

  document.addEventListener('keyup', (e) => {
    const cap = state.capture;
    if (cap && document.activeElement === cap.button && cap.modifier && e.key === cap.modifier) {
      e.preventDefault();
      swallowKeyup = '';
      finishCapture(e.key);
      return;
    }
    if (swallowKeyup && e.code === swallowKeyup) {
      e.preventDefault();
      swallowKeyup = '';
    }
  }, true);

  // Why a listening start or stop key takes neither the left nor the right
  // button (pressed on it, or the right one anywhere): said once per listening.
  const PRIMARY_BUTTONS_TEXT = 'The left and right buttons cannot start or stop the output: they click in ' +
    'every program. Press a key, or the middle, back or forward mouse button.';
  function explainPrimaryButtons(cap) {
    if (cap.explained) return;
    cap.explained = true;
    toast(PRIMARY_BUTTONS_TEXT);
  }

  // Mouse buttons. The middle button, pressed while a start or stop key
  // listens, is that key (and never scrolls); back and forward are too, and
  // never go back or forward. The right button keeps the listening key button
  // listening and opens no menu.
  document.addEventListener('mousedown', (e) => {
    const key = BUTTON_KEYS[e.button];
    const cap = state.capture;
    if (key) {
      e.preventDefault();
      if (cap && takesButtons(cap.target) && document.activeElement === cap.button) {
        e.stopPropagation();
        finishCapture(key);
      }
    } else if (e.button === 2 && cap) {
      e.preventDefault();
      if (takesButtons(cap.target)) explainPrimaryButtons(cap);
    } else if (e.button === 0 && cap && takesButtons(cap.target) && cap.button.contains(e.target)) {
      explainPrimaryButtons(cap);
    }
  }, true);
  for (const type of ['mouseup', 'auxclick']) {
    document.addEventListener(type, (e) => {
      if (BUTTON_KEYS[e.button]) e.preventDefault();
    }, true);
  }
  document.addEventListener('contextmenu', (e) => {
    if (state.capture) e.preventDefault();
  }, true);

  document.querySelectorAll('.keycap').forEach((btn) => {
    btn.addEventListener('click', () => {
      if (state.capture && state.capture.button === btn) return;
      startCapture(btn.dataset.target);
    });
    const wrap = btn.parentElement;
    wrap.addEventListener('focusout', () => {
      // Focus leaving the key button and its Cancel button gives up the capture.
      setTimeout(() => {
        if (state.capture && state.capture.button === btn && !wrap.contains(document.activeElement)) cancelCapture(false);
      }, 0);
    });
    const cancel = wrap.querySelector('.keycap-cancel');
    // Cancel on mousedown so the key button keeps focus through the click.
    cancel.addEventListener('mousedown', (e) => { e.preventDefault(); cancelCapture(true); });
    cancel.addEventListener('click', () => cancelCapture(true));
  });

  Object.assign(VZ, { startCapture });
})(VZ);
