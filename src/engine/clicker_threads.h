// The clicker's threads and its wake-ups: starts the listener's and the
// output workers' threads (detached, counted so a test can wait for them to
// end), and lets a thread sleep until a field changes.
//
// Thread safety: every member may be called from any thread. The count of
// live threads is shared with the threads themselves, so the last one to end
// may still signal after this object is gone. A thread body that throws is
// logged and ends only itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/input.h"

namespace vz {

class ClickerThreads {
 public:
  // `input` is woken with every change (its key waits end); it must outlive
  // this object.
  explicit ClickerThreads(platform::InputFacility& input) : input_(input) {}
  ClickerThreads(const ClickerThreads&) = delete;
  ClickerThreads& operator=(const ClickerThreads&) = delete;

  // Starts `body` on a detached thread of its own. Throws std::system_error
  // when no thread can be started.
  std::thread::id start(std::function<void()> body);
  // Waits until every thread started here has ended, at most `timeout`.
  // True when none is left.
  bool wait_ended(std::chrono::milliseconds timeout);
  // Threads started here that have not ended.
  int live() const;

  // Wakes every thread in wait_for_change and the input facility's key
  // waiters (the listener).
  void signal_change();
  // Waits until a change is signalled and `keep_waiting` no longer holds; the
  // second at most `limit`.
  void wait_for_change(const std::function<bool()>& keep_waiting);
  void wait_for_change_for(const std::function<bool()>& keep_waiting,
                           std::chrono::milliseconds limit);

 private:
  struct Count {
    mutable std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
  };

  platform::InputFacility& input_;
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
  std::mutex change_mutex_;
  std::condition_variable change_cv_;
};

}  // namespace vz
