// Key capture on every key button (the input card's hotkeys and the output
// card's key): a key button listens while it has focus. Escape cancels and
// keeps the key; Tab goes on to the Cancel button (listening pauses there) and
// leaving the pair cancels, so Tab and Shift+Tab are never taken as keys.
// Owns state.capture and the page's document-wide key handlers, Ctrl+S too.
// May call: core.js, host.js (command), save.js, wanted.js (dropWanted),
// render.js.
(function (VZ) {
  'use strict';

  const { UNUSABLE_KEYS, MODIFIERS, $, state, announce, command, noteChange, save, dropWanted,
    keycap, keyName, setKeycap, render } = VZ;

  function startCapture(target) {
    if (state.capture) endCapture();
    const btn = keycap(target);
    state.capture = { target, button: btn, modifier: null };
    btn.classList.add('is-capturing');
    btn.classList.remove('is-empty');
    btn.textContent = 'Press a key…';
    btn.focus();
    announce(keyName(target) + ': press the key to use. Escape cancels.');
  }

  function endCapture() {
    const cap = state.capture;
    if (!cap) return null;
    state.capture = null;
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
    const cap = endCapture();
    if (!cap) return;
    const btn = cap.button;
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
