// The activation: switching the output on and off. Every switch makes a new
// generation; switching on starts an output worker for it (output_worker.h)
// and, with a time limit or the corner stop, a watch that ends it by itself.
// Keeps the counter the page shows and tells the events' receiver of every
// switch, of a failed output and of a stop the output made by itself.
//
// Thread safety: every member may be called from any thread. The generation
// is switched under a lock of its own; requests from outside the hotkeys
// (switch_output) and the listener's hold-to-run look run one at a time under
// another. Threads started here are detached (clicker_threads.h) and end by
// themselves once their generation is stale or `running` is false.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/clicker_events.h"
#include "engine/clicker_fields.h"
#include "engine/clicker_threads.h"
#include "engine/shared_value.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace vz {

class OutputWorker;

// A request to switch the output that comes from outside the hotkeys: the
// command line ("--toggle", "--on", "--off", handed over by a later start)
// or a desktop's global shortcut.
enum class OutputSwitch { Toggle, On, Off };

// The limits and delay one activation runs with, taken as it starts.
struct ActivationLimits {
  bool hold = false;          // the output is held, not repeated
  std::uint64_t outputs = 0;  // 0: no limit; a held output is one
  double seconds = 0;         // 0: no limit
  double delay = 0;
  bool corner = false;
};

// What the latest activation has done, for the page's counter. Outputs are
// counted exactly, as they are sent (a double or triple click is one
// output), and so are the presses of the button or key they made (a double
// click is two); times are seconds of the clicker's clock.
struct ActivationCounter {
  bool on = false;                 // the activation is still on
  std::uint64_t outputs = 0;       // outputs sent
  std::uint64_t presses = 0;       // presses of the button or key those outputs made
  double seconds_on = 0;           // since the first output was due (after the delay)
  double delay_left = 0;           // of the start delay, while it runs
  std::uint64_t outputs_left = 0;  // before the output limit; 0 without one
  double seconds_left = 0;         // before the time limit; 0 without one
  bool output_limit = false, time_limit = false;
};

class Activation {
 public:
  // Every reference must outlive this object; `worker` is only used once
  // the output is switched on.
  Activation(ClickerFields& fields, platform::InputFacility& input, platform::Clock& clock,
             ClickerThreads& threads, OutputWorker& worker);
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

  // Switches the output on (a new output worker) or off, and tells the
  // events' receiver.
  void set(bool state);
  // Switches the output on request from outside the hotkeys (see
  // Clicker::switch_output). Returns whether the output is on afterwards.
  bool switch_output(OutputSwitch request);
  // Hold-to-run, as the listener sees the input combination: the output
  // follows whether it is down (`combination_down`, asked only when needed)
  // or held from outside. Not `armed`: neither on nor off, unless held from
  // outside. `paused` (the hotkeys are paused): only switched off, when the
  // combination is up and not held from outside. Decided under the lock of
  // requests from outside, so that a hold from outside that comes meanwhile
  // is never switched off by this look. Throws what `combination_down` throws.
  void follow_hold(bool paused, bool armed, const std::function<bool()>& combination_down);

  // Ends the activation of `generation` by itself, like a hotkey stop, and
  // says why. Nothing when that activation is over already.
  void stop_by_itself(std::uint64_t generation, const std::string& reason);
  // An output could not be sent: switches the output off and says so.
  void stop_after_failed_output();

  // Whether the activation of `generation` is still the current one and on,
  // and the program runs.
  bool still_current(std::uint64_t generation) const;
  std::uint64_t generation() const { return generation_.load(); }
  // How many times the output has switched itself off; bumped before
  // `activated` goes false.
  std::uint64_t self_stops() const { return self_stops_.load(); }
  // The limits an activation starting now would run with.
  ActivationLimits read_limits() const;

  // The counter of the latest activation.
  ActivationCounter counter();
  // The worker of `generation` has sent `outputs` outputs in all, made of
  // `presses` presses (counted while that activation is the latest one, on
  // or just ended).
  void note_outputs_sent(std::uint64_t generation, std::uint64_t outputs, std::uint64_t presses);
  // Tells the events' receiver when outputs of `generation` stop or go on
  // again because they would land on the program's own window.
  void note_paused_over_self(bool paused, std::uint64_t generation);

  // Who is told of what happens (nobody by default); must outlive this.
  void set_events(ClickerEvents* events) { events_.store(events); }

  // The watch's body: ends the activation of `generation` by its time limit
  // or by the pointer resting in a corner. Public so that a test can run it
  // on its own thread.
  void watch(std::uint64_t generation, const ActivationLimits& limits,
             platform::Clock::TimePoint started);

 private:
  // What the counter reports, for the activation of `generation`.
  struct Run {
    std::uint64_t generation = 0;
    platform::Clock::TimePoint started{};  // when it was switched on
    ActivationLimits limits;
  };

  // Switches the output on or off. With `only`, only while that activation
  // is the current one and on: false when it was not.
  bool change(bool state, std::optional<std::uint64_t> only);
  // Whether the pointer is in a corner of a monitor now.
  bool pointer_in_corner();

  ClickerFields& fields_;
  platform::InputFacility& input_;
  platform::Clock& clock_;
  ClickerThreads& threads_;
  OutputWorker& worker_;

  std::atomic<std::uint64_t> generation_{0};
  std::mutex generation_lock_;

  // Bumped by every stop the output made by itself, before `activated`
  // goes false: the listener then waits for the input combination to be
  // released, so a combination held in hold-to-run does not start it again.
  std::atomic<std::uint64_t> self_stops_{0};
  // The counter of the latest activation: which one, when, with what limits
  // (replaced whole as it starts), and the outputs it has sent.
  Shared<Run> run_;
  std::atomic<std::uint64_t> outputs_sent_{0};
  std::atomic<std::uint64_t> presses_sent_{0};
  // When the activation `ended_generation_` went off, for the counter (0:
  // the latest one has not).
  std::atomic<platform::Clock::TimePoint::rep> ended_at_{0};
  std::atomic<std::uint64_t> ended_generation_{0};

  // Hold mode: the input combination counts as held by a request from
  // outside (switch_output On) until the output is switched off. Cleared
  // before `activated` goes false, so the listener never sees the output off
  // while it still counts as held.
  std::atomic<bool> held_from_outside_{false};
  // One switch_output at a time, and the listener's hold-mode look beside
  // them: each reads the state it changes.
  std::mutex switch_mutex_;

  std::atomic<ClickerEvents*> events_{nullptr};
  // Whether the receiver was last told that outputs are held back.
  std::atomic<bool> paused_over_self_{false};
};

}  // namespace vz
