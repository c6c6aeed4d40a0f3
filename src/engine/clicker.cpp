#include "engine/clicker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "log/log.h"
#include "thread/detached.h"

namespace vz {

namespace {

using Seconds = platform::Clock::Duration;

// The listener's poll and the holding worker's check.
constexpr double kPollSeconds = 0.01;
// Delays up to this long are one sleep; longer ones (infinity included) are
// slept in steps of at most kSleepStepSeconds, so a retired worker ends soon
// after its activation does instead of sleeping on for hours.
constexpr double kSingleSleepSeconds = 1.0;
constexpr double kSleepStepSeconds = 0.25;
// Delays from this long on (about 31 years) never end.
constexpr double kNeverSeconds = 1e9;

bool is_set(const KeyField& key) { return key.has_value() && !key->empty(); }

// "left_click" -> Left, ...; nullopt for anything else (a key name).
std::optional<platform::MouseButton> mouse_button_of(const std::string& action) {
  if (action == "left_click") return platform::MouseButton::Left;
  if (action == "right_click") return platform::MouseButton::Right;
  if (action == "middle_click") return platform::MouseButton::Middle;
  return std::nullopt;
}

}  // namespace

Clicker::Clicker(platform::InputFacility& input, platform::Clock& clock)
    : input_(input), clock_(clock) {
  for (Shared<KeyField>* key : {&toggle_key, &second_key, &turn_off_key, &turn_off_second_key}) {
    key->watch(&key_field_signal_);
  }
  for (Watched<bool>* flag :
       {&activated, &double_mode, &different_turn_off, &hold_mode, &running}) {
    flag->watch(&field_signal_);
  }
}

// ---------------------------------------------------------------------------
// Timing

double Clicker::get_interval() const {
  return interval_seconds(timing_value.load().value, timing_unit.load());
}

// ---------------------------------------------------------------------------
// Threads

std::thread::id Clicker::start_thread(std::function<void()> body) {
  std::shared_ptr<ThreadCount> count = threads_;
  {
    std::lock_guard lock(count->mutex);
    ++count->live;
  }
  try {
    return start_detached([count, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A thread body never lets a failure end the process.
        log::swallowed("clicker.thread", "running a listener or output thread");
      }
      {
        std::lock_guard lock(count->mutex);
        --count->live;
      }
      count->ended.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(count->mutex);
    --count->live;
    throw;
  }
}

bool Clicker::wait_threads_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threads_->mutex);
  return threads_->ended.wait_for(lock, timeout, [&] { return threads_->live == 0; });
}

// ---------------------------------------------------------------------------
// Trigger listener

void Clicker::FieldSignal::changed() {
  if (key_field_) owner_.note_key_set();
  owner_.signal_change();
}

void Clicker::note_key_set() {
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
  } catch (...) {
    log::swallowed("listener", "reading the keys as a key is set");
  }
  std::uint64_t old = key_settings_.load();
  while (!key_settings_.compare_exchange_weak(old, ((old >> 2) + 1) << 2 | held)) {
  }
}

void Clicker::signal_change() {
  {
    // Taken so that a waiter between its check and its wait cannot miss this.
    std::lock_guard lock(change_mutex_);
  }
  change_cv_.notify_all();
  input_.wake_key_waiters();
}

void Clicker::wait_for_change(const std::function<bool()>& keep_waiting) {
  std::unique_lock lock(change_mutex_);
  change_cv_.wait(lock, [&] { return !keep_waiting(); });
}

void Clicker::start_key_listener() {
  // Key events from now on count, however late the thread starts.
  const std::uint64_t from = input_.last_key_event();
  start_thread([this, from] { key_listener(from); });
}

bool Clicker::key_down(const std::string& key, std::uint64_t view) {
  return view == kNow ? input_.is_key_down(key) : input_.was_key_down(key, view);
}

bool Clicker::is_input_pressed() { return input_pressed_at(key_fields(), kNow); }
bool Clicker::is_turn_off_pressed() { return turn_off_pressed_at(key_fields(), kNow); }

Clicker::Combination Clicker::input_combination(const KeyFields& keys) const {
  return {keys[0], keys[1], double_mode.load()};
}

