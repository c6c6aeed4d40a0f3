// Clicker: the clicker's settings and run-time state, the trigger
// listener that watches the hotkeys, and the output workers.
//
// Exactly one instance lives for the whole run. Every field may be read and
// written from any thread: flags are atomics, texts are replaced whole under
// a short lock (Shared<T>). Only the activation generation is guarded by a
// lock of its own. Threads started here are detached and never joined; they
// end by themselves once `running` is false or their generation is stale.
//
// The listener acts on key events where the input facility reports them
// (every press and release in turn, so a tap shorter than any poll still
// counts) and polls every 10 ms where it does not. It sleeps while nothing
// happens: a change of any field wakes it, and the holding worker, at once.
//
// A key combination that has just been set is armed only once all its keys
// have been seen up: the key the page captured while it was held down, or
// the first key of a combination still held, does not switch the output on
// (or off) by itself.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/clicker_events.h"
#include "engine/held_record.h"
#include "engine/shared_value.h"
#include "engine/timing.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace vz {

// A key field: no value (null) and the empty key name ("") are distinct.
using KeyField = std::optional<std::string>;

// The timing amount: a double, or a whole number kept exactly as the settings
// file gave it (integer_text non-empty), which is written back unchanged.
struct TimingValue {
  double value = kStartTimingValue;
  std::string integer_text;  // empty unless read from the file as an integer
  bool operator==(const TimingValue&) const = default;
};

// A request to switch the output that comes from outside the hotkeys: the
// command line ("--toggle", "--on", "--off", handed over by a later start)
// or a desktop's global shortcut.
enum class OutputSwitch { Toggle, On, Off };

class Clicker {
 public:
  // `input` and `clock` must outlive the clicker (both live for the run).
  explicit Clicker(platform::InputFacility& input,
                   platform::Clock& clock = platform::system_clock());
  Clicker(const Clicker&) = delete;
  Clicker& operator=(const Clicker&) = delete;

  // Fields, in declaration order, with their start values.
  Watched<bool> activated{false};
  Shared<KeyField> toggle_key;
  Shared<KeyField> second_key;
  Watched<bool> double_mode{false};
  Watched<bool> different_turn_off{false};
  Shared<KeyField> turn_off_key;
  Shared<KeyField> turn_off_second_key;
  Watched<bool> hold_mode{false};
  Shared<KeyField> output_action;
  // Id of the most recently started output worker (recorded only).
  Shared<std::optional<std::thread::id>> action_thread;
  Shared<TimingValue> timing_value;
  Shared<std::string> timing_unit{std::string(kStartTimingUnit)};
  Watched<bool> running{true};

  // Limits and safety (kept in options.json). Read as an activation starts.
  // Outputs after which the output switches itself off (0: never).
  Watched<std::uint64_t> stop_after_outputs{0};
  // Seconds of output after which it switches itself off (0: never).
  Watched<double> stop_after_seconds{0.0};
  // Seconds between switching on and the first output (0 to 60).
  Watched<double> start_delay_seconds{0.0};
  // Whether resting the pointer in a corner of a monitor switches output off.
  Watched<bool> corner_stop{false};

  // Delay between two outputs in seconds: at least 0.001; 0.1 for "hold" and
  // unknown units; may be infinite.
  double get_interval() const;

  // Trigger listener: starts it on a thread of its own.
  void start_key_listener();
  // Whether the input combination (the turn-off combination) is down now.
  bool is_input_pressed();
  bool is_turn_off_pressed();

  // Switches the output on (a new output worker) or off, and tells the page.
  void set_activation(bool state);

  // Switches the output on request from outside the hotkeys. In toggle mode
  // On and Off switch it on or off (nothing changes when it already is) and
  // Toggle flips it. In hold mode On stands for the input combination held
  // down: the output runs until Off, or until anything else switches it off;
  // the hotkeys' own release does not end it. Returns whether the output is
  // on afterwards.
  bool switch_output(OutputSwitch request);

  // Ending. Sets `running` false (idempotent). Storing false in `running`
  // directly does the same.
  void stop();
  // Waits until no output is held down any more (a holding worker has
  // released its key or button), at most `timeout`. True when nothing is held.
  // The exit path calls it after `running` went false: a holding worker then
  // releases at once, and one that has not pressed yet presses nothing, so
  // nothing can be left down once this returns true.
  bool wait_output_released(std::chrono::milliseconds timeout);

  std::uint64_t generation() const { return _generation.load(); }

  // Who is told of switching on and off and of a failed output (nobody by
  // default). The receiver must outlive the clicker.
  void set_events(ClickerEvents* events) { events_.store(events); }

  // Where a holding worker notes what it holds until it has released it
  // (none by default). The record must outlive the clicker.
  void set_held_record(HeldOutputRecord* record) { held_record_.store(record); }

