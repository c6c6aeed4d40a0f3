// VazizIvivize: the clicker's settings and run-time state, the trigger
// listener that watches the hotkeys, and the output workers.
//
// Exactly one instance lives for the whole run. Every field may be read and
// written from any thread: flags are atomics, texts are replaced whole under
// a short lock (Shared<T>). Only the activation generation is guarded by a
// lock of its own. Threads started here are detached and never joined; they
// end by themselves once `running` is false or their generation is stale.
#pragma once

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

#include "engine/shared_value.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/shell.h"

namespace vz {

// A key field: no value (null) and the empty key name ("") are distinct.
using KeyField = std::optional<std::string>;

// The timing amount: a double, or a whole number kept exactly as the settings
// file gave it (integer_text non-empty), which is written back unchanged.
struct TimingValue {
  double value = 100.0;
  std::string integer_text;  // empty unless read from the file as an integer
  bool operator==(const TimingValue&) const = default;
};

inline constexpr const char* kActivatedScriptPrefix =
    "window.orvelUI && window.orvelUI.setActivated(";
inline constexpr const char* kOutputErrorScript =
    "window.orvelUI && window.orvelUI.showOutputError('VazizIvivize stopped - that output "
    "key/button could not be sent.')";

class VazizIvivize {
 public:
  // `input` and `clock` must outlive the clicker (both live for the run).
  explicit VazizIvivize(platform::InputFacility& input,
                        platform::Clock& clock = platform::system_clock());
  VazizIvivize(const VazizIvivize&) = delete;
  VazizIvivize& operator=(const VazizIvivize&) = delete;

  // Fields, in declaration order, with their start values.
  std::atomic<platform::ShellWindow*> window{nullptr};
  std::atomic<bool> activated{false};
  Shared<KeyField> toggle_key;
  Shared<KeyField> second_key;
  std::atomic<bool> double_mode{false};
  std::atomic<bool> different_turn_off{false};
  Shared<KeyField> turn_off_key;
  Shared<KeyField> turn_off_second_key;
  std::atomic<bool> hold_mode{false};
  Shared<KeyField> output_action;
  // Id of the most recently started output worker (recorded only).
  Shared<std::optional<std::thread::id>> action_thread;
  Shared<TimingValue> timing_value;
  Shared<std::string> timing_unit{std::string("milliseconds")};
  std::atomic<bool> running{true};

  // Delay between two outputs in seconds: at least 0.001; 0.1 for "hold" and
  // unknown units; may be infinite.
  double get_interval() const;

  // Trigger listener.
  void start_key_listener();
  bool is_input_pressed();
  bool is_turn_off_pressed();
  void key_listener();

  // Activation and output workers.
  void set_activation(bool state);
  void perform_action(std::uint64_t generation);
  void hold_output(std::uint64_t generation);

  // Ending. Sets `running` false (idempotent). Storing false in `running`
  // directly does the same.
  void stop();
  // Waits until no output is held down any more (a holding worker has
  // released its key or button), at most `timeout`. True when nothing is held.
  // The exit path calls it after `running` went false: a holding worker then
  // releases within about 10 ms, and one that has not pressed yet presses
  // nothing, so nothing can be left down once this returns true.
  bool wait_output_released(std::chrono::milliseconds timeout);

  std::uint64_t generation() const { return _generation.load(); }

  // Waits until every thread this object started (the listener, the output
  // workers) has ended, at most `timeout`. True when none is left. For tests,
  // which must not destroy the object under its own threads.
  bool wait_threads_ended(std::chrono::milliseconds timeout);

 private:
  // Bookkeeping of the threads started here; shared with them, so the last
  // one to end may still signal after the clicker itself is gone.
  struct ThreadCount {
    std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
  };

  std::thread::id start_thread(std::function<void()> body);
  void notify_page(const std::string& script);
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

  // Held outputs, so the exit path can wait for their release.
  std::mutex held_mutex_;
  std::condition_variable held_cv_;
  int held_count_ = 0;

  std::shared_ptr<ThreadCount> threads_ = std::make_shared<ThreadCount>();
};

}  // namespace vz
