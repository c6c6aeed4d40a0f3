// Wanted values: the switches and choices send the value the user chose last,
// never a change relative to what the page believes. Each field has at most
// one sync queued, which sends the newest wish only when the host's confirmed
// value differs, so any burst of clicks ends in the state of the last click.
// Owns state.wanted and what the page shows on top of the confirmed settings,
// and the resets with their undo.
// May call: core.js, format.js (isClick), host.js, save.js (noteChange), and
// render() (render.js) once the page has loaded.
(function (VZ) {
  'use strict';

  const { $, state, setText, announce, isClick, callHost, enqueue, report, command, requestRead, readLaunch,
    noteChange } = VZ;
  const render = () => VZ.render();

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
    const rule = FIELDS[field];
    const value = state.wanted[field];
    const settled = () => { if (!syncTokens[field]) delete state.wanted[field]; };
    if (rule.needsConfig !== false && !state.config) { settled(); render(); return; }
    const confirmed = rule.confirmed();
    if (rule.same ? rule.same(value, confirmed) : confirmed === value) {
      settled();
      render();
      return;
    }
    try {
      const r = await rule.send(value);
      if (!r || typeof r !== 'object') throw new Error('no answer');
      rule.take(r, value);
      settled();
      if (rule.readBack) requestRead();
    } catch (err) {
      settled();
      report(rule.what, err);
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

  // ---------- Resets and their undo ----------

  // Resets clear what the user wanted of the fields they cover and read the
  // settings back once the host has done it. For UNDO_MS afterwards what the
  // reset cleared ("keys": the start and stop keys with the modes, "output",
  // "timing") can be put back: "Undo" beside the note that says what was
  // reset, or Ctrl+Z.
  const UNDO_MS = 8000;
  let undo = null; // { clears, before }
  let undoTimer = 0;

  function reset({ what, name, fields, clears, done }) {
    if (!state.config) return;
    const before = shown();
    dropWanted(fields);
    noteChange();
    render();
    command(what, name).then((r) => {
      if (!r) return;
      requestRead();
      offerUndo(done, clears, before);
    });
  }

  function offerUndo(text, clears, before) {
    undo = { clears, before };
    setText($('undo-text'), text);
    $('undo-bar').hidden = false;
    clearTimeout(undoTimer);
    undoTimer = setTimeout(endUndo, UNDO_MS);
  }

  function endUndo() {
    undo = null;
    clearTimeout(undoTimer);
    $('undo-bar').hidden = true;
  }

  const undoOffered = () => undo !== null;

  // Puts back what the last reset cleared: the modes first (hold to run and
  // two keys off clear keys on the host), then the keys, the output, the timing.
  function undoReset() {
    const u = undo;
    endUndo();
    if (!u || !state.config) return;
    const b = u.before;
    const putBack = (target, field) => {
      // A key field that had no value has none after the reset either; the
      // empty key name is sent as blanks, which the host reads as empty.
      if (!field || typeof field.key !== 'string') return;
      command('put the keys back', 'set_key', target, field.key === '' ? '  ' : field.key);
    };
    if (u.clears.includes('keys')) {
      want('holdMode', !!b.holdMode);
      want('differentTurnOff', !!b.differentTurnOff);
      want('doubleMode', !!b.doubleMode);
      putBack('main', b.toggleKey);
      putBack('second', b.secondKey);
      putBack('turn_off_main', b.turnOffKey);
      putBack('turn_off_second', b.turnOffSecondKey);
    }
    if (u.clears.includes('output') && b.outputAction) {
      if (isClick(b.outputAction)) want('output', b.outputAction);
      else command('put the output back', 'set_key', 'output', b.outputAction);
    }
    if (u.clears.includes('timing')) {
      want('timing', { text: String(b.timingValue), value: Number(b.timingValue), unit: b.timingUnit });
    }
    requestRead();
    announce('Reset undone.');
  }
  $('undo-btn').addEventListener('click', undoReset);

  Object.assign(VZ, { want, dropWanted, shown, reset, undoOffered, undoReset });
})(VZ);
