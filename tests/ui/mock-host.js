// A stand-in for the program behind the page: it records every command the
// page calls and answers like the real host would, from a small in-memory
// clicker. Tests replace single commands with `overrides`; `delay(name, args)`
// gives the milliseconds a command waits before it acts, like a busy host
// whose calls each run on a thread of their own and so can finish out of order.
'use strict';

// The program's command list; a bridge unit test keeps this file equal to Api::command_names().
const COMMANDS = require('./commands.json');

const ALIASES = {
  control: 'ctrl', meta: 'windows', os: 'windows', capslock: 'caps lock', escape: 'esc', ' ': 'space',
  spacebar: 'space', arrowup: 'up', arrowdown: 'down', arrowleft: 'left', arrowright: 'right',
};
const LABELS = {
  ctrl: 'CTRL', shift: 'SHIFT', alt: 'ALT', windows: 'WIN', 'caps lock': 'CAPS LOCK', esc: 'ESC', space: 'SPACE',
};
const UNITS = ['milliseconds', 'seconds', 'minutes', 'hours', 'hold'];

function normalizeKey(raw) {
  const k = raw === ' ' ? raw : String(raw).toLowerCase().trim();
  return ALIASES[k] ?? k;
}
const displayForKey = (k) => LABELS[k] ?? k.toUpperCase();
const displayForAction = (a) => (a && a.endsWith('_click') ? a.split('_')[0].toUpperCase() + ' CLICK' : displayForKey(a));
const keyField = (k) => ({ key: k, display: k ? displayForKey(k) : null });
const truth = (v) => !(v === false || v === null || v === undefined || v === 0 || v === '' ||
  (Array.isArray(v) && v.length === 0) || (typeof v === 'object' && v && Object.keys(v).length === 0));

// The mouse button a key name or output action stands for, as the host reads it.
function mouseButtonOf(name) {
  const n = typeof name === 'string' ? name.toLowerCase() : '';
  return { middle_click: 'middle', 'mouse middle': 'middle', 'mouse back': 'back', 'mouse forward': 'forward' }[n] || '';
}
const TRIGGER_FIELDS = ['toggle_key', 'second_key', 'turn_off_key', 'turn_off_second_key'];

function readNumber(text) {
  if (typeof text === 'number') return text;
  if (typeof text !== 'string') return NaN;
  const t = text.trim().replace(/(\d)_(\d)/g, '$1$2');
  return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(t) ? Number(t) : NaN;
}

class MockHost {
  constructor({ config = {}, launchAtStartup = false, update = null, chrome = { native: false, maximized: false },
    overrides = {}, delay = null, options = {}, pointer = { available: true, x: 100, y: 200 },
    monitors = [{ x: 0, y: 0, width: 1920, height: 1080 }], counter = null, problems = [],
    inputPath = null, profiles = [] } = {}) {
    this.calls = [];
    this.state = {
      toggle_key: 'f6', second_key: null, double_mode: false, different_turn_off: false,
      turn_off_key: null, turn_off_second_key: null, hold_mode: false, output_action: 'left_click',
      timing_value: 100, timing_unit: 'milliseconds', ...config,
    };
    this.launchAtStartup = launchAtStartup;
    this.update = update;
    this.chrome = { ...chrome };
    this.overrides = overrides;
    this.delay = delay;
    this.inputPath = inputPath;
    this.options = {
      stop_after_outputs: 0, stop_after_seconds: 0, start_delay_seconds: 0, corner_stop: false,
      interval_jitter_ms: 0, press_ms: 0, press_jitter_ms: 0, clicks_per_output: 1, positions: [],
      return_pointer: true, keep_hotkeys: false, ...options,
    };
    this.pointer = pointer;
    this.monitors = monitors;
    // What get_counter answers; tests move it on by hand.
    this.counter = counter || { on: false, outputs: 0, clicks: 0, secondsOn: 0, delayLeft: 0, outputsLeft: null, secondsLeft: null };
    this.problems = problems;
    this.hotkeysPaused = false; // what pause_hotkeys and set_unsaved_changes last set
    this.unsaved = false;
    // Profiles: each {name, armed, settings} with settings as the host would
    // save them (the config and the options); given as {name, config, options}
    // on top of the settings above. `outputOn` refuses use_profile like the host.
    this.outputOn = false;
    this.profiles = profiles.map((p) => ({
      name: p.name, armed: !!p.armed,
      settings: this.settingsText({ ...this.state, ...p.config }, { ...this.options, ...p.options }),
    }));
  }

  async handle(name, args) {
    this.calls.push({ name, args });
    const fn = this.overrides[name] || this[name];
    if (!COMMANDS.includes(name) || typeof fn !== 'function') throw new Error('unknown command ' + name);
    const wait = this.delay ? this.delay(name, args) : 0;
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    const result = await fn.apply(this, args);
    return result === undefined ? null : result;
  }

