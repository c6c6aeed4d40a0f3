// VazizIvivize page: talks to the host through window.orvelHost (every command
// returns a Promise of its JSON result) and receives window.orvelUI calls and
// the "orvel:window-state" event back.
(function () {
  'use strict';

  const THEME_KEY = 'vz-theme';
  const FADE_MS = 750;
  const UNITS = ['milliseconds', 'seconds', 'minutes', 'hours', 'hold'];
  // Keys the browser reports while composing or for keys it cannot name.
  const UNUSABLE_KEYS = new Set(['Unidentified', 'Dead', 'Process']);

  const root = document.documentElement;
  const $ = (id) => document.getElementById(id);

  const state = {
    started: false,
    config: null,
    activated: false,
    maximized: false,
    dragMode: null, // "native" | "script" once the host has told us
    capture: null, // { target, button }
    dirty: false,
  };

  // ---------- Host calls ----------

  function call(name, ...args) {
    const host = window.orvelHost;
    if (!host || typeof host[name] !== 'function') {
      return Promise.reject(new Error('The host has no command ' + name));
    }
    try {
      return Promise.resolve(host[name](...args)).then((result) => (result === undefined ? null : result));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // Runs a command; on failure tells the user what could not be done and gives null.
  async function tryCall(what, name, ...args) {
    try {
      return await call(name, ...args);
    } catch (err) {
      console.error(name + ' failed', err);
      toast('Could not ' + what + '.');
      return null;
    }
  }

  let toastTimer = 0;
  function toast(text) {
    const el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, 3500);
  }

  // ---------- Labels ----------

  function label(field) {
    if (!field || typeof field !== 'object') return '';
    return typeof field.display === 'string' ? field.display : '';
  }

  function isClick(action) {
    return typeof action === 'string' && /^(left|right|middle)_click$/.test(action);
  }

  function combo(first, second) {
    return [first, second].filter(Boolean);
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

  function formatNumber(value) {
    if (typeof value !== 'number' || !isFinite(value)) return String(value ?? '');
    return String(Math.round(value * 1e9) / 1e9);
  }

  function formatSeconds(sec) {
    if (sec < 1) return formatNumber(Math.round(sec * 1000 * 10) / 10) + ' ms';
    if (sec < 120) return formatNumber(Math.round(sec * 100) / 100) + ' s';
    if (sec < 7200) return formatNumber(Math.round(sec / 60 * 10) / 10) + ' min';
    return formatNumber(Math.round(sec / 3600 * 10) / 10) + ' h';
  }

  // The pause the clicker uses for a value and unit (never below 1 ms).
  function intervalSeconds(value, unit) {
    const factor = { milliseconds: 0.001, seconds: 1, minutes: 60, hours: 3600 }[unit];
    if (factor === undefined) return 0.1;
    return Math.max(0.001, Number(value) * factor);
  }

  function outputWords(cfg) {
    if (!cfg.outputAction || !cfg.outputDisplay) return '';
    return isClick(cfg.outputAction) ? cfg.outputDisplay.toLowerCase().replace(/^./, (c) => c.toUpperCase())
      : 'the ' + cfg.outputDisplay + ' key';
  }

  // ---------- Rendering ----------

  function keycap(target) {
    return document.querySelector('.keycap[data-target="' + target + '"]');
  }

  function setKeycap(target, text) {
    const btn = keycap(target);
    if (!btn || (state.capture && state.capture.target === target)) return;
    const name = btn.dataset.name;
    btn.classList.toggle('is-empty', !text);
    btn.textContent = text || 'Click to set';
    btn.setAttribute('aria-label', name + ': ' + (text || 'not set') + '. Press to choose a key.');
  }

  function render() {
    const cfg = state.config;
    if (!cfg) return;
    const hold = !!cfg.holdMode;
    const double = !!cfg.doubleMode;
    const turnOff = !!cfg.differentTurnOff;

    setKeycap('main', label(cfg.toggleKey));
    setKeycap('second', label(cfg.secondKey));
    setKeycap('turn_off_main', label(cfg.turnOffKey));
    setKeycap('turn_off_second', label(cfg.turnOffSecondKey));
    setKeycap('output', isClick(cfg.outputAction) ? '' : (cfg.outputDisplay || ''));

    document.querySelectorAll('[data-when="double"]').forEach((el) => { el.hidden = !double; });
    document.querySelectorAll('[data-when="turnoff"]').forEach((el) => { el.hidden = !turnOff; });

    $('double-mode').checked = double;
    const turnOffSwitch = $('turn-off-mode');
    turnOffSwitch.checked = turnOff;
    turnOffSwitch.disabled = hold && !turnOff;
    $('turn-off-row').classList.toggle('is-disabled', turnOffSwitch.disabled);
    $('turn-off-desc').textContent = turnOffSwitch.disabled ? 'Not used in hold mode' : 'Stop with a different combination';

    document.querySelectorAll('#mode-group [role="radio"]').forEach((b) => {
      const on = (b.dataset.hold === 'true') === hold;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = on ? 0 : -1;
    });
    $('mode-desc').textContent = hold
      ? 'Runs only while the hotkey is held down.'
      : 'Press once to start, again to stop.';

    const action = cfg.outputAction;
    const kind = !action ? '' : isClick(action) ? action.replace('_click', '') : 'key';
    document.querySelectorAll('#output-group [role="radio"]').forEach((b, i) => {
      const on = b.dataset.button === kind;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = on || (!kind && i === 0) ? 0 : -1;
    });
    const outBtn = keycap('output');
    if (isClick(action) && !(state.capture && state.capture.target === 'output')) {
      outBtn.textContent = cfg.outputDisplay || '';
      outBtn.classList.remove('is-empty');
      outBtn.setAttribute('aria-label', 'Output: ' + (cfg.outputDisplay || '') + '. Press to choose a key instead.');
    }

    const valueInput = $('timing-value');
    if (document.activeElement !== valueInput) valueInput.value = formatNumber(cfg.timingValue);
    const unit = UNITS.includes(cfg.timingUnit) ? cfg.timingUnit : 'milliseconds';
    $('timing-unit').value = unit;
    valueInput.disabled = unit === 'hold';
    renderTimingHint(cfg.timingValue, unit);
    document.querySelectorAll('#timing-presets .chip').forEach((chip) => {
      const on = chip.dataset.unit === unit && Number(chip.dataset.value) === Number(cfg.timingValue);
      chip.setAttribute('aria-pressed', String(on));
    });

    renderStatus();
  }

  function renderTimingHint(value, unit) {
    const hint = $('timing-hint');
    hint.textContent = '';
    if (unit === 'hold') {
      hint.append('Keeps the output ', strong('pressed down'), ' while output is on.');
      return;
    }
    const sec = intervalSeconds(value, unit);
    if (!isFinite(sec)) {
      hint.append('Sends once, then waits.');
    } else if (sec < 1) {
      const rate = Math.round(10 / sec) / 10;
      hint.append('About ', strong(formatNumber(rate >= 10 ? Math.round(rate) : rate) + ' per second'),
        ' (every ' + formatSeconds(sec) + ').');
    } else {
      hint.append('Once every ', strong(formatSeconds(sec)), '.');
    }
  }

  function strong(text) {
    const el = document.createElement('strong');
    el.textContent = text;
    return el;
  }

  function renderStatus() {
    const pill = $('status-pill');
    pill.dataset.on = String(state.activated);
    $('status-text').textContent = state.activated ? 'Output on' : 'Output off';

    const cfg = state.config;
    const hotkey = $('status-hotkey');
    const summary = $('status-summary');
    if (!cfg) return;
    const double = !!cfg.doubleMode;
    const start = combo(label(cfg.toggleKey), double ? label(cfg.secondKey) : '');
    hotkey.textContent = '';
    if (!start.length) {
      hotkey.textContent = 'Choose a start key to begin';
    } else if (cfg.holdMode) {
      hotkey.append(state.activated ? 'Release ' : 'Hold ', kbdList(start), state.activated ? ' to stop' : ' to run');
    } else if (state.activated) {
      const stop = cfg.differentTurnOff
        ? combo(label(cfg.turnOffKey), double ? label(cfg.turnOffSecondKey) : '') : start;
      hotkey.append('Press ', kbdList(stop.length ? stop : start), ' to stop');
    } else {
      hotkey.append('Press ', kbdList(start), ' to start');
    }

    const out = outputWords(cfg);
    if (!out) {
      summary.textContent = 'No output chosen yet: pick a mouse button or a key.';
    } else if (cfg.timingUnit === 'hold') {
      summary.textContent = 'Holds ' + lowerFirst(out) + ' down while on.';
    } else {
      const sec = intervalSeconds(cfg.timingValue, cfg.timingUnit);
      summary.textContent = 'Sends ' + lowerFirst(out) + (isFinite(sec) ? ' every ' + formatSeconds(sec) + '.' : '.');
    }
  }

  function lowerFirst(text) {
    return /^[A-Z][a-z]/.test(text) ? text[0].toLowerCase() + text.slice(1) : text;
  }

  function setDirty(dirty) {
    state.dirty = dirty;
    if (dirty) setSaveStatus('dirty', 'Unsaved changes');
  }

  function setSaveStatus(kind, text) {
    const el = $('save-status');
    el.dataset.kind = kind;
    el.textContent = '';
    if (kind === 'ok') {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
      use.setAttribute('href', '#i-check');
      svg.append(use);
      el.append(svg);
    }
    el.append(text);
    el.title = kind === 'error' ? text : '';
  }

  async function refreshConfig() {
    try {
      const cfg = await call('get_config');
      if (cfg && typeof cfg === 'object') {
        state.config = cfg;
        render();
      }
    } catch (err) {
      console.error('get_config failed', err);
    }
  }

  // ---------- Key capture ----------

  function startCapture(target) {
    if (state.capture) cancelCapture();
    const btn = keycap(target);
    state.capture = { target, button: btn };
    btn.classList.add('is-capturing');
    btn.classList.remove('is-empty');
    btn.textContent = 'Press a key…';
    btn.setAttribute('aria-label', btn.dataset.name + ': press the key to use. Every key counts, including Escape.');
    btn.focus();
  }

  function endCapture() {
    const cap = state.capture;
    if (!cap) return null;
    state.capture = null;
    cap.button.classList.remove('is-capturing');
    return cap;
  }

  function cancelCapture() {
    if (endCapture()) render();
  }

  async function finishCapture(key) {
    const cap = endCapture();
    if (!cap) return;
    cap.button.textContent = '…';
    const result = await tryCall('set that key', 'set_key', cap.target, key);
    if (result && typeof result === 'object') {
      const field = { key: result.key ?? null, display: result.display ?? null };
      const cfg = state.config || (state.config = {});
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
      setDirty(true);
    }
    render();
  }

  document.addEventListener('keydown', (e) => {
    if (state.capture) {
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat || UNUSABLE_KEYS.has(e.key) || !e.key) return;
      finishCapture(e.key);
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 's') {
      e.preventDefault();
      save();
    }
  }, true);

  document.querySelectorAll('.keycap').forEach((btn) => {
    btn.addEventListener('click', () => {
      if (state.capture && state.capture.button === btn) return;
      startCapture(btn.dataset.target);
    });
    btn.addEventListener('blur', () => {
      // Leaving the key cap (a click elsewhere) gives up the capture.
      if (state.capture && state.capture.button === btn) setTimeout(() => {
        if (state.capture && state.capture.button === btn && document.activeElement !== btn) cancelCapture();
      }, 0);
    });
  });
  document.querySelectorAll('.keycap-cancel').forEach((btn) => {
    // Cancel on mousedown so the key cap's blur does not race the click.
    btn.addEventListener('mousedown', (e) => { e.preventDefault(); cancelCapture(); });
    btn.addEventListener('click', cancelCapture);
  });

  // ---------- Switches and choices ----------

  $('double-mode').addEventListener('change', async (e) => {
    const wanted = e.target.checked;
    const r = await tryCall('change the two-key setting', 'toggle_double_mode', wanted);
    if (r && state.config) state.config.doubleMode = !!r.doubleMode;
    if (r) setDirty(true);
    render();
    await refreshConfig();
  });

  $('turn-off-mode').addEventListener('change', async (e) => {
    const wanted = e.target.checked;
    const r = await tryCall('change the stop keys setting', 'toggle_turn_off_mode', wanted);
    if (r && state.config) state.config.differentTurnOff = !!r.differentTurnOff;
    if (r) setDirty(true);
    render();
    await refreshConfig();
  });

  async function setHoldMode(hold) {
    if (!state.config || !!state.config.holdMode === hold) return;
    const r = await tryCall('change the mode', 'toggle_hold_mode');
    if (r && state.config) {
      state.config.holdMode = !!r.holdMode;
      setDirty(true);
    }
    render();
    await refreshConfig();
  }

  async function chooseOutput(kind) {
    if (kind === 'key') {
      startCapture('output');
      return;
    }
    const r = await tryCall('set the output', 'set_mouse', 'output', kind);
    if (r && typeof r === 'object' && state.config) {
      state.config.outputAction = r.action ?? null;
      state.config.outputDisplay = r.display ?? null;
      setDirty(true);
    }
    render();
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
      list[next].focus();
      // Moving onto "Key" only focuses it: picking it starts a capture.
      if (list[next].dataset.button !== 'key') onPick(list[next]);
    });
  }
  radioGroup($('mode-group'), (b) => setHoldMode(b.dataset.hold === 'true'));
  radioGroup($('output-group'), (b) => chooseOutput(b.dataset.button));

  $('reset-inputs').addEventListener('click', async () => {
    const r = await tryCall('reset the input', 'reset_inputs');
    if (r) setDirty(true);
    await refreshConfig();
  });
  $('reset-output').addEventListener('click', async () => {
    const r = await tryCall('reset the output', 'reset_output');
    if (r) setDirty(true);
    await refreshConfig();
  });
  $('reset-timings').addEventListener('click', async () => {
    const r = await tryCall('reset the timing', 'reset_timings');
    if (r) setDirty(true);
    await refreshConfig();
  });

  // ---------- Timing ----------

  async function applyTiming() {
    const valueText = $('timing-value').value;
    const unit = $('timing-unit').value;
    const r = await tryCall('change the timing', 'set_timing', valueText, unit);
    if (r) setDirty(true);
    await refreshConfig();
  }
  $('timing-value').addEventListener('change', applyTiming);
  $('timing-value').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); e.target.blur(); }
  });
  $('timing-value').addEventListener('blur', () => { if (state.config) render(); });
  $('timing-value').addEventListener('input', (e) => {
    renderTimingHint(e.target.value.trim() === '' ? NaN : Number(e.target.value.replace(/_/g, '')), $('timing-unit').value);
  });
  $('timing-unit').addEventListener('change', applyTiming);
  $('timing-presets').addEventListener('click', async (e) => {
    const chip = e.target.closest('.chip');
    if (!chip) return;
    const r = await tryCall('change the timing', 'set_timing', chip.dataset.value, chip.dataset.unit);
    if (r) setDirty(true);
    await refreshConfig();
  });

  // ---------- Save and launch at sign-in ----------

  let saving = false;
  async function save() {
    if (saving || !state.started) return;
    saving = true;
    const btn = $('save-btn');
    btn.disabled = true;
    setSaveStatus('busy', 'Saving…');
    let result = null;
    let failure = '';
    try {
      result = await call('save_settings');
    } catch (err) {
      failure = err && err.message ? err.message : String(err);
    }
    if (result && result.ok) {
      state.dirty = false;
      setSaveStatus('ok', 'Settings saved');
    } else {
      const why = (result && result.error) || failure || 'unknown error';
      setSaveStatus('error', 'Could not save: ' + why);
    }
    btn.disabled = false;
    saving = false;
  }
  $('save-btn').addEventListener('click', save);

  $('launch-startup').addEventListener('change', async (e) => {
    const sw = e.target;
    const wanted = sw.checked;
    sw.disabled = true;
    $('launch-note').textContent = '';
    const r = await tryCall('change the sign-in setting', 'set_launch_at_startup', wanted);
    if (r && typeof r === 'object') {
      sw.checked = !!r.enabled;
      if (!r.ok) $('launch-note').textContent = 'Could not change this setting.';
    } else {
      sw.checked = !wanted;
    }
    sw.disabled = false;
  });

  // ---------- Update offer ----------

  function showUpdate(info) {
    if (!info || typeof info !== 'object') return;
    $('update-version').textContent = info.version != null ? String(info.version) : '';
    const list = $('update-notes');
    list.textContent = '';
    const notes = Array.isArray(info.notes) ? info.notes : (info.notes ? [info.notes] : []);
    notes.forEach((n) => {
      const li = document.createElement('li');
      li.textContent = String(n);
      list.append(li);
    });
    $('update-banner').hidden = false;
  }
  $('update-open').addEventListener('click', async () => {
    const note = $('update-note');
    note.hidden = true;
    const r = await tryCall('open the download page', 'open_update_page');
    if (!r || !r.ok) {
      note.textContent = 'The download page could not be opened.';
      note.hidden = false;
    }
  });
  $('update-dismiss').addEventListener('click', () => { $('update-banner').hidden = true; });

  // ---------- Output error and activation (called by the host) ----------

  function showOutputError(text) {
    $('error-text').textContent = String(text == null ? '' : text);
    $('error-banner').hidden = false;
  }
  $('error-dismiss').addEventListener('click', () => { $('error-banner').hidden = true; });

  window.orvelUI = {
    setActivated(on) {
      state.activated = !!on;
      if (state.activated) $('error-banner').hidden = true;
      renderStatus();
    },
    showOutputError,
  };

  // ---------- Theme ----------

  let fadeTimer = 0;
  function currentTheme() {
    return root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }
  function renderThemeButton() {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    const btn = $('theme-toggle');
    btn.setAttribute('aria-label', 'Switch to ' + next + ' theme');
    btn.title = 'Switch to ' + next + ' theme';
  }
  function setTheme(theme) {
    if (theme === currentTheme()) return;
    root.classList.add('theme-fade');
    root.setAttribute('data-theme', theme);
    renderThemeButton();
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => root.classList.remove('theme-fade'), FADE_MS);
    try { localStorage.setItem(THEME_KEY, theme); } catch (e) { /* storage unavailable */ }
    if (state.started) call('set_theme', theme, true).catch((err) => console.error('set_theme failed', err));
  }
  $('theme-toggle').addEventListener('click', () => setTheme(currentTheme() === 'dark' ? 'light' : 'dark'));
  renderThemeButton();

  // ---------- Window: caption buttons, drag, maximize state ----------

  function setMaximized(on) {
    state.maximized = !!on;
    root.classList.toggle('maximized', state.maximized);
    const btn = $('btn-maximize');
    const text = state.maximized ? 'Restore' : 'Maximize';
    btn.setAttribute('aria-label', text);
    btn.title = text;
  }

  $('btn-minimize').addEventListener('click', () => tryCall('minimize the window', 'minimize_window'));
  $('btn-close').addEventListener('click', () => tryCall('close the window', 'close_window'));
  async function toggleMaximize() {
    const r = await tryCall('maximize the window', 'toggle_maximize');
    if (r && typeof r === 'object' && 'maximized' in r) setMaximized(r.maximized);
  }
  $('btn-maximize').addEventListener('click', toggleMaximize);

  window.addEventListener('orvel:window-state', (e) => {
    if (e.detail && typeof e.detail === 'object' && 'maximized' in e.detail) setMaximized(e.detail.maximized);
  });

  const titlebar = $('titlebar');
  const onDragArea = (target) => !target.closest('button, input, select, a');
  titlebar.addEventListener('mousedown', (e) => {
    if (state.dragMode !== 'script' || e.button !== 0 || e.detail > 1 || !onDragArea(e.target)) return;
    e.preventDefault();
    if (window.orvelDrag && typeof window.orvelDrag.start === 'function') {
      window.orvelDrag.start(e.screenX, e.screenY);
    }
  });
  titlebar.addEventListener('dblclick', (e) => {
    if (state.dragMode === 'script' && e.button === 0 && onDragArea(e.target)) toggleMaximize();
  });

  function setDragMode(native) {
    state.dragMode = native ? 'native' : 'script';
    titlebar.classList.toggle('native-drag', !!native);
  }

  // ---------- Resize from the page's edges ----------

  // One drag at a time; offsets are totals since the press, sent one call at
  // a time so end_resize never overtakes the last do_resize.
  let drag = null;
  function pump(d) {
    if (d.busy) return;
    if (d.pending) {
      const [dx, dy] = d.pending;
      d.pending = null;
      d.busy = true;
      call('do_resize', dx, dy).catch((err) => console.error('do_resize failed', err))
        .finally(() => { d.busy = false; pump(d); });
    } else if (d.released && !d.ended) {
      d.ended = true;
      call('end_resize').catch((err) => console.error('end_resize failed', err));
      if (drag === d) drag = null;
    }
  }
  document.querySelectorAll('.rz').forEach((handle) => {
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || drag || state.maximized) return;
      e.preventDefault();
      try { handle.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
      const d = { handle, pointerId: e.pointerId, x0: e.screenX, y0: e.screenY, pending: null, busy: true, released: false, ended: false };
      drag = d;
      call('start_resize', handle.dataset.dir).catch((err) => console.error('start_resize failed', err))
        .finally(() => { d.busy = false; pump(d); });
    });
    handle.addEventListener('pointermove', (e) => {
      if (!drag || drag.handle !== handle || e.pointerId !== drag.pointerId) return;
      drag.pending = [e.screenX - drag.x0, e.screenY - drag.y0];
      pump(drag);
    });
    const release = (e) => {
      if (!drag || drag.handle !== handle || e.pointerId !== drag.pointerId || drag.released) return;
      if (e.type === 'pointerup') drag.pending = [e.screenX - drag.x0, e.screenY - drag.y0];
      drag.released = true;
      pump(drag);
    };
    handle.addEventListener('pointerup', release);
    handle.addEventListener('pointercancel', release);
    handle.addEventListener('lostpointercapture', release);
  });

  // ---------- Start-up ----------

  async function start() {
    if (state.started) return;
    state.started = true;

    call('get_window_chrome').then((chrome) => {
      if (chrome && typeof chrome === 'object') {
        setDragMode(!!chrome.native);
        setMaximized(!!chrome.maximized);
      } else {
        setDragMode(false);
      }
    }).catch((err) => { console.error('get_window_chrome failed', err); setDragMode(false); });

    call('set_theme', currentTheme(), false).catch((err) => console.error('set_theme failed', err));

    const configP = refreshConfig();
    const appP = call('get_app_settings').then((s) => {
      $('launch-startup').checked = !!(s && s.launchAtStartup);
    }).catch((err) => console.error('get_app_settings failed', err));

    call('check_for_update').then(showUpdate).catch((err) => console.error('check_for_update failed', err));

    await Promise.all([configP, appP]);
    if (!state.config) $('status-hotkey').textContent = 'Could not read the settings';
    root.classList.add('ready');
  }

  if (window.orvelHost) {
    start();
  } else {
    window.addEventListener('orvel:host-ready', start, { once: true });
  }
})();
