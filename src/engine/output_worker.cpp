#include "engine/output_worker.h"

#include <algorithm>
#include <cmath>

#include "engine/keys.h"
#include "engine/limits.h"
#include "log/log.h"

namespace vz {

namespace {

using Seconds = platform::Clock::Duration;

// Delays up to this long are one sleep; longer ones (infinity included) are
// slept in steps of at most kSleepStepSeconds, so a retired worker ends soon
// after its activation does instead of sleeping on for hours.
constexpr double kSingleSleepSeconds = 1.0;
constexpr double kSleepStepSeconds = 0.25;
// A press is held in steps of at most this long, so that one whose
// activation has ended (or a program that is ending) lets go soon.
constexpr double kPressStepSeconds = 0.05;
// How often a holding worker looks whether its output would land on the
// program's own window.
constexpr std::chrono::milliseconds kHeldOutputLook{50};

}  // namespace

OutputWorker::OutputWorker(ClickerFields& fields, platform::InputFacility& input,
                           platform::Clock& clock, ClickerThreads& threads, Activation& activation)
    : fields_(fields), input_(input), clock_(clock), threads_(threads), activation_(activation) {}

// ---------------------------------------------------------------------------
// Counting what is held

OutputWorker::HeldCount::HeldCount(OutputWorker& worker) : worker_(worker) {
  std::lock_guard lock(worker_.held_mutex_);
  if (!worker_.fields_.running.load()) return;
  ++worker_.held_count_;
  counted_ = true;
}

void OutputWorker::HeldCount::end() {
  if (!counted_) return;
  counted_ = false;
  {
    std::lock_guard lock(worker_.held_mutex_);
    --worker_.held_count_;
  }
  worker_.held_cv_.notify_all();
}

bool OutputWorker::wait_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(held_mutex_);
  return held_cv_.wait_for(lock, timeout, [&] { return held_count_ == 0; });
}

int OutputWorker::held() const {
  std::lock_guard lock(held_mutex_);
  return held_count_;
}

// ---------------------------------------------------------------------------
// Presses noted in the held-output record

OutputWorker::RecordedPress::RecordedPress(OutputWorker& worker, const std::string& action,
                                           std::optional<platform::MouseButton> button)
    : worker_(worker), action_(action), button_(button), record_(worker.held_record_.load()) {}

void OutputWorker::RecordedPress::press() {
  platform::InputFacility& input = worker_.input_;
  try {
    if (!button_) code_ = input.key_code(action_);
    if (record_ != nullptr) ticket_ = record_->add({action_, code_});
    if (button_) {
      input.press_button(*button_);
    } else if (!code_.empty()) {
      input.press_code(code_);
    } else {
      input.press_key(action_);
    }
  } catch (const platform::InputError&) {
    forget();
    throw;
  }
}

void OutputWorker::RecordedPress::release() {
  platform::InputFacility& input = worker_.input_;
  try {
    if (button_) {
      input.release_button(*button_);
    } else if (!code_.empty()) {
      input.release_code(code_);
    } else {
      input.release_key(action_);
    }
  } catch (const platform::InputError&) {
    forget();
    throw;
  }
  forget();
}

void OutputWorker::RecordedPress::forget() {
  if (ticket_) record_->remove(*ticket_);
  ticket_.reset();
}

// ---------------------------------------------------------------------------
// Style of each output

void OutputWorker::seed_random(std::uint64_t seed) {
  std::lock_guard lock(random_mutex_);
  random_.seed(seed);
}

double OutputWorker::random_offset_pause(double interval) {
  const double jitter = fields_.interval_jitter_ms.load();
  if (!(jitter > 0)) return interval;  // no draw: today's cadence exactly
  std::lock_guard lock(random_mutex_);
  return pause_seconds(interval, jitter, random_);
}

double OutputWorker::random_press_length() {
  const double length = fields_.press_ms.load(), jitter = fields_.press_jitter_ms.load();
  if (!(jitter > 0)) return press_seconds(length, 0, random_);  // no draw
  std::lock_guard lock(random_mutex_);
  return press_seconds(length, jitter, random_);
}

double OutputWorker::double_click_seconds() {
  const std::optional<std::chrono::milliseconds> time = input_.double_click_time();
  if (!time || time->count() <= 0) return kDefaultDoubleClickSeconds;
  return std::chrono::duration<double>(*time).count();
}

std::optional<platform::ScreenPoint> OutputWorker::take_point(std::size_t& next_point) {
  const std::vector<platform::ScreenPoint> points = fields_.positions.load();
  if (points.empty() || !input_.can_place_pointer()) return std::nullopt;
  const platform::ScreenPoint point = points[next_point % points.size()];
  ++next_point;
  // A monitor may have gone since the point was stored.
  if (!on_a_monitor(point, input_.monitors())) {
    throw platform::InputError("the point " + point_text(point) + " is on no monitor now");
  }
  return point;
}

