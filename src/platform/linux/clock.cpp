// The real clock on Linux: CLOCK_MONOTONIC (what std::chrono::steady_clock
// reads) and sleeps to an absolute deadline with the thread's timer slack at
// its minimum.
//
// Even then the kernel wakes a sleeper some tens of microseconds late (more in
// a virtual machine, and more the longer the sleep). Each thread therefore
// learns its own typical lateness and asks to be woken that much before the
// deadline, so that wake-ups land on the deadline itself on average instead
// of always after it; a repeating output keeps its cadence.
#include "platform/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

namespace vz::platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Longest single kernel sleep; longer (or infinite) delays are slept in steps.
constexpr double kStepSeconds = 3600.0;
// Lateness learning: each wake-up moves the estimate by an eighth of its
// error, the error clipped so that a rare very late wake-up (the thread was
// not scheduled) does not drag the estimate along.
constexpr std::int64_t kErrorClipNanos = 50'000;
constexpr std::int64_t kMaxLeadNanos = 500'000;
constexpr std::int64_t kStartLeadNanos = 50'000;

std::int64_t monotonic_nanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

// Sleeps until the absolute monotonic time `deadline` (in nanoseconds).
void sleep_until_nanos(std::int64_t deadline) {
  timespec target{};
  target.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
  target.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
  }
}

struct ThreadTimer {
  ThreadTimer() {
    // The finest timer the kernel offers this thread: 1 ns of slack instead
    // of the default 50 us.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  std::int64_t lead = kStartLeadNanos;  // how early to ask to be woken
};

ThreadTimer& thread_timer() {
  thread_local ThreadTimer timer;
  return timer;
}

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(Duration seconds) override {
    const double length = seconds.count();
    if (!(length > 0)) return;
    ThreadTimer& timer = thread_timer();
    if (length > kStepSeconds) {
      // Very long or infinite: plain steps until the (possibly never
      // reached) end; precision does not matter here.
      const std::int64_t start = monotonic_nanos();
      for (;;) {
        const double remaining =
            length - static_cast<double>(monotonic_nanos() - start) / kNanosPerSecond;
        if (!(remaining > 0)) return;
        const double step = std::min(remaining, kStepSeconds);
        sleep_until_nanos(monotonic_nanos() +
                          static_cast<std::int64_t>(std::llround(step * kNanosPerSecond)));
      }
    }

    const std::int64_t start = monotonic_nanos();
    const std::int64_t wanted = static_cast<std::int64_t>(std::llround(length * kNanosPerSecond));
    const std::int64_t deadline = start + wanted;
    // Never lead by more than a quarter of the sleep itself.
    const std::int64_t lead = std::min(timer.lead, wanted / 4);
    sleep_until_nanos(deadline - lead);
    if (lead != timer.lead) return;  // a short sleep with a cut lead teaches nothing
    const std::int64_t error = monotonic_nanos() - deadline;
    const std::int64_t clipped = std::clamp(error, -kErrorClipNanos, kErrorClipNanos);
    timer.lead = std::clamp(timer.lead + clipped / 8, std::int64_t{0}, kMaxLeadNanos);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace vz::platform
