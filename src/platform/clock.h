// Time as the program sees it: a monotonic clock and sleeps. The real clock
// sleeps to an absolute deadline with the finest timer the platform offers;
// tests use FakeClock (platform/fake) to step time by hand.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>

namespace vz::platform {

class Clock {
 public:
  using Duration = std::chrono::duration<double>;  // seconds
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Neither method throws.
  virtual TimePoint now() = 0;
  // Sleeps for the given time, which may be any length, infinity included
  // (then it never returns). Non-positive durations return at once.
  virtual void sleep_for(Duration seconds) = 0;
};

// The process-wide real clock (precise sleeps: timer slack at its minimum and
// absolute deadlines on Linux, a high-resolution waitable timer on Windows).
Clock& system_clock();

}  // namespace vz::platform
