/*
 * Keeps time as a tick offset from a fixed start and holds sleeping threads until that offset
 * reaches their deadline. One mutex guards the offset, the records and the deadlines, and one
 * condition variable serves both the sleepers and the tests that wait for them. A sleep is
 * recorded first, its hook then runs unlocked, and only after that does the thread move time or
 * block.
 */
#include "platform/fake/fake_clock.h"

namespace vz::platform {

namespace {
// Sleeps longer than this never end by advancing time (they need release_all).
constexpr double kNeverSeconds = 1e9;
}  // namespace

FakeClock::FakeClock(TimePoint start) : start_(start) {}

FakeClock::Ticks FakeClock::to_ticks(Duration seconds) {
  // The negated comparison sends NaN here as well as infinity, neither of which can be rounded to
  // ticks.
  if (!(seconds.count() < kNeverSeconds)) return Ticks::max();
  return std::chrono::round<Ticks>(seconds);
}

Clock::TimePoint FakeClock::now() {
  std::lock_guard lock(mutex_);
  return start_ + offset_;
}

Clock::Duration FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<Duration>(offset_);
}

void FakeClock::sleep_for(Duration seconds) {
  std::function<void(Duration)> hook;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back({seconds, start_ + offset_, std::this_thread::get_id()});
    hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(seconds);
  if (!(seconds.count() > 0)) return;

  std::unique_lock lock(mutex_);
  const Ticks length = to_ticks(seconds);
  if (auto_advance_ && length != Ticks::max()) {
    if (!released_) offset_ += length;
    lock.unlock();
    changed_.notify_all();
    return;
  }
  // Compares by subtraction because the sum could overflow. With the offset at 5 s, a sleep of 2 s
  // gets deadline 7 s, which advance(2) reaches exactly.
  const Ticks deadline =
      length == Ticks::max() || offset_ > Ticks::max() - length ? Ticks::max() : offset_ + length;
  ++sleepers_;
  const auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock,
                [&] { return released_ || (deadline != Ticks::max() && offset_ >= deadline); });
  // Erasing by iterator removes this thread's entry alone; erasing by value would also drop equal
  // deadlines of other sleepers.
  deadlines_.erase(entry);
  --sleepers_;
  lock.unlock();
  changed_.notify_all();
}

void FakeClock::advance(Duration seconds) {
  {
    std::lock_guard lock(mutex_);
    if (released_ || !(seconds.count() > 0)) return;
    const Ticks step = to_ticks(seconds);
    // Stops one tick short of the maximum, which marks a sleep without end, so even an infinite
    // step wakes just the finite sleepers.
    offset_ = step == Ticks::max() || offset_ > Ticks::max() - step ? Ticks::max() - Ticks(1)
                                                                    : offset_ + step;
  }
  changed_.notify_all();
}

void FakeClock::set_auto_advance(bool on) {
  std::lock_guard lock(mutex_);
  auto_advance_ = on;
}

void FakeClock::on_sleep(std::function<void(Duration)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FakeClock::Sleep> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::size_t FakeClock::sleep_count() const {
  std::lock_guard lock(mutex_);
  return sleeps_.size();
}

bool FakeClock::wait_for_sleep_count(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleeps_.size() >= n; });
}

int FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool FakeClock::wait_for_sleepers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

bool FakeClock::wait_until_asleep(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // A woken thread's deadline stays listed until that thread erases it, so right after advance
    // this is false although sleepers_ still counts the thread.
    const bool none_due = deadlines_.empty() || *deadlines_.begin() > offset_;
    return none_due && sleepers_ >= n;
  });
}

void FakeClock::release_all() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

}  // namespace vz::platform