  callsTo(name) {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  names() {
    return this.calls.map((c) => c.name);
  }

  // ---- clicker commands ----
  set_key(target, raw) {
    const key = normalizeKey(raw);
    const field = { main: 'toggle_key', second: 'second_key', turn_off_main: 'turn_off_key',
      turn_off_second: 'turn_off_second_key', output: 'output_action' }[target];
    if (field) {
      this.refuseSharedButton(key, field === 'output_action');
      this.state[field] = key;
    }
    return { key, display: displayForKey(key) };
  }
  set_mouse(target, button) {
    const action = button + '_click';
    if (target === 'output') {
      this.refuseSharedButton(action, true);
      this.state.output_action = action;
    }
    return { action, display: button.toUpperCase() + ' CLICK' };
  }
  // Like the host: one mouse button is never both a trigger and the output.
  refuseSharedButton(name, asOutput) {
    const button = mouseButtonOf(name);
    if (!button) return;
    const clash = asOutput ? TRIGGER_FIELDS.some((f) => mouseButtonOf(this.state[f]) === button)
      : mouseButtonOf(this.state.output_action) === button;
    if (clash) throw new Error('One button cannot be both a trigger and the output');
  }
  toggle_double_mode(enabled) {
    this.state.double_mode = truth(enabled);
    if (!this.state.double_mode) { this.state.second_key = null; this.state.turn_off_second_key = null; }
    return { doubleMode: this.state.double_mode };
  }
  toggle_turn_off_mode(enabled) {
    this.state.different_turn_off = truth(enabled);
    if (!this.state.different_turn_off) { this.state.turn_off_key = null; this.state.turn_off_second_key = null; }
    return { differentTurnOff: this.state.different_turn_off };
  }
  toggle_hold_mode() {
    const s = this.state;
    s.hold_mode = !s.hold_mode;
    if (s.hold_mode) { s.different_turn_off = false; s.turn_off_key = null; s.turn_off_second_key = null; }
    return { holdMode: s.hold_mode };
  }
  reset_inputs() {
    Object.assign(this.state, { toggle_key: null, second_key: null, turn_off_key: null, turn_off_second_key: null,
      output_action: null, double_mode: false, different_turn_off: false, hold_mode: false });
    return { ok: true };
  }
  reset_output() {
    this.state.output_action = null;
    return { ok: true };
  }
  set_timing(value, unit) {
    const n = readNumber(value);
    this.state.timing_value = Number.isFinite(n) ? n : 100;
    if (UNITS.includes(unit)) this.state.timing_unit = unit;
    return { ok: true };
  }
  reset_timings() {
    this.state.timing_value = 100;
    this.state.timing_unit = 'milliseconds';
    return { ok: true };
  }
  get_config() {
    const s = this.state;
    return {
      toggleKey: keyField(s.toggle_key), secondKey: keyField(s.second_key), doubleMode: s.double_mode,
      differentTurnOff: s.different_turn_off, turnOffKey: keyField(s.turn_off_key),
      turnOffSecondKey: keyField(s.turn_off_second_key), holdMode: s.hold_mode, outputAction: s.output_action,
      outputDisplay: s.output_action ? displayForAction(s.output_action) : null,
      timingValue: s.timing_value, timingUnit: s.timing_unit,
    };
  }
  save_settings() { return { ok: true }; }
  get_input_path() { return this.inputPath; }
  pause_hotkeys(paused) {
    this.hotkeysPaused = truth(paused);
    return { paused: this.hotkeysPaused };
  }
  get_options() { return JSON.parse(JSON.stringify(this.options)); }
  // Like the host's table: numbers of 0 or more, clicks 1 to 3, points on a monitor.
  set_option(name, value) {
    if (!(name in this.options)) return { error: 'unknown option: ' + name };
    const old = this.options[name];
    if (typeof old === 'boolean' && typeof value !== 'boolean') return { error: name + ' takes true or false' };
    if (typeof old === 'number') {
      const ok = typeof value === 'number' && value >= 0 && (name !== 'clicks_per_output' || [1, 2, 3].includes(value));
      if (!ok) return { error: name + ' takes a number' };
      if (name === 'stop_after_outputs' && !(Number.isInteger(value) && value <= 9007199254740991)) {
        return { error: name + ' takes a whole number from 0 to 9007199254740991' };
      }
      const most = { start_delay_seconds: 60, stop_after_seconds: 604800, interval_jitter_ms: 3600000, press_ms: 10000, press_jitter_ms: 10000 };
      if (name in most && value > most[name]) return { error: name + ' takes a number from 0 to ' + most[name] };
    }
    if (name === 'positions') {
      if (!Array.isArray(value) || !value.every((p) => Number.isInteger(p.x) && Number.isInteger(p.y))) {
        return { error: 'positions takes a list of points' };
      }
      const i = value.findIndex((p) => !this.monitors.some((m) =>
        p.x >= m.x && p.y >= m.y && p.x < m.x + m.width && p.y < m.y + m.height));
      if (i >= 0) return { error: 'Point ' + (i + 1) + ' (' + value[i].x + ', ' + value[i].y + ') is on no monitor.' };
    }
    this.options[name] = value;
    return { ok: true, value };
  }
  get_settings_problems() { return this.problems; }
  get_counter() { return { ...this.counter }; }
  get_pointer_position() { return { ...this.pointer }; }

  // ---- profiles, with the host's rules for names ----
  settingsText(state = this.state, options = this.options) { return JSON.stringify([state, options]); }
  profileName(raw) {
    if (typeof raw !== 'string') return { error: 'A profile\'s name must be text.' };
    const name = raw.replace(/^ +| +$/g, '');
    const length = [...name].length;
    if (!length) return { error: 'A profile needs a name.' };
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return { error: 'A profile\'s name cannot hold control characters such as tabs or line breaks.' };
    if (length > 40) return { error: 'A profile\'s name has at most 40 characters; this one has ' + length + '.' };
    return { name };
  }
  profileIndex(name) { return this.profiles.findIndex((p) => p.name.toLowerCase() === name.toLowerCase()); }
  unknownProfile(name) { return { error: 'No profile is named "' + name + '".' }; }
  list_profiles() {
    const now = this.settingsText();
    const active = this.profiles.find((p) => p.settings === now);
    return { profiles: this.profiles.map((p) => ({ name: p.name, armed: p.armed })), active: active ? active.name : null };
  }
  save_profile(raw) {
    const { name, error } = this.profileName(raw);
    if (error) return { error };
    const at = this.profileIndex(name);
    const settings = this.settingsText();
    if (at >= 0) this.profiles[at] = { ...this.profiles[at], name, settings };
    else if (this.profiles.length >= 50) return { error: 'There are 50 profiles already, the most kept. Delete one first.' };
    else this.profiles.push({ name, armed: false, settings });
    return { ok: true };
  }
  use_profile(raw) {
    const { name, error } = this.profileName(raw);
    if (error) return { error };
    const at = this.profileIndex(name);
    if (at < 0) return this.unknownProfile(name);
    if (this.outputOn) return { error: 'Output is on: switch it off before changing to the profile "' + this.profiles[at].name + '".' };
    const [state, options] = JSON.parse(this.profiles[at].settings);
    this.state = state;
    this.options = options;
    return { ok: true };
  }
  rename_profile(rawFrom, rawTo) {
    const from = this.profileName(rawFrom);
    if (from.error) return { error: from.error };
    const to = this.profileName(rawTo);
    if (to.error) return { error: to.error };
    const at = this.profileIndex(from.name);
    if (at < 0) return this.unknownProfile(from.name);
    const taken = this.profileIndex(to.name);
    if (taken >= 0 && taken !== at) return { error: 'A profile named "' + this.profiles[taken].name + '" exists already.' };
    this.profiles[at].name = to.name;
    return { ok: true };
  }
  delete_profile(raw) {
    const { name, error } = this.profileName(raw);
    if (error) return { error };
    const at = this.profileIndex(name);
    if (at < 0) return this.unknownProfile(name);
    this.profiles.splice(at, 1);
    return { ok: true };
  }
  set_profile_armed(raw, armed) {
    const { name, error } = this.profileName(raw);
    if (error) return { error };
    if (typeof armed !== 'boolean') return { error: 'Armed takes true or false.' };
    const at = this.profileIndex(name);
    if (at < 0) return this.unknownProfile(name);
    this.profiles[at].armed = armed;
    return { ok: true };
  }

  // ---- window commands ----
  start_resize() { return null; }
  do_resize() { return null; }
  end_resize() { return null; }
  minimize_window() { return null; }
  close_window() { return null; }
  toggle_maximize() {
    this.chrome.maximized = !this.chrome.maximized;
    return { maximized: this.chrome.maximized };
  }
  get_window_chrome() { return { ...this.chrome }; }
  set_theme() { return null; }
  set_unsaved_changes(unsaved) {
    this.unsaved = truth(unsaved);
    return { ok: true };
  }

  // ---- application commands ----
  get_app_settings() { return { launchAtStartup: this.launchAtStartup }; }
  set_launch_at_startup(enable) {
    this.launchAtStartup = truth(enable);
    return { ok: true, enabled: this.launchAtStartup };
  }
  check_for_update() { return this.update; }
  open_update_page() { return { ok: !!this.update }; }
}

// Runs in the page before its own scripts: builds window.orvelHost on top of
// the binding that reaches MockHost.handle, and a recording window.orvelDrag.
function pageSide({ commands, late }) {
  const host = {};
  for (const name of commands) {
    host[name] = (...args) => window.__orvelMockCall(name, JSON.parse(JSON.stringify(args)));
  }
  window.__dragStarts = [];
  window.orvelDrag = { start: (x, y) => { window.__dragStarts.push([x, y]); } };
  const announce = () => {
    window.orvelHost = host;
    window.dispatchEvent(new Event('orvel:host-ready'));
  };
  if (late) {
    window.__announceHost = announce;
  } else {
    window.orvelHost = host;
    document.addEventListener('DOMContentLoaded', () => window.dispatchEvent(new Event('orvel:host-ready')));
  }
}

async function attachMockHost(page, host, { late = false } = {}) {
  await page.exposeFunction('__orvelMockCall', (name, args) => host.handle(name, args));
  await page.addInitScript(pageSide, { commands: COMMANDS, late });
}

module.exports = { MockHost, attachMockHost, COMMANDS };
