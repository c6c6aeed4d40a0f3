// Values shared between threads: Shared<T> for the clicker's text fields
// (std::atomic cannot hold a std::string), replaced whole under a short lock,
// and Watched<T>, an atomic flag. Either may tell a ChangeSignal of every
// store, so that a thread waiting for a change wakes at once instead of
// looking again and again, and one more that follows the value from outside
// its owner (the desktop's shortcuts follow the key fields).
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace vz {

class ChangeSignal {
 public:
  virtual void changed() = 0;

 protected:
  ~ChangeSignal() = default;
};

template <typename T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }  // the old value is destroyed outside the lock
    if (signal_ != nullptr) signal_->changed();
    if (ChangeSignal* follower = follower_.load()) follower->changed();
  }
  // Set once, before other threads use the value.
  void watch(ChangeSignal* signal) { signal_ = signal; }
  // Set or cleared at any time (nullptr); told after the watcher.
  void follow(ChangeSignal* follower) { follower_.store(follower); }

 private:
  mutable std::mutex mutex_;
  T value_{};
  ChangeSignal* signal_ = nullptr;
  std::atomic<ChangeSignal*> follower_{nullptr};
};

template <typename T>
class Watched {
 public:
  explicit Watched(T value) : value_(value) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  T load() const { return value_.load(); }
  operator T() const { return value_.load(); }
  void store(T value) {
    value_.store(value);
    tell();
  }
  Watched& operator=(T value) {
    store(value);
    return *this;
  }
  T exchange(T value) {
    const T old = value_.exchange(value);
    tell();
    return old;
  }
  bool compare_exchange_weak(T& expected, T desired) {
    const bool done = value_.compare_exchange_weak(expected, desired);
    if (done) tell();
    return done;
  }
  // Set once, before other threads use the value.
  void watch(ChangeSignal* signal) { signal_ = signal; }
  // Set or cleared at any time (nullptr); told after the watcher.
  void follow(ChangeSignal* follower) { follower_.store(follower); }

 private:
  void tell() {
    if (signal_ != nullptr) signal_->changed();
    if (ChangeSignal* follower = follower_.load()) follower->changed();
  }
  std::atomic<T> value_;
  ChangeSignal* signal_ = nullptr;
  std::atomic<ChangeSignal*> follower_{nullptr};
};

}  // namespace vz
