// LatestHandOff: the newest of a stream of values, handed to one receiving
// thread (a GUI thread) through a dispatch that runs a task there. A burst
// of values queues a single task, which takes the newest; the values in
// between are never applied. Used where only the latest state matters, such
// as the look of a status icon.
//
// Thread safety: offer() may be called from any thread; take() is for the
// receiving thread, inside the task that offer() queued.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vz {

template <class T>
class LatestHandOff {
 public:
  // Runs a task on the receiving thread; false when it cannot be queued.
  using Dispatch = std::function<bool(std::function<void()>)>;

  // Keeps `value` as the newest and, unless a task is queued already, queues
  // `task` through `dispatch`. False when the dispatch refused: the value
  // stays kept, and the next offer tries to queue again.
  bool offer(T value, const Dispatch& dispatch, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(value);
      if (queued_) return true;
      queued_ = true;
    }
    if (dispatch && dispatch(std::move(task))) return true;
    std::lock_guard lock(mutex_);
    queued_ = false;
    return false;
  }

  // The newest value not taken yet, or nothing when a task before this one
  // took it. Called first thing in the queued task: a value offered from
  // here on queues a task of its own.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    queued_ = false;
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<T> pending_;
  bool queued_ = false;
};

}  // namespace vz
