// FakeClock: time that moves only when the test (or a sleeping thread, in
// auto mode) moves it.
//
// Manual mode (the default): sleep_for blocks the calling thread until the
// test has advanced time to the sleep's deadline (or release_all was called).
// Auto mode: sleep_for moves time forward by the duration itself and returns
// at once, so a loop can run on the test's own thread (an infinite sleep
// still blocks until release_all).
//
// Every sleep_for call is recorded. An optional hook runs on the sleeping
// thread as each sleep begins (before it blocks or time moves), outside the
// clock's lock, so it may change the state the sleeping loop looks at next.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vz::platform {

class FakeClock : public Clock {
 public:
  struct Sleep {
    Duration duration;  // as asked for (may be infinite)
    TimePoint start;    // the fake time when the sleep began
    std::thread::id thread;
  };

  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(1)));

  TimePoint now() override;
  void sleep_for(Duration seconds) override;

  // Moves time forward and wakes every sleeper whose deadline has come.
  void advance(Duration seconds);
  // Fake time passed since construction.
  Duration elapsed() const;

  void set_auto_advance(bool on);
  // Runs on each sleep_for call, on the sleeping thread; empty to remove.
  void on_sleep(std::function<void(Duration)> hook);

  std::vector<Sleep> sleeps() const;
  std::size_t sleep_count() const;
  // Waits in real time until at least `n` sleep_for calls have been made.
  bool wait_for_sleep_count(std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Threads blocked in sleep_for right now (manual mode).
  int sleepers() const;
  // Waits in real time until at least `n` threads are blocked in sleep_for.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Waits in real time until at least `n` threads are blocked in sleep_for
  // and every sleeper whose deadline has come has left it: after advance,
  // the threads it woke have gone on and are asleep again.
  bool wait_until_asleep(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Ends every wait for good: current and later sleeps return at once and
  // time no longer moves. For the end of a test with threads still sleeping.
  void release_all();

 private:
  using Ticks = std::chrono::steady_clock::duration;
  static Ticks to_ticks(Duration seconds);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const TimePoint start_;
  Ticks offset_{0};
  bool auto_advance_ = false;
  bool released_ = false;
  int sleepers_ = 0;
  std::vector<Sleep> sleeps_;
  std::multiset<Ticks> deadlines_;  // of the threads in sleep_for
  std::function<void(Duration)> hook_;
};

}  // namespace vz::platform
