// The fake clock that the engine's and the window's tests step by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "platform/fake/fake_clock.h"

namespace vz::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = Clock::Duration;

TEST(FakeClock, ASleeperWakesOnlyOnceTimeReachesItsDeadline) {
  FakeClock clock;
  const auto start = clock.now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(Seconds(1.0));
    woke = true;
  });
  const std::thread::id sleeper_id = sleeper.get_id();
  // The sleeper has to be registered before time moves. An advance made earlier would shift the
  // start of its sleep, and the recorded start checked below would no longer match.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(Seconds(0.6));
  // Real time for a wrongly woken thread to set the flag; without it the check could pass only
  // because that thread had not run yet.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.sleepers(), 1);
  // 0.6 s and 0.4 s meet the 1 s deadline exactly, so reaching it must be enough; otherwise the
  // join hangs.
  clock.advance(Seconds(0.4));
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(1));
  ASSERT_EQ(clock.sleep_count(), 1u);
  EXPECT_EQ(clock.sleeps()[0].start, start);
  EXPECT_EQ(clock.sleeps()[0].thread, sleeper_id);
}

TEST(FakeClock, ReleaseAllEndsEvenAnInfiniteSleep) {
  FakeClock clock;
  std::thread sleeper([&] { clock.sleep_for(Seconds(std::numeric_limits<double>::infinity())); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(Seconds(1e12));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.sleepers(), 1);
  clock.release_all();
  sleeper.join();
  // Runs on the test's own thread, with nobody left to advance the clock, yet the sleep is still
  // recorded.
  clock.sleep_for(Seconds(5));  // returns at once from now on
  EXPECT_EQ(clock.sleep_count(), 2u);
}

TEST(FakeClock, AutoModeMovesTimeByEachSleepAndRunsTheHookFirst) {
  FakeClock clock;
  clock.set_auto_advance(true);
  std::vector<double> seen_at;
  std::vector<double> lengths;
  clock.on_sleep([&](Seconds length) {
    seen_at.push_back(clock.elapsed().count());
    lengths.push_back(length.count());
  });
  clock.sleep_for(Seconds(0.25));
  clock.sleep_for(Seconds(0));
  clock.sleep_for(Seconds(-3));
  clock.sleep_for(Seconds(1.5));
  // Time goes 0, 0.25, 0.25, 0.25 and ends at 1.75: zero and -3 move nothing, though the hook is
  // told the raw -3.
  EXPECT_EQ(seen_at, (std::vector<double>{0.0, 0.25, 0.25, 0.25}));
  EXPECT_EQ(lengths, (std::vector<double>{0.25, 0, -3, 1.5}));
  EXPECT_DOUBLE_EQ(clock.elapsed().count(), 1.75);
  EXPECT_EQ(clock.sleep_count(), 4u);
}

TEST(FakeClock, SeveralSleepersWakeInDeadlineOrderAsTimeMoves) {
  FakeClock clock;
  std::atomic<int> awake{0};
  std::vector<std::thread> sleepers;
  for (double length : {0.1, 0.2, 0.3}) {
    sleepers.emplace_back([&clock, &awake, length] {
      clock.sleep_for(Seconds(length));
      ++awake;
    });
  }
  // All three deadlines must count from the same start before the first step.
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  for (int step = 1; step <= 3; ++step) {
    clock.advance(Seconds(0.1));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (awake < step && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(awake, step);
  }
  for (auto& thread : sleepers) thread.join();
}

}  // namespace
}  // namespace vz::platform
