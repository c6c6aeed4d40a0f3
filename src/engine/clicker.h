// Clicker: the face of the engine. It holds the settings fields
// (clicker_fields.h) and wires the three pieces that act on them: the
// trigger listener (trigger_listener.h), the activation (activation.h) and
// the output worker (output_worker.h). The commands, the settings, the
// status and the program's start-up talk to this class only; tests may reach
// the pieces through listener(), activation() and output_worker().
//
// Exactly one instance lives for the whole run. Every member may be called
// from any thread (see each piece for its own rules). Threads started here
// are detached and never joined; they end by themselves once `running` is
// false or their activation is over.
//
// An output never lands on the program's own window (engine/own_window.h):
// a click is not sent while the pointer is over it, a key not while it has
// the focus (asked before each output, and every 50 ms while an output is
// held, which is let go meanwhile); the events' receiver hears of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/activation.h"
#include "engine/clicker_events.h"
#include "engine/clicker_fields.h"
#include "engine/clicker_threads.h"
#include "engine/held_record.h"
#include "engine/output_worker.h"
#include "engine/own_window.h"
#include "engine/trigger_listener.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace vz {

class Clicker : public ClickerFields {
 public:
  // `input` and `clock` must outlive the clicker (both live for the run).
  explicit Clicker(platform::InputFacility& input,
                   platform::Clock& clock = platform::system_clock());
  Clicker(const Clicker&) = delete;
  Clicker& operator=(const Clicker&) = delete;

  // Trigger listener: starts it on a thread of its own.
  void start_key_listener() { listener_.start(); }
  // Ends it (TriggerListener::stop); it may be started again.
  void stop_key_listener() { listener_.stop(); }

  // Switches the output on (a new output worker) or off, and tells the page.
  void set_activation(bool state) { activation_.set(state); }

  // Switches the output on request from outside the hotkeys. In toggle mode
  // On and Off switch it on or off (nothing changes when it already is) and
  // Toggle flips it. In hold mode On stands for the input combination held
  // down: the output runs until Off, or until anything else switches it off;
  // the hotkeys' own release does not end it. Returns whether the output is
  // on afterwards.
  bool switch_output(OutputSwitch request) { return activation_.switch_output(request); }

  // The longest the hotkeys stay paused without being resumed.
  static constexpr std::chrono::seconds kHotkeyPauseLimit = TriggerListener::kPauseLimit;
  // While the page listens for a key: from now until resume_hotkeys, or for
  // kHotkeyPauseLimit at most, no hotkey switches the output on or off (in
  // hold-to-run the release of the held combination still ends it), and kept
  // hotkeys reach the page. A combination held as the pause ends counts only
  // once it has been up. Calling it again starts the limit afresh.
  void pause_hotkeys() { listener_.pause_hotkeys(); }
  void resume_hotkeys() { listener_.resume_hotkeys(); }
  bool hotkeys_paused() { return listener_.hotkeys_paused(); }

  // How the input facility answered the listener's last request to keep the
  // hotkeys (Kept while nothing is asked for).
  platform::KeepResult kept_hotkeys_result() const { return listener_.kept_result(); }

  // Ending. Sets `running` false (idempotent). Storing false in `running`
  // directly does the same.
  void stop() { running.store(false); }
  // Waits until no output is held down any more (a holding worker has
  // released its key or button), at most `timeout`. True when nothing is held.
  // The exit path calls it after `running` went false: a holding worker then
  // releases at once, and one that has not pressed yet presses nothing, so
  // nothing can be left down once this returns true.
  bool wait_output_released(std::chrono::milliseconds timeout) {
    return output_.wait_released(timeout);
  }

  std::uint64_t generation() const { return activation_.generation(); }

  // Who is told of switching on and off, of a failed output and of a stop
  // the output made by itself (nobody by default). The receiver must
  // outlive the clicker.
  void set_events(ClickerEvents* events) { activation_.set_events(events); }
  // The program's own window, which no output may land on (none by
  // default: every output is sent). It must outlive the clicker.
  void set_own_window(OwnWindow* window) { output_.set_own_window(window); }
  // Holds clicks back for `span` (zero: no longer), as over the program's
  // own window: its menu outside the window is open. Any thread.
  void hold_clicks_for(std::chrono::milliseconds span) { output_.hold_clicks_for(span); }

  // What the latest activation has done, for the page's counter
  // (activation.h).
  using Counter = ActivationCounter;
  Counter counter() { return activation_.counter(); }

  // Points: whether the input facility can place the pointer here; where it
  // is (nullopt where it cannot be read); why a list of points cannot be used
  // with the monitors there are now (nullopt: every point is on one).
  bool can_place_pointer() const;
  std::optional<platform::ScreenPoint> pointer_position();
  std::optional<std::string> check_positions(const std::vector<platform::ScreenPoint>& points);

  // Seeds the random offsets of pauses and presses, so a run can be repeated.
  void seed_random(std::uint64_t seed) { output_.seed_random(seed); }

  // Where a holding worker notes what it holds until it has released it
  // (none by default). The record must outlive the clicker.
  void set_held_record(HeldOutputRecord* record) { output_.set_held_record(record); }

  // Waits until every thread this object started (the listener, the output
  // workers) has ended, at most `timeout`. True when none is left. For tests,
  // which must not destroy the object under its own threads.
  bool wait_threads_ended(std::chrono::milliseconds timeout) {
    return threads_.wait_ended(timeout);
  }

  // The pieces, for tests that run one on a thread of their own or ask what
  // only it knows.
  TriggerListener& listener() { return listener_; }
  Activation& activation() { return activation_; }
  OutputWorker& output_worker() { return output_; }
  ClickerThreads& threads() { return threads_; }

 private:
  platform::InputFacility& input_;
  ClickerThreads threads_;
  Activation activation_;
  OutputWorker output_;
  TriggerListener listener_;
};

}  // namespace vz
