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
//
// While the page listens for a key it pauses the hotkeys (pause_hotkeys):
// no combination switches the output on or off then, and one held as the
// pause ends counts only once it has been up. An output never lands on the
// program's own window (engine/own_window.h): a click is not sent while the
// pointer is over it, a key not while it has the focus (asked before each
// output, and every 50 ms while an output is held, which is let go
// meanwhile); the events' receiver hears of it. With `keep_hotkeys` on, the
// listener asks the input facility to keep the hotkeys from other programs.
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
#include <vector>

#include "engine/clicker_events.h"
#include "engine/held_record.h"
#include "engine/output_style.h"
#include "engine/own_window.h"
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
  Shared<TimingValue> timing_value;
  Shared<std::string> timing_unit{std::string(kStartTimingUnit)};
  Watched<bool> running{true};

  // Limits and safety (kept in options.json). Each activation takes them as
  // it starts; a change applies from the next one.
  // Outputs after which the output switches itself off (0: never).
  Watched<std::uint64_t> stop_after_outputs{0};
  // Seconds of output after which it switches itself off (0: never).
  Watched<double> stop_after_seconds{0.0};
  // Seconds between switching on and the first output (0 to 60).
  Watched<double> start_delay_seconds{0.0};
  // Whether resting the pointer in a corner of a monitor switches output off.
  Watched<bool> corner_stop{false};

  // How each output is sent (engine/output_style.h); read afresh for every
  // output. The start values send as the fields above alone would.
  // A uniform random offset of each pause, in [-j, +j] ms.
  Watched<double> interval_jitter_ms{kStartIntervalJitterMs};
  // How long each click or key press stays down, and its random offset (ms).
  Watched<double> press_ms{kStartPressMs};
  Watched<double> press_jitter_ms{kStartPressJitterMs};
  // Clicks per mouse output, 1 to 3, within the double-click time.
  Watched<std::uint64_t> clicks_per_output{kStartClicksPerOutput};
  // Where mouse outputs go, in turn; empty: where the pointer is.
  Shared<std::vector<platform::ScreenPoint>> positions;
  // Whether the pointer goes back after a click at a point.
  Watched<bool> return_pointer{kStartReturnPointer};

  // Keep the hotkeys from other programs (options.json).
  Watched<bool> keep_hotkeys{false};

  // Delay between two outputs in seconds: at least 0.001; 0.1 for "hold" and
  // unknown units; may be infinite.
  double get_interval() const;

  // Trigger listener: starts it on a thread of its own.
  void start_key_listener();

  // Switches the output on (a new output worker) or off, and tells the page.
  void set_activation(bool state);

  // Switches the output on request from outside the hotkeys. In toggle mode
  // On and Off switch it on or off (nothing changes when it already is) and
  // Toggle flips it. In hold mode On stands for the input combination held
  // down: the output runs until Off, or until anything else switches it off;
  // the hotkeys' own release does not end it. Returns whether the output is
  // on afterwards.
  bool switch_output(OutputSwitch request);

  // The longest the hotkeys stay paused without being resumed.
  static constexpr std::chrono::seconds kHotkeyPauseLimit{30};
  // While the page listens for a key: from now until resume_hotkeys, or for
  // kHotkeyPauseLimit at most, no hotkey switches the output on or off (in
  // hold-to-run the release of the held combination still ends it), and kept
  // hotkeys reach the page. A combination held as the pause ends counts only
  // once it has been up. Calling it again starts the limit afresh.
  void pause_hotkeys();
  void resume_hotkeys();
  bool hotkeys_paused();

  // How the input facility answered the listener's last request to keep the
  // hotkeys (Kept while nothing is asked for).
  platform::KeepResult kept_hotkeys_result() const { return kept_result_.load(); }

  // Ending. Sets `running` false (idempotent). Storing false in `running`
  // directly does the same.
  void stop();
  // Waits until no output is held down any more (a holding worker has
  // released its key or button), at most `timeout`. True when nothing is held.
  // The exit path calls it after `running` went false: a holding worker then
  // releases at once, and one that has not pressed yet presses nothing, so
  // nothing can be left down once this returns true.
  bool wait_output_released(std::chrono::milliseconds timeout);

  std::uint64_t generation() const { return generation_.load(); }

  // Who is told of switching on and off, of a failed output and of a stop
  // the output made by itself (nobody by default). The receiver must
  // outlive the clicker.
  void set_events(ClickerEvents* events) { events_.store(events); }
  // The program's own window, which no output may land on (none by
  // default: every output is sent). It must outlive the clicker.
  void set_own_window(OwnWindow* window) { own_window_.store(window); }

  // What the latest activation has done, for the page's counter. Outputs are
  // counted exactly, as they are sent (a double or triple click is one
  // output); times are seconds of the clock given at construction.
  struct Counter {
    bool on = false;                 // the activation is still on
    std::uint64_t outputs = 0;       // outputs sent
    double seconds_on = 0;           // since the first output was due (after the delay)
    double delay_left = 0;           // of the start delay, while it runs
    std::uint64_t outputs_left = 0;  // before the output limit; 0 without one
    double seconds_left = 0;         // before the time limit; 0 without one
    bool output_limit = false, time_limit = false;
  };
  Counter counter();

  // Points: whether the input facility can place the pointer here; where it
  // is (nullopt where it cannot be read); why a list of points cannot be used
  // with the monitors there are now (nullopt: every point is on one).
  bool can_place_pointer() const;
  std::optional<platform::ScreenPoint> pointer_position();
  std::optional<std::string> check_positions(const std::vector<platform::ScreenPoint>& points);

  // Seeds the random offsets of pauses and presses, so a run can be repeated.
  void seed_random(std::uint64_t seed);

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
    std::uint64_t self_stops = 0;  // self_stops_ when last looked at
    // The combinations the input facility was last asked to keep.
    std::vector<platform::KeyCombination> kept;
  };

  // The limits and delay one activation runs with, taken as it starts.
  struct Limits {
    bool hold = false;          // the output is held, not repeated
    std::uint64_t outputs = 0;  // 0: no limit; a held output is one
    double seconds = 0;         // 0: no limit
    double delay = 0;
    bool corner = false;
  };
  Limits read_limits() const;

  // What the counter reports, for the activation of `generation`.
  struct Run {
    std::uint64_t generation = 0;
    platform::Clock::TimePoint started{};  // when it was switched on
    Limits limits;
  };

  // Thread bodies. The listener acts on the key events after `from` (those
  // up to the moment start_key_listener was called).
  void key_listener(std::uint64_t from);
  void perform_action(std::uint64_t generation, const Limits& limits);
  void hold_output(std::uint64_t generation, const Limits& limits);
  // Ends the activation of `generation` by its time limit or by the pointer
  // resting in a corner; started only when either is asked for.
  void watch_activation(std::uint64_t generation, const Limits& limits,
                        platform::Clock::TimePoint started);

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
  // The hotkeys to keep from other programs now: none with the option off,
  // while paused or once the program ends.
  std::vector<platform::KeyCombination> hotkeys_to_keep(const KeyFields& keys);
  // Asks the facility to keep exactly `wanted`, when it differs from what it
  // was asked last.
  void keep_hotkeys_now(ListenerState& state, std::vector<platform::KeyCombination> wanted);
  // How long the listener may sleep before the pause runs out (infinite
  // without a pause).
  platform::Clock::Duration until_pause_ends();
  // Wakes the listener and every thread in wait_for_change.
  void signal_change();
  // Waits until a field changes, while `keep_waiting` holds; the second at
  // most `limit`.
  void wait_for_change(const std::function<bool()>& keep_waiting);
  void wait_for_change_for(const std::function<bool()>& keep_waiting,
                           std::chrono::milliseconds limit);
  // Whether an output of this kind (a click, or a key) would land on the
  // program's own window now: the pointer over it, or the focus in it.
  bool lands_on_self(bool click);
  // Tells the events' receiver when outputs of `generation` stop or go on
  // again because of lands_on_self.
  void note_paused_over_self(bool paused, std::uint64_t generation);

  // Switches the output on or off (set_activation). With `only`, only while
  // that activation is the current one and on: false when it was not.
  bool switch_output(bool state, std::optional<std::uint64_t> only);
  // Ends the activation of `generation` by itself, like a hotkey stop, and
  // says why. Nothing when that activation is over already.
  void stop_by_itself(std::uint64_t generation, const std::string& reason);
  // Whether the pointer is in a corner of a monitor now.
  bool pointer_in_corner();

  std::thread::id start_thread(std::function<void()> body);
  bool still_current(std::uint64_t generation) const;
  // Sends the output action once: its clicks, each press as long as the
  // style says, at the next of the points (`next_point` counts them) and the
  // pointer back after. False when nothing was sent (a click without the
  // mouse half).
  bool send_output(const std::string& action, std::uint64_t generation, std::size_t& next_point);
  // One press and release of a key or button, held `seconds`.
  void press_once(const std::string& action, std::optional<platform::MouseButton> button,
                  double seconds, std::uint64_t generation);
  // The point the next output goes to, checked against the monitors, or
  // nullopt (no points, or none can be placed). Throws InputError for a point
  // on no monitor.
  std::optional<platform::ScreenPoint> take_point(std::size_t& next_point);
  double double_click_seconds();
  double random_offset_pause(double interval);
  double random_press_length();
  // Sleeps `seconds` (any length, infinity included) in steps, returning
  // early once the activation of `generation` is over. Up to `single`
  // seconds is one sleep; longer delays go in steps of at most `step`.
  // Never throws.
  void sleep_while_current(double seconds, std::uint64_t generation, double single, double step);

  platform::InputFacility& input_;
  platform::Clock& clock_;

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
  std::atomic<OwnWindow*> own_window_{nullptr};

  // The end of a pause of the hotkeys, as clock ticks; 0: none.
  std::atomic<platform::Clock::TimePoint::rep> paused_until_{0};
  std::atomic<platform::KeepResult> kept_result_{platform::KeepResult::Kept};
  // Whether the receiver was last told that outputs are held back.
  std::atomic<bool> paused_over_self_{false};

  std::shared_ptr<ThreadCount> threads_ = std::make_shared<ThreadCount>();

  // One output at a time: a worker of a new activation waits for the press
  // of a retired one to end.
  std::mutex output_mutex_;
  std::uint64_t newest_hold_ = 0;  // the newest generation that held (under output_mutex_)
  std::mutex random_mutex_;
  RandomSource random_;
};

}  // namespace vz
