/*
 * Runs thread bodies on detached threads while counting them, and gives other threads a condition
 * to sleep on until a change is signalled. The count goes up before a thread exists and comes down
 * as its last step, so waiting for zero covers threads that have not begun their body yet. The
 * change condition has its own lock, apart from the count's.
 */
#include "engine/clicker_threads.h"

#include <system_error>
#include <utility>

#include "log/log.h"
#include "thread/detached.h"

namespace vz {

std::thread::id ClickerThreads::start(std::function<void()> body) {
  // The thread's lambda holds this pointer and not `this`, so the count outlives the object for as
  // long as a thread needs it.
  std::shared_ptr<Count> count = count_;
  {
    std::lock_guard lock(count->mutex);
    ++count->live;
  }
  try {
    return start_detached([count, body = std::move(body)] {
      // The thread's entry: nothing may escape it.
      try {
        body();
      } catch (...) {
        // A thread body never lets a failure end the process.
        log::swallowed("clicker.thread", "running a listener or output thread");
      }
      {
        std::lock_guard lock(count->mutex);
        --count->live;
      }
      count->ended.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread exists to lower the count, so it is taken back here; otherwise wait_ended would
    // run to its timeout.
    std::lock_guard lock(count->mutex);
    --count->live;
    throw;
  }
}

bool ClickerThreads::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(count_->mutex);
  return count_->ended.wait_for(lock, timeout, [&] { return count_->live == 0; });
}

int ClickerThreads::live() const {
  std::lock_guard lock(count_->mutex);
  return count_->live;
}

void ClickerThreads::signal_change() {
  {
    // Taken so that a waiter between its check and its wait cannot miss this.
    std::lock_guard lock(change_mutex_);
  }
  change_cv_.notify_all();
  input_.wake_key_waiters();
}

void ClickerThreads::wait_for_change(const std::function<bool()>& keep_waiting) {
  std::unique_lock lock(change_mutex_);
  change_cv_.wait(lock, [&] { return !keep_waiting(); });
}

void ClickerThreads::wait_for_change_for(const std::function<bool()>& keep_waiting,
                                         std::chrono::milliseconds limit) {
  std::unique_lock lock(change_mutex_);
  change_cv_.wait_for(lock, limit, [&] { return !keep_waiting(); });
}

}  // namespace vz