Clicker::Combination Clicker::turn_off_combination(const KeyFields& keys) const {
  // Each key falls back on the input's own when no separate one is set.
  const bool separate = different_turn_off.load();
  const KeyField& first = separate && is_set(keys[2]) ? keys[2] : keys[0];
  const KeyField& second = separate && is_set(keys[3]) ? keys[3] : keys[1];
  return {first, second, double_mode.load()};
}

bool Clicker::all_down(const Combination& keys, std::uint64_t view) {
  // First key first: the second is asked only when the first is down.
  if (!is_set(keys.first)) return false;
  if (keys.both && is_set(keys.second)) {
    return key_down(*keys.first, view) && key_down(*keys.second, view);
  }
  return key_down(*keys.first, view);
}

bool Clicker::any_down(const Combination& keys, std::uint64_t view) {
  return (is_set(keys.first) && key_down(*keys.first, view)) ||
         (keys.both && is_set(keys.second) && key_down(*keys.second, view));
}

bool Clicker::input_pressed_at(const KeyFields& keys, std::uint64_t view) {
  return all_down(input_combination(keys), view);
}

bool Clicker::turn_off_pressed_at(const KeyFields& keys, std::uint64_t view) {
  return all_down(turn_off_combination(keys), view);
}

Clicker::KeyFields Clicker::key_fields() const {
  return {toggle_key.load(), second_key.load(), turn_off_key.load(), turn_off_second_key.load()};
}

void Clicker::note_key_settings(ListenerState& state, std::uint64_t view) {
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
  } catch (...) {
    // An unknown key name: the pass that follows fails the same way and says so.
  }
}

void Clicker::listener_pass(ListenerState& state, std::uint64_t view) {
  note_key_settings(state, view);
  // The key fields as note_key_settings read them, once for the whole look:
  // a key stored meanwhile is judged by the next look, armed or not.
  try {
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
    if (hold_mode.load()) {
      const bool held_from_outside = held_from_outside_.load();
      // Neither on nor off until armed, unless held from outside.
      if (!held_from_outside && !state.input_armed) return;
      const bool pressed = held_from_outside || input_pressed_at(state.keys, view);
      if (pressed && !activated.load()) {
        set_activation(true);
      } else if (!pressed && activated.load()) {
        set_activation(false);
      }
    } else if (!activated.load()) {
      if (state.input_armed && input_pressed_at(state.keys, view)) {
        set_activation(true);
        state.waiting = Waiting::InputRelease;
      }
    } else if (state.turn_off_armed && turn_off_pressed_at(state.keys, view)) {
      set_activation(false);
      state.waiting = Waiting::TurnOffRelease;
    }
  } catch (...) {
    // A failing key query (an unknown key name) drops this pass, and a wait
    // for a release with it.
    state.waiting = Waiting::Nothing;
    log::swallowed("listener", "reading the hotkeys");
  }
}

void Clicker::key_listener(std::uint64_t from) {
  ListenerState state;
  // The keys the listener starts with count as armed: they were not just set.
  state.key_settings = key_settings_.load();
  state.keys = key_fields();
  const auto keep_on = [&] { return running.load() || state.waiting != Waiting::Nothing; };

  if (!input_.has_key_events()) {
    const Seconds poll(kPollSeconds);
    while (keep_on()) {
      listener_pass(state, kNow);
      clock_.sleep_for(poll);
    }
    return;
  }

  // Every key event in turn, with the keys as they were just after it. A
  // wake-up without one (a field changed) looks at the keys as they were
  // after the last event, not as they are: a press under way is still to be
  // looked at as an event of its own.
  std::uint64_t done = from;
  listener_pass(state, done);
  while (keep_on()) {
    const std::uint64_t latest =
        input_.wait_for_key_event(done, Seconds(std::numeric_limits<double>::infinity()));
    if (latest == done) {
      listener_pass(state, done);
      continue;
    }
    for (std::uint64_t event = done + 1; event <= latest && keep_on(); ++event) {
      listener_pass(state, event);
    }
    done = latest;
  }
}

// ---------------------------------------------------------------------------
// Activation and output workers

void Clicker::set_activation(bool state) {
  if (!state) held_from_outside_.store(false);
  activated.store(state);
  std::uint64_t generation;
  {
    std::lock_guard lock(_generation_lock);
    generation = _generation.fetch_add(1) + 1;
  }
  signal_change();  // a holding worker of an older generation lets go at once
  if (activated.load()) {
    action_thread.store(start_thread([this, generation] { perform_action(generation); }));
  }
  if (ClickerEvents* events = events_.load()) events->activation_changed(state);
}