bool OutputWorker::click_in_corner(CornerGuard& corner) {
  if (!corner.on || !input_.can_place_pointer()) return false;
  try {
    if (!corner.monitors) corner.monitors = input_.monitors();
    return in_monitor_corner(input_.pointer_position(), *corner.monitors);
  } catch (const platform::InputError&) {
    // As for the watch: where the pointer cannot be read it is in no corner.
    log::swallowed("clicker.corner", "reading the pointer before a click (sent all the same)");
    return false;
  }
}

void OutputWorker::hold_clicks_for(std::chrono::milliseconds span) {
  using Ticks = platform::Clock::TimePoint::duration;
  clicks_held_until_.store(
      span.count() > 0
          ? (clock_.now() + std::chrono::duration_cast<Ticks>(span)).time_since_epoch().count()
          : 0);
  threads_.signal_change();  // a holding worker looks again at once
}

bool OutputWorker::clicks_held() const {
  const platform::Clock::TimePoint::rep until = clicks_held_until_.load();
  return until != 0 && clock_.now().time_since_epoch().count() < until;
}

bool OutputWorker::lands_on_self(bool click) {
  if (click && clicks_held()) return true;
  OwnWindow* window = own_window_.load();
  if (window == nullptr) return false;
  return click ? window->pointer_over() : window->has_focus();
}

void OutputWorker::sleep_while_current(double seconds, std::uint64_t generation, double single,
                                       double step) {
  if (!(seconds > 0)) return;
  if (seconds <= single) {
    clock_.sleep_for(Seconds(seconds));
    return;
  }
  if (!(seconds < kNeverSeconds)) {
    // Infinite, or so long that it never ends in practice.
    while (activation_.still_current(generation)) clock_.sleep_for(Seconds(step));
    return;
  }
  using Ticks = std::chrono::steady_clock::duration;
  const platform::Clock::TimePoint deadline =
      clock_.now() + std::chrono::round<Ticks>(Seconds(seconds));
  for (;;) {
    const Ticks remaining = deadline - clock_.now();
    if (remaining <= Ticks::zero() || !activation_.still_current(generation)) return;
    clock_.sleep_for(std::min(Seconds(remaining), Seconds(step)));
  }
}

// ---------------------------------------------------------------------------
// Repeated outputs

void OutputWorker::run(std::uint64_t generation, const ActivationLimits& limits) {
  if (limits.hold) {
    hold(generation, limits);
  } else {
    repeat(generation, limits);
  }
}

void OutputWorker::press_once(const std::string& action,
                              std::optional<platform::MouseButton> button, double seconds,
                              std::uint64_t generation) {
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
  const HeldCount count(*this);
  if (!count.counted()) return;
  RecordedPress held(*this, action, button);
  held.press();
  // Released even when the activation ends early (the wait never throws): a
  // button is never left down.
  sleep_while_current(seconds, generation, kPressStepSeconds, kPressStepSeconds);
  held.release();
}

