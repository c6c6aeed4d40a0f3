// Wanted values: the switches and choices send the value the user chose last,
// never a change relative to what the page believes. Each field has at most
// one sync queued, which sends the newest wish only when the host's confirmed
// value differs, so any burst of clicks ends in the state of the last click.
// Owns state.wanted and what the page shows on top of the confirmed settings.
// May call: core.js, host.js, save.js (noteChange), and render() (render.js)
// once the page has loaded.
(function (VZ) {
  'use strict';

  const { $, state, callHost, enqueue, report, command, requestRead, readLaunch, noteChange } = VZ;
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

  // Resets clear what the user wanted of the fields they cover and read the
  // settings back once the host has done it.
  function reset(what, name, fields) {
    if (!state.config) return;
    dropWanted(fields);
    noteChange();
    render();
    command(what, name).then((r) => { if (r) requestRead(); });
  }

  Object.assign(VZ, { want, dropWanted, shown, reset });
})(VZ);