  // Waits until every thread this object started (the listener, the output
  // workers) has ended, at most `timeout`. True when none is left. For tests,
  // which must not destroy the object under its own threads.
  bool wait_threads_ended(std::chrono::milliseconds timeout);

 private:
  friend struct ClickerTestAccess;  // runs the thread bodies on a test's thread

  // Bookkeeping of the threads started here; shared with them, so the last
  // one to end may still signal after the clicker itself is gone.
  struct ThreadCount {
    std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
  };

  // Told of every store to a field; wakes the listener and the holding worker.
  class FieldSignal final : public ChangeSignal {
   public:
    FieldSignal(Clicker& owner, bool key_field) : owner_(owner), key_field_(key_field) {}
    void changed() override;

   private:
    Clicker& owner_;
    bool key_field_;
  };

  // The four key fields: toggle, second, turn-off and its second.
  using KeyFields = std::array<KeyField, 4>;

  // What the listener is waiting for after it switched the output on or off.
  enum class Waiting { Nothing, InputRelease, TurnOffRelease };
  // The listener's own state between two looks at the keys.
  struct ListenerState {
    std::uint64_t key_settings = 0;  // key_settings_ when last looked at
    KeyFields keys;                  // the four key fields when last looked at
    bool input_armed = true;
    bool turn_off_armed = true;
    // Key events before this one cannot arm a combination that was set
    // after them.
    std::uint64_t armed_from = 0;
    Waiting waiting = Waiting::Nothing;
  };

  // Thread bodies. The listener acts on the key events after `from` (those
  // up to the moment start_key_listener was called).
  void key_listener(std::uint64_t from);
  void perform_action(std::uint64_t generation);
  void hold_output(std::uint64_t generation);

  // A view of the keys as they are now, not after a given key event.
  static constexpr std::uint64_t kNow = ~std::uint64_t{0};
  // One look at the keys as they were after key event `view` (or kNow).
  void listener_pass(ListenerState& state, std::uint64_t view);
  // After a key field has changed: a combination that was down as it was set
  // is disarmed, and is armed again once none of its keys is down.
  void note_key_settings(ListenerState& state, std::uint64_t view);
  // A key combination as the fields give it, each read once.
  struct Combination {
    KeyField first, second;
    bool both = false;  // double mode: both keys must be down
  };
  Combination input_combination(const KeyFields& keys) const;
  Combination turn_off_combination(const KeyFields& keys) const;
  // Whether the whole combination is down; whether any of its keys is.
  bool all_down(const Combination& keys, std::uint64_t view);
  bool any_down(const Combination& keys, std::uint64_t view);
  bool input_pressed_at(const KeyFields& keys, std::uint64_t view);
  bool turn_off_pressed_at(const KeyFields& keys, std::uint64_t view);
  bool key_down(const std::string& key, std::uint64_t view);
  KeyFields key_fields() const;
  // Wakes the listener and every thread in wait_for_change.
  void signal_change();
  // Waits until a field changes, while `keep_waiting` holds.
  void wait_for_change(const std::function<bool()>& keep_waiting);

  std::thread::id start_thread(std::function<void()> body);
  bool still_current(std::uint64_t generation) const;
  // Sends the output action once (no-op for a click without the mouse half).
  void send_output(const std::string& action);
  // Sleeps `seconds` (any length, infinity included) in steps, returning
  // early once the activation of `generation` is over.
  void sleep_while_current(double seconds, std::uint64_t generation);

  platform::InputFacility& input_;
  platform::Clock& clock_;

  std::atomic<std::uint64_t> _generation{0};
  std::mutex _generation_lock;

  // Hold mode: the input combination counts as held by a request from
  // outside (switch_output On) until the output is switched off. Cleared
  // before `activated` goes false, so the listener never sees the output off
  // while it still counts as held.
  std::atomic<bool> held_from_outside_{false};
  // One switch_output at a time: each reads the state it changes.
  std::mutex switch_mutex_;

  FieldSignal field_signal_{*this, false};
  FieldSignal key_field_signal_{*this, true};
  // Bumped (in steps of 4) by every store to a key field, with whether each
  // combination was down at that moment in the two low bits.
  static constexpr std::uint64_t kInputHeld = 1, kTurnOffHeld = 2;
  std::atomic<std::uint64_t> key_settings_{0};
  // The latest key event when a key field was last stored; written before
  // key_settings_ is bumped.
  std::atomic<std::uint64_t> key_set_event_{0};
  void note_key_set();
  std::mutex change_mutex_;
  std::condition_variable change_cv_;

  // Held outputs, so the exit path can wait for their release.
  std::mutex held_mutex_;
  std::condition_variable held_cv_;
  int held_count_ = 0;
  std::atomic<HeldOutputRecord*> held_record_{nullptr};
  std::atomic<ClickerEvents*> events_{nullptr};

  std::shared_ptr<ThreadCount> threads_ = std::make_shared<ThreadCount>();
};

}  // namespace vz
