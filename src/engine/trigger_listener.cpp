#include "engine/trigger_listener.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "engine/key_fields.h"
#include "log/log.h"

namespace vz {

namespace {

using Seconds = platform::Clock::Duration;

// The listener's poll where the input facility reports no key events.
constexpr double kPollSeconds = 0.01;

}  // namespace

TriggerListener::TriggerListener(ClickerFields& fields, platform::InputFacility& input,
                                 platform::Clock& clock, ClickerThreads& threads,
                                 Activation& activation)
    : fields_(fields), input_(input), clock_(clock), threads_(threads), activation_(activation) {
  for (const KeyFieldRow* row : kKeyFields) row->of(fields).watch(&key_field_signal_);
  for (Watched<bool>* flag : {&fields.activated, &fields.double_mode, &fields.different_turn_off,
                              &fields.hold_mode, &fields.running, &fields.keep_hotkeys}) {
    flag->watch(&field_signal_);
  }
}

bool TriggerListener::input_pressed_now() { return input_pressed_at(key_fields(), kNow); }

bool TriggerListener::turn_off_pressed_now() { return turn_off_pressed_at(key_fields(), kNow); }

// ---------------------------------------------------------------------------
// Key fields and when they were set

void TriggerListener::FieldSignal::changed() {
  if (key_field_) owner_.note_key_set();
  owner_.threads_.signal_change();
}

void TriggerListener::note_key_set() {
  // Whether each combination is down as the key is set: the page sets a key
  // while it is held, and a held combination is armed only once it is up, in
  // a view of the keys from this moment on (the listener may still be going
  // through older key events).
  key_set_event_.store(input_.last_key_event());
  std::uint64_t held = 0;
  try {
    const KeyFields keys = key_fields();
    if (any_down(input_combination(keys), kNow)) held |= kInputHeld;
    if (any_down(turn_off_combination(keys), kNow)) held |= kTurnOffHeld;
  } catch (const platform::InputError&) {
    log::swallowed("listener", "reading the keys as a key is set");
  }
  std::uint64_t old = key_settings_.load();
  while (!key_settings_.compare_exchange_weak(old, ((old >> 2) + 1) << 2 | held)) {
  }
}

// ---------------------------------------------------------------------------
// Pausing the hotkeys while the page listens for a key

void TriggerListener::pause_hotkeys() {
  const auto until =
      clock_.now() + std::chrono::duration_cast<platform::Clock::TimePoint::duration>(kPauseLimit);
  paused_until_.store(until.time_since_epoch().count());
  threads_.signal_change();  // the listener lets kept hotkeys through at once
}

void TriggerListener::resume_hotkeys() {
  paused_until_.store(0);
  threads_.signal_change();
}

bool TriggerListener::hotkeys_paused() {
  const auto until = paused_until_.load();
  return until != 0 && clock_.now().time_since_epoch().count() < until;
}

platform::Clock::Duration TriggerListener::until_pause_ends() {
  const auto until = paused_until_.load();
  if (until == 0) return platform::Clock::Duration(std::numeric_limits<double>::infinity());
  const platform::Clock::TimePoint end{platform::Clock::TimePoint::duration(until)};
  // A pause that has run out: one more look, right away.
  return std::max(platform::Clock::Duration(0), platform::Clock::Duration(end - clock_.now()));
}

// ---------------------------------------------------------------------------
// Keeping the hotkeys from other programs

std::vector<platform::KeyCombination> TriggerListener::hotkeys_to_keep(const KeyFields& keys) {
  std::vector<platform::KeyCombination> wanted;
  if (!fields_.keep_hotkeys.load() || !fields_.running.load() || hotkeys_paused()) return wanted;
  auto add = [&](const Combination& combination) {
    if (!names_key(combination.first)) return;
    platform::KeyCombination keep{*combination.first, {}};
    if (combination.both && names_key(combination.second)) keep.second = *combination.second;
    if (std::find(wanted.begin(), wanted.end(), keep) == wanted.end()) wanted.push_back(keep);
  };
  add(input_combination(keys));
  if (!fields_.hold_mode.load()) add(turn_off_combination(keys));
  return wanted;
}

void TriggerListener::keep_hotkeys_now(State& state, std::vector<platform::KeyCombination> wanted) {
  if (wanted == state.kept) return;
  platform::KeepResult result = platform::KeepResult::Kept;
  try {
    result = input_.keep_keys(wanted);
  } catch (const platform::InputError&) {
    // An unknown key name: the hotkey itself fails the same way and says so.
    log::swallowed("listener", "keeping the hotkeys from other programs");
    result = platform::KeepResult::Unsupported;
  }
  if (result != platform::KeepResult::Kept && result != kept_result_.load()) {
    log::warn("listener", result == platform::KeepResult::Taken
                              ? "another program keeps the hotkey already: it reaches the "
                                "focused program too"
                              : "this hotkey cannot be kept from other programs (a modifier "
                                "alone, or two keys of which not exactly one is a modifier)");
  }
  kept_result_.store(result);
  state.kept = std::move(wanted);
}

void TriggerListener::start() {
  // Key events from now on count, however late the thread starts.
  const std::uint64_t from = input_.last_key_event();
  const std::uint64_t generation = ++generation_;
  threads_.start([this, from, generation] { run_as(from, generation); });
}

void TriggerListener::stop() {
  ++generation_;
  threads_.signal_change();  // a waiting listener wakes and sees it
}

void TriggerListener::run(std::uint64_t from) { run_as(from, generation_.load()); }

bool TriggerListener::key_down(const std::string& key, std::uint64_t view) {
  return view == kNow ? input_.is_key_down(key) : input_.was_key_down(key, view);
}

TriggerListener::Combination TriggerListener::input_combination(const KeyFields& keys) const {
  return {keys[0], keys[1], fields_.double_mode.load()};
}

TriggerListener::Combination TriggerListener::turn_off_combination(const KeyFields& keys) const {
  // Each key falls back on the input's own when no separate one is set.
  const bool separate = fields_.different_turn_off.load();
  const KeyField& first = separate && names_key(keys[2]) ? keys[2] : keys[0];
  const KeyField& second = separate && names_key(keys[3]) ? keys[3] : keys[1];
  return {first, second, fields_.double_mode.load()};
}

bool TriggerListener::all_down(const Combination& keys, std::uint64_t view) {
  // First key first: the second is asked only when the first is down.
  if (!names_key(keys.first)) return false;
  if (keys.both && names_key(keys.second)) {
    return key_down(*keys.first, view) && key_down(*keys.second, view);
  }
  return key_down(*keys.first, view);
}

bool TriggerListener::any_down(const Combination& keys, std::uint64_t view) {
  return (names_key(keys.first) && key_down(*keys.first, view)) ||
         (keys.both && names_key(keys.second) && key_down(*keys.second, view));
}

bool TriggerListener::input_pressed_at(const KeyFields& keys, std::uint64_t view) {
  return all_down(input_combination(keys), view);
}

bool TriggerListener::turn_off_pressed_at(const KeyFields& keys, std::uint64_t view) {
  return all_down(turn_off_combination(keys), view);
}

TriggerListener::KeyFields TriggerListener::key_fields() const {
  KeyFields keys;
  for (std::size_t i = 0; i < kKeyFields.size(); ++i) keys[i] = kKeyFields[i]->of(fields_).load();
  return keys;
}

void TriggerListener::note_key_settings(State& state, std::uint64_t view) {
  const std::uint64_t settings = key_settings_.load();
  KeyFields keys = key_fields();
  if (settings != state.key_settings) {
    state.key_settings = settings;
    state.armed_from = key_set_event_.load();
    state.input_armed = (settings & kInputHeld) == 0;
    state.turn_off_armed = (settings & kTurnOffHeld) == 0;
  } else if (keys != state.keys) {
    // Stored, but not yet counted (the count follows the store): disarmed,
    // and armed by no view of the keys until the count has landed.
    state.input_armed = false;
    state.turn_off_armed = false;
    state.armed_from = kNow;
  }
  state.keys = std::move(keys);
  // A view from before the key was set says nothing of whether it is up now.
  if (view < state.armed_from) return;
  try {
    if (!state.input_armed) state.input_armed = !any_down(input_combination(state.keys), view);
    if (!state.turn_off_armed) {
      state.turn_off_armed = !any_down(turn_off_combination(state.keys), view);
    }
  } catch (const platform::InputError&) {
    // An unknown key name: the pass that follows fails the same way and says so.
  }
}

void TriggerListener::pass(State& state, std::uint64_t view) {
  note_key_settings(state, view);
  // The key fields as note_key_settings read them, once for the whole look:
  // a key stored meanwhile is judged by the next look, armed or not.
  try {
    // The output switched itself off: nothing more until the input
    // combination is up, so one still held (hold-to-run) does not start it
    // again at once.
    if (const std::uint64_t stops = activation_.self_stops(); stops != state.self_stops) {
      state.self_stops = stops;
      state.waiting = Waiting::InputRelease;
    }
    // After switching on or off, nothing more until that combination is up.
    // The look that sees it up goes on to the rules below: a field changed
    // meanwhile (hold mode switched on, say) may have woken the listener only
    // for this look, and must not wait for the next key event.
    if (state.waiting == Waiting::InputRelease) {
      if (input_pressed_at(state.keys, view)) return;
      state.waiting = Waiting::Nothing;
    }
    if (state.waiting == Waiting::TurnOffRelease) {
      if (turn_off_pressed_at(state.keys, view)) return;
      state.waiting = Waiting::Nothing;
    }
    if (hotkeys_paused()) {
      // The page is choosing a key: a combination down now is not a hotkey
      // press, and counts again only once it has been up.
      if (any_down(input_combination(state.keys), view)) state.input_armed = false;
      if (any_down(turn_off_combination(state.keys), view)) state.turn_off_armed = false;
      // Output held to run never outlasts its combination (or the hold from
      // outside), paused or not.
      if (fields_.hold_mode.load()) {
        activation_.follow_hold(true, state.input_armed,
                                [&] { return input_pressed_at(state.keys, view); });
      }
      return;
    }
    if (fields_.hold_mode.load()) {
      activation_.follow_hold(false, state.input_armed,
                              [&] { return input_pressed_at(state.keys, view); });
    } else if (!fields_.activated.load()) {
      if (state.input_armed && input_pressed_at(state.keys, view)) {
        activation_.set(true);
        state.waiting = Waiting::InputRelease;
      }
    } else if (state.turn_off_armed && turn_off_pressed_at(state.keys, view)) {
      activation_.set(false);
      state.waiting = Waiting::TurnOffRelease;
    }
  } catch (const platform::InputError&) {
    // A failing key query (an unknown key name) drops this pass, and a wait
    // for a release with it.
    state.waiting = Waiting::Nothing;
    log::swallowed("listener", "reading the hotkeys");
  }
}

void TriggerListener::run_as(std::uint64_t from, std::uint64_t generation) {
  State state;
  // The keys the listener starts with count as armed: they were not just set.
  state.key_settings = key_settings_.load();
  state.keys = key_fields();
  state.self_stops = activation_.self_stops();
  const auto keep_on = [&] {
    return (fields_.running.load() && generation_.load() == generation) ||
           state.waiting != Waiting::Nothing;
  };

  // Kept hotkeys follow the fields after every look; none are kept once the
  // listener ends.
  const auto keep = [&] { keep_hotkeys_now(state, hotkeys_to_keep(state.keys)); };

  if (!input_.has_key_events()) {
    const Seconds poll(kPollSeconds);
    while (keep_on()) {
      pass(state, kNow);
      keep();
      clock_.sleep_for(poll);
    }
    keep_hotkeys_now(state, {});
    return;
  }

  // Every key event in turn, with the keys as they were just after it. A
  // wake-up without one (a field changed) looks at the keys as they were
  // after the last event, not as they are: a press under way is still to be
  // looked at as an event of its own. Asleep while nothing happens; during a
  // pause of the hotkeys, also woken as it runs out, to keep them again.
  std::uint64_t done = from;
  pass(state, done);
  keep();
  while (keep_on()) {
    const std::uint64_t latest = input_.wait_for_key_event(done, until_pause_ends());
    if (latest == done) {
      pass(state, done);
    } else {
      for (std::uint64_t event = done + 1; event <= latest && keep_on(); ++event) {
        pass(state, event);
      }
      done = latest;
    }
    keep();
  }
  keep_hotkeys_now(state, {});
}

}  // namespace vz