std::uint64_t OutputWorker::send_output(const std::string& action, std::uint64_t generation,
                                        std::size_t& next_point, CornerGuard& corner) {
  const std::optional<platform::MouseButton> button = mouse_button_of(action);
  if (button && !input_.has_mouse()) return 0;
  std::lock_guard output(output_mutex_);
  if (!button) {
    // Keys go where the focus is: points and click counts are for the mouse.
    // None goes to the program's own window, and one held back is not sent.
    const bool on_self = lands_on_self(false);
    activation_.note_paused_over_self(on_self, generation);
    if (on_self) return 0;
    press_once(action, std::nullopt, random_press_length(), generation);
    return 1;
  }
  const std::optional<platform::ScreenPoint> point = take_point(next_point);
  std::optional<platform::ScreenPoint> back;
  if (point) {
    if (fields_.return_pointer.load()) back = input_.pointer_position();
    input_.move_pointer(*point);
  }
  // No click on the program's own window: asked where the click would land,
  // after the move to a point.
  const bool on_self = lands_on_self(true);
  activation_.note_paused_over_self(on_self, generation);
  // No click in a corner: held back from the moment the pointer gets there,
  // while the watch waits for it to rest there and then switches off.
  if (on_self || click_in_corner(corner)) {
    if (back) input_.move_pointer(*back);
    return 0;
  }
  std::uint64_t pressed = 0;
  try {
    const std::uint64_t clicks = clicks_in_range(fields_.clicks_per_output.load());
    const ClickSpacing spacing =
        clicks > 1 ? click_spacing(clicks, double_click_seconds()) : ClickSpacing{};
    for (std::uint64_t i = 0; i < clicks; ++i) {
      if (i > 0) {
        if (!activation_.still_current(generation)) break;
        clock_.sleep_for(Seconds(spacing.gap));
        if (click_in_corner(corner)) break;
      }
      double length = random_press_length();
      if (clicks > 1) length = std::min(length, spacing.longest_press);
      press_once(action, button, length, generation);
      ++pressed;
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
  return pressed;
}

void OutputWorker::repeat(std::uint64_t generation, const ActivationLimits& limits) {
  // Stopped during the delay: the loop below sends nothing.
  if (limits.delay > 0) {
    sleep_while_current(limits.delay, generation, kSingleSleepSeconds, kSleepStepSeconds);
  }
  std::size_t next_point = 0;  // each activation starts at the first point
  std::uint64_t sent = 0, presses = 0;
  CornerGuard corner;
  corner.on = limits.corner;
  while (activation_.still_current(generation)) {
    const KeyField action = fields_.output_action.load();
    if (names_key(action)) {
      std::uint64_t pressed = 0;
      try {
        pressed = send_output(*action, generation, next_point, corner);
      } catch (const platform::InputError&) {
        log::swallowed("clicker.output", "sending the output (switched off)");
        activation_.stop_after_failed_output();
        return;
      }
      if (pressed > 0) {
        ++sent;
        presses += pressed;
        activation_.note_outputs_sent(generation, sent, presses);
        if (limits.outputs != 0 && sent >= limits.outputs) {
          // The last one: no pause and no check lies between it and the stop.
          activation_.stop_by_itself(
              generation, stopped_after_outputs(sent, mouse_button_of(*action).has_value(),
                                                clicks_in_range(fields_.clicks_per_output.load())));
          return;
        }
      }
    }
    sleep_while_current(random_offset_pause(fields_.get_interval()), generation,
                        kSingleSleepSeconds, kSleepStepSeconds);
  }
}

// ---------------------------------------------------------------------------
// Held output

void OutputWorker::hold(std::uint64_t generation, const ActivationLimits& limits) {
  // Stopped during the delay: nothing is pressed.
  if (limits.delay > 0) {
    sleep_while_current(limits.delay, generation, kSingleSleepSeconds, kSleepStepSeconds);
    if (!activation_.still_current(generation)) return;
  }
  const KeyField action = fields_.output_action.load();
  if (!names_key(action)) return;
  const std::optional<platform::MouseButton> button = mouse_button_of(*action);
  if (button && !input_.has_mouse()) return;
  std::lock_guard output(output_mutex_);
  // A worker that waited here for the one before it presses nothing when a
  // newer activation is on or a newer worker has held already: a quick burst
  // of toggles gives one press, the newest. (An activation that is simply
  // over, a tap of a hold-to-run key, still presses and lets go once.)
  if (generation < newest_hold_ ||
      (generation < activation_.generation() && fields_.activated.load())) {
    return;
  }
  newest_hold_ = generation;

  // A held click goes to the first point, and the pointer back once released.
  std::optional<platform::ScreenPoint> back;
  if (button) {
    try {
      std::size_t first = 0;
      if (const std::optional<platform::ScreenPoint> point = take_point(first)) {
        if (fields_.return_pointer.load()) back = input_.pointer_position();
        input_.move_pointer(*point);
      }
    } catch (const platform::InputError&) {
      log::swallowed("clicker.hold", "moving the pointer to the point");
      activation_.stop_after_failed_output();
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
  HeldCount count(*this);
  if (!count.counted()) return;

  RecordedPress held(*this, *action, button);
  auto press = [&]() -> bool {
    try {
      held.press();
      return true;
    } catch (const platform::InputError&) {
      log::swallowed("clicker.hold", "pressing the held output (switched off)");
      return false;
    }
  };
  auto release = [&] {
    try {
      held.release();
    } catch (const platform::InputError&) {
      // Nothing more can be done about a failed release than to say so.
      log::swallowed("clicker.hold", "releasing the held output");
    }
  };

  // Held until the activation ends: every store to `activated` or `running`
  // and every new activation wakes the wait. With a window of its own to
  // keep clear, the output is let go while it would land there, looked at
  // every kHeldOutputLook; the first look comes after the first press.
  const bool watch_window = own_window_.load() != nullptr || clicks_held();
  const auto current = [&] { return activation_.still_current(generation); };
  bool pressed = false;
  bool first = true;
  while (first || current()) {
    if (!first) {
      if (watch_window) {
        threads_.wait_for_change_for(current, kHeldOutputLook);
      } else {
        threads_.wait_for_change(current);
      }
      if (!current()) break;
    }
    first = false;
    const bool on_self = lands_on_self(button.has_value());
    if (on_self && pressed) {
      release();
      pressed = false;
    }
    activation_.note_paused_over_self(on_self, generation);
    if (!on_self && !pressed) {
      if (!press()) {
        count.end();
        move_back();
        activation_.stop_after_failed_output();
        return;
      }
      pressed = true;
      activation_.note_outputs_sent(generation, 1, 1);
    }
  }

  if (pressed) release();
  count.end();
  move_back();
}

}  // namespace vz