bool Clicker::switch_output(OutputSwitch request) {
  std::lock_guard lock(switch_mutex_);
  const bool on = activated.load();
  const bool want = request == OutputSwitch::Toggle ? !on : request == OutputSwitch::On;
  if (want) {
    // Held before switching on: the listener, woken by the switch, then
    // finds the combination held and leaves the output on.
    if (hold_mode.load()) held_from_outside_.store(true);
    if (!on) set_activation(true);
  } else if (on) {
    set_activation(false);
  } else {
    held_from_outside_.store(false);
  }
  return activated.load();
}

bool Clicker::still_current(std::uint64_t generation) const {
  return activated.load() && running.load() && generation == _generation.load();
}

void Clicker::send_output(const std::string& action) {
  if (auto button = mouse_button_of(action)) {
    if (input_.has_mouse()) input_.click(*button);
    return;
  }
  input_.tap_key(action);
}

void Clicker::sleep_while_current(double seconds, std::uint64_t generation) {
  if (!(seconds > 0)) return;
  if (seconds <= kSingleSleepSeconds) {
    clock_.sleep_for(Seconds(seconds));
    return;
  }
  if (!(seconds < kNeverSeconds)) {
    // Infinite, or so long that it never ends in practice.
    while (still_current(generation)) clock_.sleep_for(Seconds(kSleepStepSeconds));
    return;
  }
  using Ticks = std::chrono::steady_clock::duration;
  const platform::Clock::TimePoint deadline =
      clock_.now() + std::chrono::round<Ticks>(Seconds(seconds));
  for (;;) {
    const Ticks remaining = deadline - clock_.now();
    if (remaining <= Ticks::zero() || !still_current(generation)) return;
    clock_.sleep_for(std::min(Seconds(remaining), Seconds(kSleepStepSeconds)));
  }
}

void Clicker::perform_action(std::uint64_t generation) {
  if (timing_unit.load() == kHoldUnit) {
    hold_output(generation);
    return;
  }
  while (still_current(generation)) {
    const KeyField action = output_action.load();
    if (is_set(action)) {
      try {
        send_output(*action);
      } catch (...) {
        set_activation(false);
        if (ClickerEvents* events = events_.load()) events->output_failed();
        return;
      }
    }
    sleep_while_current(get_interval(), generation);
  }
}

void Clicker::hold_output(std::uint64_t generation) {
  const KeyField action = output_action.load();
  if (!is_set(action)) return;
  const std::optional<platform::MouseButton> button = mouse_button_of(*action);
  if (button && !input_.has_mouse()) return;

  // Counted as held before the press, and only while the program runs: the
  // exit path either sees the count or this worker sees `running` false and
  // presses nothing, so no press can slip past the exit's wait.
  {
    std::lock_guard lock(held_mutex_);
    if (!running.load()) return;
    ++held_count_;
  }
  auto release_count = [this] {
    {
      std::lock_guard lock(held_mutex_);
      --held_count_;
    }
    held_cv_.notify_all();
  };

  // Noted before the press: a process killed while holding leaves the record,
  // and the next start releases what it names.
  HeldOutputRecord* const record = held_record_.load();
  if (record != nullptr) record->write(*action);
  try {
    if (button) {
      input_.press_button(*button);
    } else {
      input_.press_key(*action);
    }
  } catch (...) {
    if (record != nullptr) record->remove();
    release_count();
    set_activation(false);
    if (ClickerEvents* events = events_.load()) events->output_failed();
    return;
  }

  // Held until the activation ends: every store to `activated` or `running`
  // and every new activation wakes this wait.
  wait_for_change([&] { return still_current(generation); });

  try {
    if (button) {
      input_.release_button(*button);
    } else {
      input_.release_key(*action);
    }
  } catch (...) {
    // Nothing more can be done about a failed release than to say so.
    log::swallowed("clicker.hold", "releasing the held output");
  }
  if (record != nullptr) record->remove();
  release_count();
}

// ---------------------------------------------------------------------------
// Ending

void Clicker::stop() { running.store(false); }

bool Clicker::wait_output_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(held_mutex_);
  return held_cv_.wait_for(lock, timeout, [&] { return held_count_ == 0; });
}

}  // namespace vz
