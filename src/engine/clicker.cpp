#include "engine/clicker.h"

#include <algorithm>
#include <utility>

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

VazizIvivize::VazizIvivize(platform::InputFacility& input, platform::Clock& clock)
    : input_(input), clock_(clock) {}

// ---------------------------------------------------------------------------
// Timing

double VazizIvivize::get_interval() const {
  const double value = timing_value.load().value;
  const std::string unit = timing_unit.load();
  double raw = 0.1;
  if (unit == "milliseconds") {
    raw = value / 1000.0;
  } else if (unit == "seconds") {
    raw = value;
  } else if (unit == "minutes") {
    raw = value * 60.0;
  } else if (unit == "hours") {
    raw = value * 3600.0;
  }
  // std::max keeps 0.001 for a NaN as well.
  return std::max(0.001, raw);
}

// ---------------------------------------------------------------------------
// Threads

std::thread::id VazizIvivize::start_thread(std::function<void()> body) {
  std::shared_ptr<ThreadCount> count = threads_;
  {
    std::lock_guard lock(count->mutex);
    ++count->live;
  }
  try {
    std::thread thread([count, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A thread body never lets a failure end the process.
      }
      {
        std::lock_guard lock(count->mutex);
        --count->live;
      }
      count->ended.notify_all();
    });
    const std::thread::id id = thread.get_id();
    thread.detach();
    return id;
  } catch (...) {
    std::lock_guard lock(count->mutex);
    --count->live;
    throw;
  }
}

bool VazizIvivize::wait_threads_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threads_->mutex);
  return threads_->ended.wait_for(lock, timeout, [&] { return threads_->live == 0; });
}

void VazizIvivize::notify_page(const std::string& script) {
  platform::ShellWindow* target = window.load();
  if (target == nullptr) return;
  try {
    target->run_script(script);
  } catch (...) {
    // The page may not be reachable; nothing depends on the script running.
  }
}

// ---------------------------------------------------------------------------
// Trigger listener

void VazizIvivize::start_key_listener() {
  start_thread([this] { key_listener(); });
}

bool VazizIvivize::is_input_pressed() {
  const KeyField first = toggle_key.load();
  const bool both = double_mode.load();
  const KeyField second = second_key.load();
  if (!is_set(first)) return false;
  if (both && is_set(second)) return input_.is_key_down(*first) && input_.is_key_down(*second);
  return input_.is_key_down(*first);
}

bool VazizIvivize::is_turn_off_pressed() {
  const bool separate = different_turn_off.load();
  const KeyField own_first = turn_off_key.load();
  const KeyField own_second = turn_off_second_key.load();
  const KeyField first = separate && is_set(own_first) ? own_first : toggle_key.load();
  const KeyField second = separate && is_set(own_second) ? own_second : second_key.load();
  const bool both = double_mode.load();
  if (!is_set(first)) return false;
  if (both && is_set(second)) return input_.is_key_down(*first) && input_.is_key_down(*second);
  return input_.is_key_down(*first);
}

void VazizIvivize::key_listener() {
  const Seconds poll(kPollSeconds);
  while (running.load()) {
    try {
      if (hold_mode.load()) {
        const bool pressed = is_input_pressed();
        if (pressed && !activated.load()) {
          set_activation(true);
        } else if (!pressed && activated.load()) {
          set_activation(false);
        }
      } else if (!activated.load()) {
        if (is_input_pressed()) {
          set_activation(true);
          while (is_input_pressed()) clock_.sleep_for(poll);
        }
      } else if (is_turn_off_pressed()) {
        set_activation(false);
        while (is_turn_off_pressed()) clock_.sleep_for(poll);
      }
    } catch (...) {
      // A failing key query (an unknown key name) drops this pass only.
    }
    clock_.sleep_for(poll);
  }
}

// ---------------------------------------------------------------------------
// Activation and output workers

void VazizIvivize::set_activation(bool state) {
  activated.store(state);
  std::uint64_t generation;
  {
    std::lock_guard lock(_generation_lock);
    generation = _generation.fetch_add(1) + 1;
  }
  if (activated.load()) {
    action_thread.store(start_thread([this, generation] { perform_action(generation); }));
  }
  notify_page(std::string(kActivatedScriptPrefix) + (state ? "true" : "false") + ")");
}

bool VazizIvivize::still_current(std::uint64_t generation) const {
  return activated.load() && running.load() && generation == _generation.load();
}

void VazizIvivize::send_output(const std::string& action) {
  if (auto button = mouse_button_of(action)) {
    if (input_.has_mouse()) input_.click(*button);
    return;
  }
  input_.tap_key(action);
}

void VazizIvivize::sleep_while_current(double seconds, std::uint64_t generation) {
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

void VazizIvivize::perform_action(std::uint64_t generation) {
  if (timing_unit.load() == "hold") {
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
        notify_page(kOutputErrorScript);
        return;
      }
    }
    sleep_while_current(get_interval(), generation);
  }
}

void VazizIvivize::hold_output(std::uint64_t generation) {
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

  try {
    if (button) {
      input_.press_button(*button);
    } else {
      input_.press_key(*action);
    }
  } catch (...) {
    release_count();
    set_activation(false);
    notify_page(kOutputErrorScript);
    return;
  }

  const Seconds poll(kPollSeconds);
  while (still_current(generation)) clock_.sleep_for(poll);

  try {
    if (button) {
      input_.release_button(*button);
    } else {
      input_.release_key(*action);
    }
  } catch (...) {
    // Nothing more can be done about a failed release.
  }
  release_count();
}

// ---------------------------------------------------------------------------
// Ending

void VazizIvivize::stop() { running.store(false); }

bool VazizIvivize::wait_output_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(held_mutex_);
  return held_cv_.wait_for(lock, timeout, [&] { return held_count_ == 0; });
}

}  // namespace vz
