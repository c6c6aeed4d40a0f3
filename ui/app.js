// VazizIvivize page: talks to the host through window.orvelHost (every command
// returns a Promise of its JSON result) and receives window.orvelUI calls and
// the "orvel:window-state" event back.
(function () {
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
    maximized: false,
    dragMode: null, // "native" | "script" once the host has told us
    capture: null, // { target, button, modifier }
    changes: 0, // counts the user's changes
    savedChanges: 0, // the count the last successful save covered
    saving: false,
    saveError: '',
    justSaved: false,
  };

  // ---------- Host calls ----------

  function reasonOf(err) {
    if (err && err.timedOut) return 'the program did not answer within ' + COMMAND_TIMEOUT_MS / 1000 + ' seconds';
    const text = err && err.message ? err.message : String(err || 'unknown error');
    return 'the program reported "' + text + '"';
  }

  // One command, straight to the host, failing after `timeout` ms (none when null).
  function callHost(name, args = [], timeout = COMMAND_TIMEOUT_MS) {
    const host = window.orvelHost;
    if (!host || typeof host[name] !== 'function') {
      return Promise.reject(new Error('the program has no command ' + name));
    }
    let answer;
    try {
      answer = Promise.resolve(host[name](...args)).then((r) => (r === undefined ? null : r));
    } catch (err) {
      return Promise.reject(err);
    }
    if (timeout == null) return answer;
    let timer = 0;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        const err = new Error(name + ' did not answer');
        err.timedOut = true;
        reject(err);
      }, timeout);
    });
    return Promise.race([answer, late]).finally(() => clearTimeout(timer));
  }

  // Settings commands go out one at a time in the order the user gave them:
  // the host runs each call on a thread of its own, so two calls in flight
  // could otherwise land in either order.
  let queueTail = Promise.resolve();
  function enqueue(task) {
    const run = queueTail.then(task);
    queueTail = run.catch(() => {});
    return run;
  }

  function report(what, err) {
    console.error('could not ' + what, err);
    toast('Could not ' + what + ': ' + reasonOf(err) + '.');
  }

  // A queued command; on failure says what could not be done, reads the
  // settings back so the page shows the host's state, and gives null.
  function command(what, name, ...args) {
    return enqueue(async () => {
      try {
        return await callHost(name, args);
      } catch (err) {
        report(what, err);
        requestRead();
        return null;
      }
    });
  }

  let readQueued = false;
  function requestRead() {
    if (readQueued) return;
    readQueued = true;
    enqueue(async () => {
      readQueued = false;
      try {
        applyConfig(await callHost('get_config'));
      } catch (err) {
        report('read the settings back', err);
      }
    });
  }

  function applyConfig(cfg) {
    if (!cfg || typeof cfg !== 'object') throw new Error('the settings came back empty');
    state.config = cfg;
    render();
  }

  let toastTimer = 0;
  function toast(text) {
    const el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, TOAST_MS);
  }

  // ---------- Wanted values ----------

  // Switches and choices send the value the user chose last, never a change
  // relative to what the page believes: each field has at most one sync queued,
  // which sends the newest wish only when the host's confirmed value differs.
  // Any burst of clicks therefore ends in the state of the last click.
  const FIELDS = {
    doubleMode: {
      what: 'change the two-key setting',
      confirmed: () => !!state.config.doubleMode,
      send: (v) => callHost('toggle_double_mode', [v]),
      take: (r) => { state.config.doubleMode = !!r.doubleMode; },
      readBack: true,
    },
    differentTurnOff: {
      what: 'change the stop keys setting',
      confirmed: () => !!state.config.differentTurnOff,
      send: (v) => callHost('toggle_turn_off_mode', [v]),
      take: (r) => { state.config.differentTurnOff = !!r.differentTurnOff; },
      readBack: true,
    },
    holdMode: {
      what: 'change the mode',
      confirmed: () => !!state.config.holdMode,
      // The host only inverts; this is sent only while the confirmed mode differs.
      send: () => callHost('toggle_hold_mode'),
      take: (r) => { state.config.holdMode = !!r.holdMode; },
      readBack: true,
    },
    output: {
      what: 'set the output',
      confirmed: () => state.config.outputAction,
      send: (v) => callHost('set_mouse', ['output', v.replace(/_click$/, '')]),
      take: (r) => {
        state.config.outputAction = r.action ?? null;
        state.config.outputDisplay = r.display ?? null;
      },
    },
    timing: {
      what: 'change the timing',
      confirmed: () => state.config,
      same: (v, cfg) => cfg.timingUnit === v.unit && Number(cfg.timingValue) === v.value,
      send: (v) => callHost('set_timing', [v.text, v.unit]),
      // The host answers only ok; until its read-back arrives the page holds
      // what it sent, so neither the field nor the next unit falls back to the old value.
      take: (r, v) => {
        state.config.timingValue = v.value;
        state.config.timingUnit = v.unit;
      },
      readBack: true,
    },
    launch: {
      what: 'change the sign-in setting',
      confirmed: () => state.launch,
      send: (v) => callHost('set_launch_at_startup', [v]),
      take: (r) => {
        state.launch = !!r.enabled;
        $('launch-note').textContent = r.ok ? '' : 'Could not change this setting.';
      },
      needsConfig: false,
    },
  };
  const syncTokens = {};

  function want(field, value, { change = true } = {}) {
    state.wanted[field] = value;
    if (change) noteChange();
    render();
    if (syncTokens[field]) return;
    const token = {};
    syncTokens[field] = token;
    enqueue(() => sync(field, token));
  }

  // Forgets wishes a reset overrides, and any sync queued for them.
  function dropWanted(fields) {
    for (const f of fields) {
      delete state.wanted[f];
      syncTokens[f] = null;
    }
  }

  async function sync(field, token) {
    if (syncTokens[field] !== token) return;
    syncTokens[field] = null;
    if (!(field in state.wanted)) return;
    const spec = FIELDS[field];
    const value = state.wanted[field];
    const settled = () => { if (!syncTokens[field]) delete state.wanted[field]; };
    if (spec.needsConfig !== false && !state.config) { settled(); render(); return; }
    const confirmed = spec.confirmed();
    if (spec.same ? spec.same(value, confirmed) : confirmed === value) {
      settled();
      render();
      return;
    }
    try {
      const r = await spec.send(value);
      if (!r || typeof r !== 'object') throw new Error('no answer');
      spec.take(r, value);
      settled();
      if (spec.readBack) requestRead();
    } catch (err) {
      settled();
      report(spec.what, err);
      if (field === 'launch') readLaunch(); else requestRead();
    }
    render();
  }

  // What the page shows: the confirmed settings with the user's pending wishes on top.
  function shown() {
    const cfg = { ...state.config };
    const w = state.wanted;
    if ('doubleMode' in w) cfg.doubleMode = w.doubleMode;
    if ('differentTurnOff' in w) cfg.differentTurnOff = w.differentTurnOff;
    if ('holdMode' in w) {
      cfg.holdMode = w.holdMode;
      if (w.holdMode) cfg.differentTurnOff = false;
    }
    if ('output' in w) {
      cfg.outputAction = w.output;
      cfg.outputDisplay = w.output.replace(/_click$/, '').toUpperCase() + ' CLICK';
    }
    if ('timing' in w) {
      cfg.timingValue = w.timing.value;
      cfg.timingUnit = w.timing.unit;
    }
    return cfg;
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

  // Any finite number as short text; never "Infinity" or a run of digits.
  function formatNumber(value) {
    if (typeof value !== 'number' || !isFinite(value)) return '';
    if (Math.abs(value) >= 1e15) return String(Number(value.toPrecision(3)));
    return String(Math.round(value * 1e6) / 1e6);
  }

  function formatSeconds(sec) {
    if (sec < 1) return formatNumber(Math.round(sec * 1000 * 10) / 10) + ' ms';
    if (sec < 120) return formatNumber(Math.round(sec * 100) / 100) + ' s';
    if (sec < 7200) return formatNumber(Math.round(sec / 60 * 10) / 10) + ' min';
    const hours = sec / 3600;
    return formatNumber(hours < 1e6 ? Math.round(hours * 10) / 10 : hours) + ' h';
  }

  // The pause the clicker uses for a value and unit (never below 1 ms).
  function intervalSeconds(value, unit) {
    const factor = { milliseconds: 0.001, seconds: 1, minutes: 60, hours: 3600 }[unit];
    if (factor === undefined) return 0.1;
    const v = Number(value);
    return isFinite(v) ? Math.max(0.001, v * factor) : NaN;
  }

  // One description of the pace, used by both the hint and the status line so
  // they always agree: { every: "250 ms", rate: "4 per second" or "" }.
  function pace(value, unit) {
    const sec = intervalSeconds(value, unit);
    if (sec === Infinity) return { every: 'more than ' + formatSeconds(Number.MAX_VALUE), rate: '' };
    if (!isFinite(sec)) return { every: formatSeconds(0.1), rate: '10 per second' };
    let rate = '';
    if (sec < 1) {
      const r = Math.round(10 / sec) / 10;
      rate = formatNumber(r >= 10 ? Math.round(r) : r) + ' per second';
    }
    return { every: formatSeconds(sec), rate };
  }

  // Reads interval text the way the host does (sign, digits with single
  // underscores, decimal point, exponent), also taking a comma as the decimal
  // mark ("1,5"). Gives { text, value } with the text to send, or null.
  function parseInterval(raw) {
    let t = String(raw).trim();
    if (/^[+-]?[\d_]*,[\d_]*([eE][+-]?\d+)?$/.test(t)) t = t.replace(',', '.');
    const number = /^[+-]?(\d+(_\d+)*(\.(\d+(_\d+)*)?)?|\.\d+(_\d+)*)([eE][+-]?\d+(_\d+)*)?$/;
    if (!number.test(t)) return null;
    const value = Number(t.replace(/_/g, ''));
    return isFinite(value) ? { text: t, value } : null;
  }

  function outputWords(cfg) {
    if (!cfg.outputAction || !cfg.outputDisplay) return '';
    return isClick(cfg.outputAction) ? cfg.outputDisplay.toLowerCase() : 'the ' + cfg.outputDisplay + ' key';
  }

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

  let announceTimer = 0;
  function announce(text) {
    const el = $('announcer');
    el.textContent = '';
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => { el.textContent = text; }, 50);
  }

  // ---------- Rendering ----------

  function keycap(target) {
    return $('kc-' + target);
  }

  function keyName(target) {
    return $('kn-' + target).textContent;
  }

  function setKeycap(target, text, empty = 'Click to set') {
    const btn = keycap(target);
    if (!btn || (state.capture && state.capture.target === target) || btn.classList.contains('is-busy')) return;
    btn.classList.toggle('is-empty', !text);
    setText(btn, text || empty);
  }

  function render() {
    renderReadState();
    renderSaveStatus();
    if (!state.config) { renderStatus(); return; }
    const cfg = shown();
    const hold = !!cfg.holdMode;
    const double = !!cfg.doubleMode;
    const turnOff = !!cfg.differentTurnOff;

    setKeycap('main', label(cfg.toggleKey));
    setKeycap('second', label(cfg.secondKey));
    setKeycap('turn_off_main', label(cfg.turnOffKey));
    setKeycap('turn_off_second', label(cfg.turnOffSecondKey));
    setKeycap('output', cfg.outputAction ? (cfg.outputDisplay || '') : '');

    document.querySelectorAll('[data-when="double"]').forEach((el) => { el.hidden = !double; });
    document.querySelectorAll('[data-when="turnoff"]').forEach((el) => { el.hidden = !turnOff; });

    $('double-mode').checked = double;
    const turnOffSwitch = $('turn-off-mode');
    turnOffSwitch.checked = turnOff;
    turnOffSwitch.disabled = hold && !turnOff;
    $('turn-off-row').classList.toggle('is-disabled', turnOffSwitch.disabled);
    setText($('turn-off-desc'), turnOffSwitch.disabled ? 'Not used in hold mode' : 'Stop with a different combination');

    document.querySelectorAll('#mode-group [role="radio"]').forEach((b) => {
      const on = (b.dataset.hold === 'true') === hold;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = on ? 0 : -1;
    });
    setText($('mode-desc'), hold ? 'Runs only while the hotkey is held down.' : 'Press once to start, again to stop.');

    const action = cfg.outputAction;
    const kind = !action ? '' : isClick(action) ? action.replace('_click', '') : 'key';
    const focusedRadio = $('output-group').contains(document.activeElement) ? document.activeElement : null;
    document.querySelectorAll('#output-group [role="radio"]').forEach((b, i) => {
      const on = b.dataset.button === kind;
      b.setAttribute('aria-checked', String(on));
      b.tabIndex = (focusedRadio ? b === focusedRadio : on || (!kind && i === 0)) ? 0 : -1;
    });

    const valueInput = $('timing-value');
    const unit = UNITS.includes(cfg.timingUnit) ? cfg.timingUnit : 'milliseconds';
    if (document.activeElement !== valueInput && !timingInvalid) valueInput.value = formatNumber(Number(cfg.timingValue));
    $('timing-unit').value = unit;
    valueInput.disabled = unit === 'hold';
    if (document.activeElement !== valueInput || timingInvalid) renderTimingHint(cfg.timingValue, unit);
    document.querySelectorAll('#timing-presets .chip').forEach((chip) => {
      const on = chip.dataset.unit === unit && Number(chip.dataset.value) === Number(cfg.timingValue);
      chip.setAttribute('aria-pressed', String(on));
    });

    $('launch-startup').checked = 'launch' in state.wanted ? state.wanted.launch : state.launch;
    renderStatus();
  }

  function renderTimingHint(value, unit) {
    const frag = document.createDocumentFragment();
    if (unit === 'hold') {
      frag.append('Keeps the output ', strong('pressed down'), ' while output is on.');
    } else {
      const p = pace(value, unit);
      if (p.rate) frag.append('About ', strong(p.rate), ' (every ' + p.every + ').');
      else frag.append('Once every ', strong(p.every), '.');
    }
    setContent($('timing-hint'), frag);
  }

  function strong(text) {
    const el = document.createElement('strong');
    el.textContent = text;
    return el;
  }

  function renderStatus() {
    const pill = $('status-pill');
    pill.dataset.on = String(state.activated);
    setText($('status-text'), state.activated ? 'Output on' : 'Output off');

    const hotkey = $('status-hotkey');
    const summary = $('status-summary');
    if (!state.config) {
      setText(hotkey, state.read === 'failed' ? 'Could not read the settings' : 'Connecting…');
      setText(summary, state.read === 'failed' ? 'Nothing can be changed until the settings are read.' : '');
      return;
    }
    const cfg = shown();
    const double = !!cfg.doubleMode;
    const start = combo(label(cfg.toggleKey), double ? label(cfg.secondKey) : '');
    const frag = document.createDocumentFragment();
    if (!start.length) {
      frag.append('Choose a start key to begin');
    } else if (cfg.holdMode) {
      frag.append(state.activated ? 'Release ' : 'Hold ', kbdList(start), state.activated ? ' to stop' : ' to run');
    } else if (state.activated) {
      const stop = cfg.differentTurnOff
        ? combo(label(cfg.turnOffKey), double ? label(cfg.turnOffSecondKey) : '') : start;
      frag.append('Press ', kbdList(stop.length ? stop : start), ' to stop');
    } else {
      frag.append('Press ', kbdList(start), ' to start');
    }
    setContent(hotkey, frag);

    const out = outputWords(cfg);
    if (!out) {
      setText(summary, 'No output chosen yet: pick a mouse button or a key.');
    } else if (cfg.timingUnit === 'hold') {
      setText(summary, 'Holds ' + out + ' down while on.');
    } else {
      setText(summary, 'Sends ' + out + ' every ' + pace(cfg.timingValue, cfg.timingUnit).every + '.');
    }
  }

  function renderReadState() {
    const ready = state.read === 'ready';
    $('content').inert = !ready;
    $('content').setAttribute('aria-busy', String(state.read === 'connecting'));
    const banner = $('read-banner');
    banner.hidden = state.read !== 'failed';
    if (state.read === 'failed') {
      setText($('read-text'), 'The settings could not be read: ' + state.readError + '. Nothing is changed; try again.');
    }
    const save = $('save-btn');
    save.setAttribute('aria-disabled', String(!ready || state.saving));
  }

  // ---------- Saving ----------

  function noteChange() {
    state.changes += 1;
    state.justSaved = false;
    state.saveError = '';
  }

  const unsaved = () => state.changes !== state.savedChanges;

  function renderSaveStatus() {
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

  // ---------- Key capture ----------

  // A key button listens while it has focus. Escape cancels and keeps the key;
  // Tab goes on to the Cancel button (listening pauses there) and leaving the
  // pair cancels, so Tab and Shift+Tab are never taken as keys.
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

  // The key-up of a captured key must not activate the button it was typed on.
  let swallowKeyup = '';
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

  // ---------- Switches and choices ----------

  $('double-mode').addEventListener('change', (e) => want('doubleMode', e.target.checked));
  $('turn-off-mode').addEventListener('change', (e) => want('differentTurnOff', e.target.checked));
  $('launch-startup').addEventListener('change', (e) => {
    $('launch-note').textContent = '';
    want('launch', e.target.checked, { change: false });
  });

  function setHoldMode(hold) {
    if (!state.config || !!shown().holdMode === hold) return;
    want('holdMode', hold);
  }

  function chooseOutput(kind) {
    if (!state.config) return;
    if (kind === 'key') {
      startCapture('output');
      return;
    }
    const action = kind + '_click';
    if (shown().outputAction === action) return;
    want('output', action);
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
  radioGroup($('mode-group'), (b) => setHoldMode(b.dataset.hold === 'true'));
  radioGroup($('output-group'), (b) => chooseOutput(b.dataset.button));

  function reset(what, name, fields) {
    if (!state.config) return;
    dropWanted(fields);
    noteChange();
    render();
    command(what, name).then((r) => { if (r) requestRead(); });
  }
  $('reset-inputs').addEventListener('click', () => reset('reset the input', 'reset_inputs',
    ['doubleMode', 'differentTurnOff', 'holdMode', 'output']));
  $('reset-output').addEventListener('click', () => reset('reset the output', 'reset_output', ['output']));
  $('reset-timings').addEventListener('click', () => reset('reset the timing', 'reset_timings', ['timing']));

  // ---------- Timing ----------

  let timingInvalid = false;
  function setTimingError(text) {
    timingInvalid = !!text;
    const input = $('timing-value');
    if (text) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
    setText($('timing-error'), text);
    $('timing-hint').hidden = timingInvalid; // the error names the interval in force
  }

  function confirmedTiming() {
    const cfg = shown();
    return { value: Number(cfg.timingValue), unit: UNITS.includes(cfg.timingUnit) ? cfg.timingUnit : 'milliseconds' };
  }

  function applyTiming() {
    if (!state.config) return;
    const input = $('timing-value');
    const unit = $('timing-unit').value;
    const parsed = parseInterval(input.value);
    if (!parsed) {
      const current = confirmedTiming();
      const typed = input.value.trim();
      setTimingError((typed ? '"' + typed + '" is not a number' : 'Enter a number') + '; the interval stays at ' +
        pace(current.value, current.unit).every + '.');
      if (unit !== current.unit) {
        want('timing', { text: String(current.value), value: current.value, unit });
      }
      render();
      return;
    }
    setTimingError('');
    want('timing', { text: parsed.text, value: parsed.value, unit });
  }
  $('timing-value').addEventListener('change', applyTiming);
  $('timing-value').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); applyTiming(); }
    if (e.key === 'Escape' && timingInvalid) {
      e.preventDefault();
      setTimingError('');
      e.target.value = formatNumber(confirmedTiming().value);
      render();
    }
  });
  $('timing-value').addEventListener('blur', () => { if (state.config) render(); });
  $('timing-value').addEventListener('input', (e) => {
    // While typing the hint previews a valid number; the error waits for Enter or leaving the field.
    const parsed = parseInterval(e.target.value);
    if (parsed) {
      if (timingInvalid) setTimingError('');
      renderTimingHint(parsed.value, $('timing-unit').value);
    }
  });
  $('timing-unit').addEventListener('change', applyTiming);
  $('timing-presets').addEventListener('click', (e) => {
    const chip = e.target.closest('.chip');
    if (!chip || !state.config) return;
    setTimingError('');
    want('timing', { text: chip.dataset.value, value: Number(chip.dataset.value), unit: chip.dataset.unit });
  });

  // ---------- Reading the settings ----------

  async function readSettings() {
    state.read = 'connecting';
    render();
    const ok = await enqueue(async () => {
      try {
        applyConfig(await callHost('get_config'));
        return true;
      } catch (err) {
        console.error('get_config failed', err);
        state.readError = reasonOf(err);
        return false;
      }
    });
    state.read = ok ? 'ready' : 'failed';
    render();
    return ok;
  }

  $('read-retry').addEventListener('click', async () => {
    const ok = await readSettings();
    if (ok) keycap('main').focus();
    else $('read-retry').focus();
  });

  function readLaunch() {
    return callHost('get_app_settings').then((s) => {
      state.launch = !!(s && s.launchAtStartup);
      $('launch-startup').disabled = false;
      render();
    }).catch((err) => {
      console.error('get_app_settings failed', err);
      $('launch-note').textContent = 'Could not read this setting.';
    });
  }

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
    let ok = false;
    try {
      const r = await callHost('open_update_page');
      ok = !!(r && r.ok);
    } catch (err) {
      console.error('open_update_page failed', err);
    }
    if (!ok) {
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
  function storedTheme() {
    try {
      const t = localStorage.getItem(THEME_KEY);
      return t === 'light' || t === 'dark' ? t : null;
    } catch (e) {
      return null; // storage unavailable: follow the system
    }
  }
  function currentTheme() {
    return root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }
  function renderThemeButton() {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    const btn = $('theme-toggle');
    btn.setAttribute('aria-label', 'Switch to ' + next + ' theme');
    btn.title = 'Switch to ' + next + ' theme';
  }
  function applyTheme(theme) {
    if (theme === currentTheme()) return;
    const animate = !reducedMotion.matches;
    if (animate) root.classList.add('theme-fade');
    root.setAttribute('data-theme', theme);
    renderThemeButton();
    clearTimeout(fadeTimer);
    if (animate) fadeTimer = setTimeout(() => root.classList.remove('theme-fade'), FADE_MS);
    if (state.started) callHost('set_theme', [theme, animate], null).catch((err) => console.error('set_theme failed', err));
  }
  $('theme-toggle').addEventListener('click', () => {
    const theme = currentTheme() === 'dark' ? 'light' : 'dark';
    try { localStorage.setItem(THEME_KEY, theme); } catch (e) { /* storage unavailable: not remembered */ }
    applyTheme(theme);
  });
  // Until the user picks a theme the page follows the system's, also when it changes.
  darkScheme.addEventListener('change', () => {
    if (!storedTheme()) applyTheme(darkScheme.matches ? 'dark' : 'light');
  });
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

  async function windowCommand(what, name) {
    try {
      return await callHost(name);
    } catch (err) {
      report(what, err);
      return null;
    }
  }

  $('btn-minimize').addEventListener('click', () => windowCommand('minimize the window', 'minimize_window'));
  async function toggleMaximize() {
    const r = await windowCommand('maximize the window', 'toggle_maximize');
    if (r && typeof r === 'object' && 'maximized' in r) setMaximized(r.maximized);
  }
  $('btn-maximize').addEventListener('click', toggleMaximize);

  // Closing with unsaved changes asks first, in the page's own dialog.
  const closeDialog = $('close-dialog');
  function closeWindow() {
    return windowCommand('close the window', 'close_window');
  }
  $('btn-close').addEventListener('click', () => {
    if (!unsaved() && !state.saving) { closeWindow(); return; }
    closeDialog.showModal();
    $('close-save').focus();
  });
  function endCloseDialog() {
    if (closeDialog.open) closeDialog.close();
    $('btn-close').focus();
  }
  $('close-cancel').addEventListener('click', endCloseDialog);
  closeDialog.addEventListener('cancel', (e) => { e.preventDefault(); endCloseDialog(); });
  $('close-discard').addEventListener('click', () => { endCloseDialog(); closeWindow(); });
  $('close-save').addEventListener('click', async () => {
    endCloseDialog();
    if (await save()) closeWindow();
  });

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

  // One drag at a time; offsets are totals in CSS pixels since the press, sent
  // one call at a time so end_resize never overtakes the last do_resize.
  let drag = null;
  const logFailure = (name) => (err) => console.error(name + ' failed', err);
  function pump(d) {
    if (d.busy) return;
    if (d.pending) {
      const [dx, dy] = d.pending;
      d.pending = null;
      d.busy = true;
      callHost('do_resize', [dx, dy]).catch(logFailure('do_resize'))
        .finally(() => { d.busy = false; pump(d); });
    } else if (d.released && !d.ended) {
      d.ended = true;
      callHost('end_resize').catch(logFailure('end_resize'));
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
      callHost('start_resize', [handle.dataset.dir]).catch(logFailure('start_resize'))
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
})();
