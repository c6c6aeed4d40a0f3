// The output worker: sends the output of one activation, repeated at the
// interval (each output in the style of output_style.h, at the next of the
// points) or held down until the activation ends. Keeps count of the outputs
// held down, so that the exit path can wait until nothing is, and notes every
// press that outlives an instant (a held output, a press with a length, each
// press of a double or triple click) in the held-output record before it is
// pressed.
//
// Thread safety: run() is the body of one worker thread per activation
// (started by activation.h); several may overlap, one output at a time. The
// other members may be called from any thread. An output that cannot be
// sent switches the output off (Activation::stop_after_failed_output); no
// failure escapes run().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/activation.h"
#include "engine/clicker_fields.h"
#include "engine/clicker_threads.h"
#include "engine/held_record.h"
#include "engine/output_style.h"
#include "engine/own_window.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace vz {

class OutputWorker {
 public:
  // Every reference must outlive this object.
  OutputWorker(ClickerFields& fields, platform::InputFacility& input, platform::Clock& clock,
               ClickerThreads& threads, Activation& activation);
  OutputWorker(const OutputWorker&) = delete;
  OutputWorker& operator=(const OutputWorker&) = delete;

  // The worker of the activation of `generation`, run with `limits`: until
  // that activation is over. Public so that a test can run it on its own
  // thread.
  void run(std::uint64_t generation, const ActivationLimits& limits);

  // Waits until no output is held down any more, at most `timeout`. True
  // when nothing is held. Once `running` is false no worker presses again.
  bool wait_released(std::chrono::milliseconds timeout);
  // Outputs between their press and the end of their release (the record
  // updated and all).
  int held() const;

  // Where a held output is noted until it has been released (none by
  // default); must outlive this object.
  void set_held_record(HeldOutputRecord* record) { held_record_.store(record); }
  // The program's own window, which no output may land on (none by
  // default); must outlive this object.
  void set_own_window(OwnWindow* window) { own_window_.store(window); }
  // No click is sent for `span` from now on (a key still is): held back as
  // over the program's own window, while a menu of the program's is open
  // outside it. A zero span ends it.
  void hold_clicks_for(std::chrono::milliseconds span);
  // Seeds the random offsets of pauses and presses.
  void seed_random(std::uint64_t seed);

 private:
  // One output counted as held from before its press until after its
  // release. Counts nothing when the program is already ending, and then
  // nothing may be pressed: the exit path either sees the count or the
  // worker sees `running` false.
  class HeldCount {
   public:
    explicit HeldCount(OutputWorker& worker);
    ~HeldCount() { end(); }
    HeldCount(const HeldCount&) = delete;
    HeldCount& operator=(const HeldCount&) = delete;
    bool counted() const { return counted_; }
    // Uncounts now rather than at the end of the scope (idempotent).
    void end();

   private:
    OutputWorker& worker_;
    bool counted_ = false;
  };

  // A key or button pressed under the held-output record: noted in the
  // record before the press, taken out after the release, so that a process
  // killed meanwhile leaves a record the next start releases. A key is
  // pressed and released by the code it had at the press, which the record
  // keeps too, so a keyboard layout changed meanwhile releases the same key.
  // Without a record it only presses and releases.
  class RecordedPress {
   public:
    RecordedPress(OutputWorker& worker, const std::string& action,
                  std::optional<platform::MouseButton> button);
    RecordedPress(const RecordedPress&) = delete;
    RecordedPress& operator=(const RecordedPress&) = delete;
    // Notes the output and presses it. Throws InputError, and then leaves
    // nothing in the record.
    void press();
    // Releases it and takes it out of the record. Throws InputError from
    // the release, after taking it out all the same.
    void release();

   private:
    void forget();

    OutputWorker& worker_;
    const std::string& action_;
    std::optional<platform::MouseButton> button_;
    HeldOutputRecord* record_;
    std::string code_;
    std::optional<std::uint64_t> ticket_;
  };

  void repeat(std::uint64_t generation, const ActivationLimits& limits);
  void hold(std::uint64_t generation, const ActivationLimits& limits);
  // With the corner stop on, where a click may not land: the monitors, read
  // at the first click of an activation (the watch reads them afresh).
  struct CornerGuard {
    bool on = false;
    std::optional<std::vector<platform::ScreenRect>> monitors;
  };
  // Sends the output action once: its clicks, each press as long as the
  // style says, at the next of the points (`next_point` counts them) and the
  // pointer back after. Gives the presses sent: 0 when nothing was (a click
  // without the mouse half, one that would land on the program's own window,
  // or, with the corner stop on, in a corner of a monitor).
  std::uint64_t send_output(const std::string& action, std::uint64_t generation,
                            std::size_t& next_point, CornerGuard& corner);
  // Whether a click now would land in a corner of a monitor (never when the
  // corner stop is off or the pointer cannot be read).
  bool click_in_corner(CornerGuard& corner);
  // One press and release of a key or button, held `seconds`; one that
  // lasts (seconds > 0) is in the held-output record while down.
  void press_once(const std::string& action, std::optional<platform::MouseButton> button,
                  double seconds, std::uint64_t generation);
  // The point the next output goes to, checked against the monitors, or
  // nullopt (no points, or none can be placed). Throws InputError for a point
  // on no monitor.
  std::optional<platform::ScreenPoint> take_point(std::size_t& next_point);
  double double_click_seconds();
  double random_offset_pause(double interval);
  double random_press_length();
  // Whether an output of this kind (a click, or a key) would land on the
  // program itself now: the pointer over its window (or clicks held back for
  // its menu), or the focus in its window.
  bool lands_on_self(bool click);
  bool clicks_held() const;
  // Sleeps `seconds` (any length, infinity included) in steps, returning
  // early once the activation of `generation` is over. Up to `single`
  // seconds is one sleep; longer delays go in steps of at most `step`.
  // Never throws.
  void sleep_while_current(double seconds, std::uint64_t generation, double single, double step);

  ClickerFields& fields_;
  platform::InputFacility& input_;
  platform::Clock& clock_;
  ClickerThreads& threads_;
  Activation& activation_;

  // Held outputs, so the exit path can wait for their release.
  mutable std::mutex held_mutex_;
  std::condition_variable held_cv_;
  int held_count_ = 0;
  std::atomic<HeldOutputRecord*> held_record_{nullptr};
  std::atomic<OwnWindow*> own_window_{nullptr};
  // Until when clicks are held back (the clock's ticks since its epoch).
  std::atomic<platform::Clock::TimePoint::rep> clicks_held_until_{0};

  // One output at a time: a worker of a new activation waits for the press
  // of a retired one to end.
  std::mutex output_mutex_;
  std::uint64_t newest_hold_ = 0;  // the newest generation that held (under output_mutex_)
  std::mutex random_mutex_;
  RandomSource random_;
};

}  // namespace vz
