// The page's shared ground, loaded first. Owns the namespace `VZ` that every
// later file of the page reads and adds to (a global binding, not a property
// of window: the only name the host calls is window.orvelUI, set by main.js),
// the constants, the one `state` object, and the small DOM helpers: text that
// changes only when its words do, the announcer, the toast, radio groups.
// May call: nothing of the page's own; the DOM only.
// The page's files are classic scripts run in the order index.html lists them;
// each adds its part to VZ and reaches later files' parts through VZ at call time.
const VZ = {};

(function (VZ) {
  'use strict';

  const THEME_KEY = 'vz-theme';
  const FADE_MS = 750;
  // How long a command may take before the page stops waiting for it and says
  // so. The host answers settings commands at once and saving writes one small
  // file, so ten seconds only runs out when something is really wrong.
  const COMMAND_TIMEOUT_MS = 10000;
  const TOAST_MS = 6000;
  const UNITS = ['milliseconds', 'seconds', 'minutes', 'hours', 'hold'];
  // Keys the browser reports while composing or for keys it cannot name.
  const UNUSABLE_KEYS = new Set(['Unidentified', 'Dead', 'Process']);
  // A modifier alone becomes the key when it is released without another key,
  // so Shift+Tab can still move focus while a key button listens.
  const MODIFIERS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS']);
  const KEY_TARGETS = ['main', 'second', 'turn_off_main', 'turn_off_second', 'output'];
  // The key buttons of the start and stop keys, which also take a mouse button.
  const TRIGGER_TARGETS = ['main', 'second', 'turn_off_main', 'turn_off_second'];

  const root = document.documentElement;
  const $ = (id) => document.getElementById(id);
  const media = (q) => (window.matchMedia ? window.matchMedia(q) : { matches: false, addEventListener() {} });
  const reducedMotion = media('(prefers-reduced-motion: reduce)');
  const darkScheme = media('(prefers-color-scheme: dark)');

  const state = {
    started: false,
    read: 'connecting', // "connecting" | "failed" | "ready": the first read of the settings
    readError: '',
    config: null, // the settings as the host last confirmed them
    wanted: {}, // field -> the value the user chose last, until the host has it
    launch: false,
    activated: false,
    pausedOverSelf: false, // output on, held back while it would land on this window
    maximized: false,
    dragMode: null, // "native" | "script" once the host has told us
    capture: null, // { target, button, modifier }
    changes: 0, // counts the user's changes
    savedChanges: 0, // the count the last successful save covered
    saving: false,
    saveError: '',
    justSaved: false,
  };

  // Text and live regions change only when their words do, so screen readers
  // do not hear the same sentence again on every render.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }
  function setContent(el, frag) {
    const probe = document.createElement('div');
    probe.append(frag);
    if (el.innerHTML !== probe.innerHTML) el.replaceChildren(...probe.childNodes);
  }

  function strong(text) {
    const el = document.createElement('strong');
    el.textContent = text;
    return el;
  }

  function kbdList(keys) {
    const frag = document.createDocumentFragment();
    keys.forEach((k, i) => {
      if (i) frag.append(' + ');
      const kbd = document.createElement('kbd');
      kbd.textContent = k;
      frag.append(kbd);
    });
    return frag;
  }

  let announceTimer = 0;
  function announce(text) {
    const el = $('announcer');
    el.textContent = '';
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => { el.textContent = text; }, 50);
  }

  let toastTimer = 0;
  function toast(text) {
    const el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, TOAST_MS);
  }

  // Radio groups: click or Space/Enter picks, arrow keys move and pick.
  function radioGroup(group, onPick) {
    const radios = () => Array.from(group.querySelectorAll('[role="radio"]'));
    group.addEventListener('click', (e) => {
      const b = e.target.closest('[role="radio"]');
      if (b) onPick(b);
    });
    group.addEventListener('keydown', (e) => {
      if (state.capture) return;
      const list = radios();
      const i = list.indexOf(document.activeElement);
      if (i < 0) return;
      let next = -1;
      if (e.key === 'ArrowRight' || e.key === 'ArrowDown') next = (i + 1) % list.length;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') next = (i - 1 + list.length) % list.length;
      if (next < 0) return;
      e.preventDefault();
      list.forEach((b, j) => { b.tabIndex = j === next ? 0 : -1; });
      list[next].focus();
      // Moving onto "Key" only focuses it: picking it starts a capture.
      if (list[next].dataset.button !== 'key') onPick(list[next]);
    });
  }

  Object.assign(VZ, {
    THEME_KEY, FADE_MS, COMMAND_TIMEOUT_MS, UNITS, UNUSABLE_KEYS, MODIFIERS, KEY_TARGETS, TRIGGER_TARGETS,
    root, $, reducedMotion, darkScheme, state,
    setText, setContent, strong, kbdList, announce, toast, radioGroup,
  });
})(VZ);
