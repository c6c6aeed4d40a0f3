#include "engine/clicker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/keys.h"
#include "engine/limits.h"
#include "engine/timing.h"
#include "log/log.h"
#include "thread/detached.h"

namespace vz {

namespace {

using Seconds = platform::Clock::Duration;

// The listener's poll and the holding worker's check.
constexpr double kPollSeconds = 0.01;
// The interval for "hold" and unknown units.
constexpr double kNoUnitIntervalSeconds = 0.1;
// Delays up to this long are one sleep; longer ones (infinity included) are
// slept in steps of at most kSleepStepSeconds, so a retired worker ends soon
// after its activation does instead of sleeping on for hours.
constexpr double kSingleSleepSeconds = 1.0;
constexpr double kSleepStepSeconds = 0.25;
// A press is held in steps of at most this long, so that one whose
// activation has ended (or a program that is ending) lets go soon.
constexpr double kPressStepSeconds = 0.05;
// How often a watch that has only a time limit to keep looks whether its
// activation is still on (so a retired watch ends soon after it).
constexpr double kWatchStepSeconds = 0.25;
// How often a holding worker looks whether its output would land on the
// program's own window.
constexpr std::chrono::milliseconds kHeldOutputLook{50};

bool is_set(const KeyField& key) { return key.has_value() && !key->empty(); }

}  // namespace

Clicker::Clicker(platform::InputFacility& input, platform::Clock& clock)
    : input_(input), clock_(clock) {
  for (Shared<KeyField>* key : {&toggle_key, &second_key, &turn_off_key, &turn_off_second_key}) {
    key->watch(&key_field_signal_);
  }
  for (Watched<bool>* flag :
       {&activated, &double_mode, &different_turn_off, &hold_mode, &running, &keep_hotkeys}) {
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
      // The thread's entry: nothing may escape it.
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
  } catch (const std::system_error&) {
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
  } catch (const platform::InputError&) {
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

void Clicker::wait_for_change_for(const std::function<bool()>& keep_waiting,
                                  std::chrono::milliseconds limit) {
  std::unique_lock lock(change_mutex_);
  change_cv_.wait_for(lock, limit, [&] { return !keep_waiting(); });
}

// ---------------------------------------------------------------------------
// Pausing the hotkeys while the page listens for a key

void Clicker::pause_hotkeys() {
  const auto until =
      clock_.now() +
      std::chrono::duration_cast<platform::Clock::TimePoint::duration>(kHotkeyPauseLimit);
  paused_until_.store(until.time_since_epoch().count());
  signal_change();  // the listener lets kept hotkeys through at once
}

void Clicker::resume_hotkeys() {
  paused_until_.store(0);
  signal_change();
}

bool Clicker::hotkeys_paused() {
  const auto until = paused_until_.load();
  return until != 0 && clock_.now().time_since_epoch().count() < until;
}

platform::Clock::Duration Clicker::until_pause_ends() {
  const auto until = paused_until_.load();
  if (until == 0) return platform::Clock::Duration(std::numeric_limits<double>::infinity());
  const platform::Clock::TimePoint end{platform::Clock::TimePoint::duration(until)};
  // A pause that has run out: one more look, right away.
  return std::max(platform::Clock::Duration(0), platform::Clock::Duration(end - clock_.now()));
}

// ---------------------------------------------------------------------------
// Keeping the hotkeys from other programs

std::vector<platform::KeyCombination> Clicker::hotkeys_to_keep(const KeyFields& keys) {
  std::vector<platform::KeyCombination> wanted;
  if (!keep_hotkeys.load() || !running.load() || hotkeys_paused()) return wanted;
  auto add = [&](const Combination& combination) {
    if (!is_set(combination.first)) return;
    platform::KeyCombination keep{*combination.first, {}};
    if (combination.both && is_set(combination.second)) keep.second = *combination.second;
    if (std::find(wanted.begin(), wanted.end(), keep) == wanted.end()) wanted.push_back(keep);
  };
  add(input_combination(keys));
  if (!hold_mode.load()) add(turn_off_combination(keys));
  return wanted;
}

void Clicker::keep_hotkeys_now(ListenerState& state, std::vector<platform::KeyCombination> wanted) {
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

void Clicker::start_key_listener() {
  // Key events from now on count, however late the thread starts.
  const std::uint64_t from = input_.last_key_event();
  start_thread([this, from] { key_listener(from); });
}

bool Clicker::key_down(const std::string& key, std::uint64_t view) {
  return view == kNow ? input_.is_key_down(key) : input_.was_key_down(key, view);
}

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
  } catch (const platform::InputError&) {
    // An unknown key name: the pass that follows fails the same way and says so.
  }
}

void Clicker::listener_pass(ListenerState& state, std::uint64_t view) {
  note_key_settings(state, view);
  // The key fields as note_key_settings read them, once for the whole look:
  // a key stored meanwhile is judged by the next look, armed or not.
  try {
    // The output switched itself off: nothing more until the input
    // combination is up, so one still held (hold-to-run) does not start it
    // again at once.
    if (const std::uint64_t stops = self_stops_.load(); stops != state.self_stops) {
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
      if (hold_mode.load()) {
        std::lock_guard outside(switch_mutex_);
        if (activated.load() && !held_from_outside_.load() && !input_pressed_at(state.keys, view)) {
          set_activation(false);
        }
      }
      return;
    }
    if (hold_mode.load()) {
      // Decided under the lock of requests from outside, so that a hold from
      // outside that comes meanwhile is never switched off by this look.
      std::lock_guard outside(switch_mutex_);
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
  } catch (const platform::InputError&) {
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
  state.self_stops = self_stops_.load();
  const auto keep_on = [&] { return running.load() || state.waiting != Waiting::Nothing; };

  // Kept hotkeys follow the fields after every look; none are kept once the
  // listener ends.
  const auto keep = [&] { keep_hotkeys_now(state, hotkeys_to_keep(state.keys)); };

  if (!input_.has_key_events()) {
    const Seconds poll(kPollSeconds);
    while (keep_on()) {
      listener_pass(state, kNow);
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
  listener_pass(state, done);
  keep();
  while (keep_on()) {
    const std::uint64_t latest = input_.wait_for_key_event(done, until_pause_ends());
    if (latest == done) {
      listener_pass(state, done);
    } else {
      for (std::uint64_t event = done + 1; event <= latest && keep_on(); ++event) {
        listener_pass(state, event);
      }
      done = latest;
    }
    keep();
  }
  keep_hotkeys_now(state, {});
}

// ---------------------------------------------------------------------------
// Activation and output workers

void Clicker::set_activation(bool state) { switch_output(state, std::nullopt); }

Clicker::Limits Clicker::read_limits() const {
  Limits limits;
  limits.hold = timing_unit.load() == kHoldUnit;
  limits.outputs = stop_after_outputs.load();
  // What the settings refuse counts as no limit here, so that no value stored
  // another way can make a deadline beyond the clock's range.
  const double seconds = stop_after_seconds.load();
  if (seconds > 0 && seconds < kNeverSeconds) limits.seconds = seconds;
  const double delay = start_delay_seconds.load();
  if (delay > 0 && delay < kNeverSeconds) limits.delay = delay;
  limits.corner = corner_stop.load();
  return limits;
}

bool Clicker::switch_output(bool state, std::optional<std::uint64_t> only) {
  std::uint64_t generation;
  {
    std::unique_lock lock(generation_lock_, std::defer_lock);
    if (only) {
      // Checked and switched in one step: a newer activation is never
      // switched off in its stead.
      lock.lock();
      if (generation_.load() != *only || !activated.load()) return false;
      self_stops_.fetch_add(1);
      if (!state) held_from_outside_.store(false);
      activated.store(state);
    } else {
      // Off ends a hold from outside first: the listener never sees the
      // output off while the combination still counts as held.
      if (!state) held_from_outside_.store(false);
      activated.store(state);
      lock.lock();
    }
    generation = generation_.fetch_add(1) + 1;
  }
  if (!state && ended_generation_.load() == 0) {  // the counter keeps the seconds it ran
    ended_at_.store(clock_.now().time_since_epoch().count());
    ended_generation_.store(generation - 1);
  }
  signal_change();  // a holding worker of an older generation lets go at once
  if (activated.load()) {
    const Limits limits = read_limits();
    const platform::Clock::TimePoint started = clock_.now();
    outputs_sent_.store(0);
    ended_generation_.store(0);
    run_.store(Run{generation, started, limits});
    start_thread([this, generation, limits] { perform_action(generation, limits); });
    if (limits.seconds > 0 || limits.corner) {
      start_thread(
          [this, generation, limits, started] { watch_activation(generation, limits, started); });
    }
  }
  // A pause over the window ends with the output; a worker that has not yet
  // seen its activation end reports nothing more.
  if (!state) paused_over_self_.store(false);
  if (ClickerEvents* events = events_.load()) events->activation_changed(state);
  return true;
}

bool Clicker::lands_on_self(bool click) {
  OwnWindow* window = own_window_.load();
  if (window == nullptr) return false;
  return click ? window->pointer_over() : window->has_focus();
}

void Clicker::note_paused_over_self(bool paused, std::uint64_t generation) {
  if (paused_over_self_.load() == paused || !still_current(generation)) return;
  if (paused_over_self_.exchange(paused) == paused) return;
  if (ClickerEvents* events = events_.load()) events->output_paused(paused);
}

void Clicker::stop_by_itself(std::uint64_t generation, const std::string& reason) {
  if (!switch_output(false, generation)) return;
  if (ClickerEvents* events = events_.load()) events->stopped_by_itself(reason);
}

Clicker::Counter Clicker::counter() {
  const Run run = run_.load();
  Counter counter;
  if (run.generation == 0) return counter;
  counter.on = activated.load() && run.generation == generation_.load();
  counter.outputs = outputs_sent_.load();
  counter.output_limit = run.limits.outputs != 0 && !run.limits.hold;
  counter.time_limit = run.limits.seconds > 0;
  if (counter.output_limit) {
    counter.outputs_left =
        counter.outputs < run.limits.outputs ? run.limits.outputs - counter.outputs : 0;
  }
  if (!counter.on) {
    if (ended_generation_.load() == run.generation) {
      const platform::Clock::TimePoint ended{
          platform::Clock::TimePoint::duration(ended_at_.load())};
      counter.seconds_on = std::max(
          0.0, std::chrono::duration<double>(ended - run.started).count() - run.limits.delay);
    }
    return counter;
  }
  const double elapsed = std::chrono::duration<double>(clock_.now() - run.started).count();
  counter.delay_left = std::max(0.0, run.limits.delay - elapsed);
  counter.seconds_on = std::max(0.0, elapsed - run.limits.delay);
  if (counter.time_limit)
    counter.seconds_left = std::max(0.0, run.limits.seconds - counter.seconds_on);
  return counter;
}

bool Clicker::pointer_in_corner() {
  // Where the pointer cannot be read the corner stop never fires; the watch
  // said so as it started.
  if (!input_.can_place_pointer()) return false;
  try {
    return in_monitor_corner(input_.pointer_position(), input_.monitors());
  } catch (const platform::InputError&) {
    log::swallowed("clicker.corner", "reading the pointer and the monitors");
    return false;
  }
}

void Clicker::watch_activation(std::uint64_t generation, const Limits& limits,
                               platform::Clock::TimePoint started) {
  using Ticks = std::chrono::steady_clock::duration;
  // The time limit counts from the first output, after the delay.
  const platform::Clock::TimePoint deadline =
      started + std::chrono::round<Ticks>(Seconds(limits.delay + limits.seconds));
  const Ticks corner_rest = std::chrono::round<Ticks>(Seconds(kCornerRestSeconds));
  if (limits.corner && !input_.can_place_pointer()) {
    log::warn("clicker.corner", "the pointer cannot be read here: the corner stop is off");
  }
  // Since when the pointer rests in a corner (a flag beside the time point:
  // an optional one draws a false "maybe uninitialised" from some compilers).
  bool in_corner = false;
  platform::Clock::TimePoint cornered{};
  while (still_current(generation)) {
    const platform::Clock::TimePoint now = clock_.now();
    if (limits.seconds > 0 && now >= deadline) {
      stop_by_itself(generation, stopped_after_seconds(limits.seconds));
      return;
    }
    if (limits.corner) {
      if (!pointer_in_corner()) {
        in_corner = false;
      } else if (!in_corner) {
        in_corner = true;
        cornered = now;
      } else if (now - cornered >= corner_rest) {
        stop_by_itself(generation, kStoppedInCorner);
        return;
      }
    }
    Seconds step(limits.corner ? kCornerPollSeconds : kWatchStepSeconds);
    if (limits.seconds > 0) step = std::min(step, Seconds(deadline - now));
    clock_.sleep_for(step);
  }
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
  return activated.load() && running.load() && generation == generation_.load();
}

bool Clicker::can_place_pointer() const { return input_.can_place_pointer(); }

std::optional<platform::ScreenPoint> Clicker::pointer_position() {
  if (!input_.can_place_pointer()) return std::nullopt;
  return input_.pointer_position();
}

std::optional<std::string> Clicker::check_positions(
    const std::vector<platform::ScreenPoint>& points) {
  if (points.empty() || !input_.can_place_pointer()) return std::nullopt;
  return check_points(points, input_.monitors());
}

void Clicker::seed_random(std::uint64_t seed) {
  std::lock_guard lock(random_mutex_);
  random_.seed(seed);
}

double Clicker::random_offset_pause(double interval) {
  const double jitter = interval_jitter_ms.load();
  if (!(jitter > 0)) return interval;  // no draw: today's cadence exactly
  std::lock_guard lock(random_mutex_);
  return pause_seconds(interval, jitter, random_);
}

double Clicker::random_press_length() {
  const double length = press_ms.load(), jitter = press_jitter_ms.load();
  if (!(jitter > 0)) return press_seconds(length, 0, random_);  // no draw
  std::lock_guard lock(random_mutex_);
  return press_seconds(length, jitter, random_);
}

double Clicker::double_click_seconds() {
  const std::optional<std::chrono::milliseconds> time = input_.double_click_time();
  if (!time || time->count() <= 0) return kDefaultDoubleClickSeconds;
  return std::chrono::duration<double>(*time).count();
}

std::optional<platform::ScreenPoint> Clicker::take_point(std::size_t& next_point) {
  const std::vector<platform::ScreenPoint> points = positions.load();
  if (points.empty() || !input_.can_place_pointer()) return std::nullopt;
  const platform::ScreenPoint point = points[next_point % points.size()];
  ++next_point;
  // A monitor may have gone since the point was stored.
  if (!on_a_monitor(point, input_.monitors())) {
    throw platform::InputError("the point " + point_text(point) + " is on no monitor now");
  }
  return point;
}

void Clicker::press_once(const std::string& action, std::optional<platform::MouseButton> button,
                         double seconds, std::uint64_t generation) {
  if (!(seconds > 0)) {
    if (button) {
      input_.click(*button);
    } else {
      input_.tap_key(action);
    }
    return;
  }
  // Counted as held while down, like a held output, so that the exit path
  // waits for the release; a program already ending presses nothing.
  {
    std::lock_guard lock(held_mutex_);
    if (!running.load()) return;
    ++held_count_;
  }
  struct Uncount {
    Clicker& self;
    ~Uncount() {
      {
        std::lock_guard lock(self.held_mutex_);
        --self.held_count_;
      }
      self.held_cv_.notify_all();
    }
  } uncount{*this};
  if (button) {
    input_.press_button(*button);
  } else {
    input_.press_key(action);
  }
  // Released even when the activation ends early (the wait never throws): a
  // button is never left down.
  sleep_while_current(seconds, generation, kPressStepSeconds, kPressStepSeconds);
  if (button) {
    input_.release_button(*button);
  } else {
    input_.release_key(action);
  }
}

bool Clicker::send_output(const std::string& action, std::uint64_t generation,
                          std::size_t& next_point) {
  const std::optional<platform::MouseButton> button = mouse_button_of(action);
  if (button && !input_.has_mouse()) return false;
  std::lock_guard output(output_mutex_);
  if (!button) {
    // Keys go where the focus is: points and click counts are for the mouse.
    // None goes to the program's own window, and one held back is not sent.
    const bool on_self = lands_on_self(false);
    note_paused_over_self(on_self, generation);
    if (on_self) return false;
    press_once(action, std::nullopt, random_press_length(), generation);
    return true;
  }
  const std::optional<platform::ScreenPoint> point = take_point(next_point);
  std::optional<platform::ScreenPoint> back;
  if (point) {
    if (return_pointer.load()) back = input_.pointer_position();
    input_.move_pointer(*point);
  }
  // No click on the program's own window: asked where the click would land,
  // after the move to a point.
  const bool on_self = lands_on_self(true);
  note_paused_over_self(on_self, generation);
  if (on_self) {
    if (back) input_.move_pointer(*back);
    return false;
  }
  try {
    const std::uint64_t clicks = clicks_in_range(clicks_per_output.load());
    const ClickSpacing spacing =
        clicks > 1 ? click_spacing(clicks, double_click_seconds()) : ClickSpacing{};
    for (std::uint64_t i = 0; i < clicks; ++i) {
      if (i > 0) {
        if (!still_current(generation)) break;
        clock_.sleep_for(Seconds(spacing.gap));
      }
      double length = random_press_length();
      if (clicks > 1) length = std::min(length, spacing.longest_press);
      press_once(action, button, length, generation);
    }
  } catch (const platform::InputError&) {
    if (back) {
      try {
        input_.move_pointer(*back);
      } catch (const platform::InputError&) {
        log::swallowed("clicker.pointer", "moving the pointer back after a failed click");
      }
    }
    throw;
  }
  if (back) input_.move_pointer(*back);
  return true;
}

void Clicker::sleep_while_current(double seconds, std::uint64_t generation, double single,
                                  double step) {
  if (!(seconds > 0)) return;
  if (seconds <= single) {
    clock_.sleep_for(Seconds(seconds));
    return;
  }
  if (!(seconds < kNeverSeconds)) {
    // Infinite, or so long that it never ends in practice.
    while (still_current(generation)) clock_.sleep_for(Seconds(step));
    return;
  }
  using Ticks = std::chrono::steady_clock::duration;
  const platform::Clock::TimePoint deadline =
      clock_.now() + std::chrono::round<Ticks>(Seconds(seconds));
  for (;;) {
    const Ticks remaining = deadline - clock_.now();
    if (remaining <= Ticks::zero() || !still_current(generation)) return;
    clock_.sleep_for(std::min(Seconds(remaining), Seconds(step)));
  }
}

void Clicker::perform_action(std::uint64_t generation, const Limits& limits) {
  if (limits.hold) {
    hold_output(generation, limits);
    return;
  }
  // Stopped during the delay: the loop below sends nothing.
  if (limits.delay > 0) {
    sleep_while_current(limits.delay, generation, kSingleSleepSeconds, kSleepStepSeconds);
  }
  std::size_t next_point = 0;  // each activation starts at the first point
  std::uint64_t sent = 0;
  while (still_current(generation)) {
    const KeyField action = output_action.load();
    if (is_set(action)) {
      bool was_sent = false;
      try {
        was_sent = send_output(*action, generation, next_point);
      } catch (const platform::InputError&) {
        log::swallowed("clicker.output", "sending the output (switched off)");
        set_activation(false);
        if (ClickerEvents* events = events_.load()) events->output_failed();
        return;
      }
      if (was_sent) {
        ++sent;
        if (generation == generation_.load()) outputs_sent_.store(sent);
        if (limits.outputs != 0 && sent >= limits.outputs) {
          // The last one: no pause and no check lies between it and the stop.
          stop_by_itself(generation,
                         stopped_after_outputs(sent, mouse_button_of(*action).has_value()));
          return;
        }
      }
    }
    sleep_while_current(random_offset_pause(get_interval()), generation, kSingleSleepSeconds,
                        kSleepStepSeconds);
  }
}

void Clicker::hold_output(std::uint64_t generation, const Limits& limits) {
  // Stopped during the delay: nothing is pressed.
  if (limits.delay > 0) {
    sleep_while_current(limits.delay, generation, kSingleSleepSeconds, kSleepStepSeconds);
    if (!still_current(generation)) return;
  }
  const KeyField action = output_action.load();
  if (!is_set(action)) return;
  const std::optional<platform::MouseButton> button = mouse_button_of(*action);
  if (button && !input_.has_mouse()) return;
  std::lock_guard output(output_mutex_);
  // A worker that waited here for the one before it presses nothing when a
  // newer activation is on or a newer worker has held already: a quick burst
  // of toggles gives one press, the newest. (An activation that is simply
  // over, a tap of a hold-to-run key, still presses and lets go once.)
  if (generation < newest_hold_ || (generation < generation_.load() && activated.load())) return;
  newest_hold_ = generation;

  // A held click goes to the first point, and the pointer back once released.
  std::optional<platform::ScreenPoint> back;
  if (button) {
    try {
      std::size_t first = 0;
      if (const std::optional<platform::ScreenPoint> point = take_point(first)) {
        if (return_pointer.load()) back = input_.pointer_position();
        input_.move_pointer(*point);
      }
    } catch (const platform::InputError&) {
      log::swallowed("clicker.hold", "moving the pointer to the point");
      set_activation(false);
      if (ClickerEvents* events = events_.load()) events->output_failed();
      return;
    }
  }
  const auto move_back = [&] {
    if (!back) return;
    try {
      input_.move_pointer(*back);
    } catch (const platform::InputError&) {
      log::swallowed("clicker.hold", "moving the pointer back");
    }
  };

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

  HeldOutputRecord* const record = held_record_.load();
  // Noted before the press: a process killed while holding leaves the record,
  // and the next start releases what it names. A key is pressed and released
  // by the code it had at the press, which the record keeps too, so a
  // keyboard layout changed meanwhile releases the same key.
  std::string code;
  std::optional<std::uint64_t> ticket;
  auto press = [&]() -> bool {
    try {
      if (!button) code = input_.key_code(*action);
      if (record != nullptr) ticket = record->add({*action, code});
      if (button) {
        input_.press_button(*button);
      } else if (!code.empty()) {
        input_.press_code(code);
      } else {
        input_.press_key(*action);
      }
      return true;
    } catch (const platform::InputError&) {
      log::swallowed("clicker.hold", "pressing the held output (switched off)");
      if (ticket) record->remove(*ticket);
      ticket.reset();
      return false;
    }
  };
  auto release = [&] {
    try {
      if (button) {
        input_.release_button(*button);
      } else if (!code.empty()) {
        input_.release_code(code);
      } else {
        input_.release_key(*action);
      }
    } catch (const platform::InputError&) {
      // Nothing more can be done about a failed release than to say so.
      log::swallowed("clicker.hold", "releasing the held output");
    }
    if (ticket) record->remove(*ticket);
    ticket.reset();
  };

  // Held until the activation ends: every store to `activated` or `running`
  // and every new activation wakes the wait. With a window of its own to
  // keep clear, the output is let go while it would land there, looked at
  // every kHeldOutputLook; the first look comes after the first press.
  const bool watch_window = own_window_.load() != nullptr;
  bool pressed = false;
  bool first = true;
  while (first || still_current(generation)) {
    if (!first) {
      if (watch_window) {
        wait_for_change_for([&] { return still_current(generation); }, kHeldOutputLook);
      } else {
        wait_for_change([&] { return still_current(generation); });
      }
      if (!still_current(generation)) break;
    }
    first = false;
    const bool on_self = lands_on_self(button.has_value());
    if (on_self && pressed) {
      release();
      pressed = false;
    }
    note_paused_over_self(on_self, generation);
    if (!on_self && !pressed) {
      if (!press()) {
        release_count();
        move_back();
        set_activation(false);
        if (ClickerEvents* events = events_.load()) events->output_failed();
        return;
      }
      pressed = true;
      if (generation == generation_.load()) outputs_sent_.store(1);
    }
  }

  if (pressed) release();
  release_count();
  move_back();
}

// ---------------------------------------------------------------------------
// Ending

void Clicker::stop() { running.store(false); }

bool Clicker::wait_output_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(held_mutex_);
  return held_cv_.wait_for(lock, timeout, [&] { return held_count_ == 0; });
}

}  // namespace vz
