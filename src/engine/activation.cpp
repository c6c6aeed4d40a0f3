#include "engine/activation.h"

#include <algorithm>
#include <chrono>

#include "engine/limits.h"
#include "engine/output_worker.h"
#include "log/log.h"

namespace vz {

namespace {

using Seconds = platform::Clock::Duration;

// How often a watch that has only a time limit to keep looks whether its
// activation is still on (so a retired watch ends soon after it).
constexpr double kWatchStepSeconds = 0.25;

}  // namespace

Activation::Activation(ClickerFields& fields, platform::InputFacility& input,
                       platform::Clock& clock, ClickerThreads& threads, OutputWorker& worker)
    : fields_(fields), input_(input), clock_(clock), threads_(threads), worker_(worker) {}

void Activation::set(bool state) { change(state, std::nullopt); }

ActivationLimits Activation::read_limits() const {
  ActivationLimits limits;
  limits.hold = fields_.timing_unit.load() == kHoldUnit;
  limits.outputs = fields_.stop_after_outputs.load();
  // What the settings refuse counts as no limit here, so that no value stored
  // another way can make a deadline beyond the clock's range.
  const double seconds = fields_.stop_after_seconds.load();
  if (seconds > 0 && seconds < kNeverSeconds) limits.seconds = seconds;
  const double delay = fields_.start_delay_seconds.load();
  if (delay > 0 && delay < kNeverSeconds) limits.delay = delay;
  limits.corner = fields_.corner_stop.load();
  return limits;
}

bool Activation::change(bool state, std::optional<std::uint64_t> only) {
  std::uint64_t generation;
  {
    std::unique_lock lock(generation_lock_, std::defer_lock);
    if (only) {
      // Checked and switched in one step: a newer activation is never
      // switched off in its stead.
      lock.lock();
      if (generation_.load() != *only || !fields_.activated.load()) return false;
      self_stops_.fetch_add(1);
      if (!state) held_from_outside_.store(false);
      fields_.activated.store(state);
    } else {
      // Off ends a hold from outside first: the listener never sees the
      // output off while the combination still counts as held.
      if (!state) held_from_outside_.store(false);
      fields_.activated.store(state);
      lock.lock();
    }
    generation = generation_.fetch_add(1) + 1;
  }
  if (!state && ended_generation_.load() == 0) {  // the counter keeps the seconds it ran
    ended_at_.store(clock_.now().time_since_epoch().count());
    ended_generation_.store(generation - 1);
  }
  threads_.signal_change();  // a holding worker of an older generation lets go at once
  if (fields_.activated.load()) {
    const ActivationLimits limits = read_limits();
    const platform::Clock::TimePoint started = clock_.now();
    outputs_sent_.store(0);
    presses_sent_.store(0);
    ended_generation_.store(0);
    run_.store(Run{generation, started, limits});
    threads_.start([this, generation, limits] { worker_.run(generation, limits); });
    if (limits.seconds > 0 || limits.corner) {
      threads_.start([this, generation, limits, started] { watch(generation, limits, started); });
    }
  }
  // A pause over the window ends with the output; a worker that has not yet
  // seen its activation end reports nothing more.
  if (!state) paused_over_self_.store(false);
  if (ClickerEvents* events = events_.load()) events->activation_changed(state);
  return true;
}

bool Activation::switch_output(OutputSwitch request) {
  std::lock_guard lock(switch_mutex_);
  const bool on = fields_.activated.load();
  const bool want = request == OutputSwitch::Toggle ? !on : request == OutputSwitch::On;
  if (want) {
    // Held before switching on: the listener, woken by the switch, then
    // finds the combination held and leaves the output on.
    if (fields_.hold_mode.load()) held_from_outside_.store(true);
    if (!on) set(true);
  } else if (on) {
    set(false);
  } else {
    held_from_outside_.store(false);
  }
  return fields_.activated.load();
}

void Activation::follow_hold(bool paused, bool armed,
                             const std::function<bool()>& combination_down) {
  std::lock_guard outside(switch_mutex_);
  if (paused) {
    // Output held to run never outlasts its combination (or the hold from
    // outside), paused or not.
    if (fields_.activated.load() && !held_from_outside_.load() && !combination_down()) {
      set(false);
    }
    return;
  }
  const bool held_from_outside = held_from_outside_.load();
  // Neither on nor off until armed, unless held from outside.
  if (!held_from_outside && !armed) return;
  const bool pressed = held_from_outside || combination_down();
  if (pressed && !fields_.activated.load()) {
    set(true);
  } else if (!pressed && fields_.activated.load()) {
    set(false);
  }
}

void Activation::stop_by_itself(std::uint64_t generation, const std::string& reason) {
  if (!change(false, generation)) return;
  if (ClickerEvents* events = events_.load()) events->stopped_by_itself(reason);
}

void Activation::stop_after_failed_output() {
  set(false);
  if (ClickerEvents* events = events_.load()) events->output_failed();
}

bool Activation::still_current(std::uint64_t generation) const {
  return fields_.activated.load() && fields_.running.load() && generation == generation_.load();
}

void Activation::note_outputs_sent(std::uint64_t generation, std::uint64_t outputs,
                                   std::uint64_t presses) {
  // The latest activation's, also once it is off: an output under way as it
  // ended was sent whole and counts.
  if (generation != run_.load().generation) return;
  presses_sent_.store(presses);  // first: see counter()
  outputs_sent_.store(outputs);
}

void Activation::note_paused_over_self(bool paused, std::uint64_t generation) {
  if (paused_over_self_.load() == paused || !still_current(generation)) return;
  if (paused_over_self_.exchange(paused) == paused) return;
  if (ClickerEvents* events = events_.load()) events->output_paused(paused);
}

ActivationCounter Activation::counter() {
  const Run run = run_.load();
  ActivationCounter counter;
  if (run.generation == 0) return counter;
  counter.on = fields_.activated.load() && run.generation == generation_.load();
  // Read in the order opposite to their stores: the presses are never
  // fewer than the outputs read make.
  counter.outputs = outputs_sent_.load();
  counter.presses = presses_sent_.load();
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

bool Activation::pointer_in_corner() {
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

void Activation::watch(std::uint64_t generation, const ActivationLimits& limits,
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

}  // namespace vz
