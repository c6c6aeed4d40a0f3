// The real clock on Windows: steady_clock for the time, a high-resolution
// waitable timer for sleeps (plain Sleep waits in 15.6 ms steps). Where the
// high-resolution timer is not offered, a plain waitable timer with the
// system timer resolution raised to 1 ms.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/windows/win_backend.h"
#include "platform/windows/win_util.h"

// clang-format off
// After windows.h (through win_util.h), which they need.
#include <mmsystem.h>
// clang-format on

namespace vz::platform {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

std::atomic<bool> high_resolution_refused{false};
std::atomic<bool> period_raised{false};

// One timer per thread, closed when the thread ends.
class ThreadTimer {
 public:
  ThreadTimer() {
    if (!high_resolution_refused.load()) {
      handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
      if (handle_ == nullptr) high_resolution_refused.store(true);
    }
    if (handle_ == nullptr) {
      handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      if (!period_raised.exchange(true)) timeBeginPeriod(1);  // kept for the whole run
    }
  }
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // Waits `ticks` units of 100 ns; false when the timer cannot be used.
  bool wait(long long ticks) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER due;
    due.QuadPart = -ticks;  // negative: relative to now
    if (!SetWaitableTimerEx(handle_, &due, 0, nullptr, nullptr, nullptr, 0)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_ = nullptr;
};

class WindowsClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(Duration seconds) override {
    double s = seconds.count();
    if (!(s > 0)) return;  // non-positive (and NaN) return at once
    if (std::isinf(s)) {
      for (;;) Sleep(INFINITE);
    }
    thread_local ThreadTimer timer;
    // Sleep to an absolute deadline in steps of at most a day, so that an
    // early wake (or a very long delay) never shortens or overshoots the wait.
    const auto start = std::chrono::steady_clock::now();
    const double max_seconds = std::chrono::duration<double>(TimePoint::max() - start).count();
    if (s >= max_seconds) {
      for (;;) Sleep(INFINITE);
    }
    const auto deadline = start + std::chrono::duration_cast<TimePoint::duration>(Duration(s));
    for (;;) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= TimePoint::duration::zero()) return;
      long long ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
      constexpr long long kDay = 864'000'000'000LL;
      if (ticks > kDay) ticks = kDay;
      if (ticks <= 0) ticks = 1;
      if (!timer.wait(ticks)) {
        DWORD ms = static_cast<DWORD>(std::max<long long>(1, ticks / 10'000));
        Sleep(ms);
      }
    }
  }
};

}  // namespace

Clock& system_clock() {
  static WindowsClock* clock = new WindowsClock();  // never destroyed: threads outlive main
  return *clock;
}

// Whether the high-resolution waitable timer is in use (for measurements).
bool windows_high_resolution_timer() { return !high_resolution_refused.load(); }

}  // namespace vz::platform
