#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/detached.h"

namespace vz {
namespace {

using namespace std::chrono_literals;

// Many short threads started at once from several threads, as the engine's
// concurrent activations and the page's bursts of calls start them: every
// body runs exactly once, on the thread whose id was returned.
TEST(StartDetached, EveryBodyRunsOnceOnTheThreadItsIdNames) {
  constexpr int kStarters = 4, kEach = 250, kAll = kStarters * kEach;
  std::vector<std::thread::id> returned(kAll), ran_on(kAll);
  std::vector<std::atomic<int>> runs(kAll);
  std::mutex mutex;
  std::condition_variable all_ran;
  int ran = 0;

  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = s * kEach; i < (s + 1) * kEach; ++i) {
        returned[i] = start_detached([&, i] {
          ++runs[i];
          std::lock_guard lock(mutex);
          ran_on[i] = std::this_thread::get_id();
          if (++ran == kAll) all_ran.notify_all();
        });
      }
    });
  }
  for (auto& starter : starters) starter.join();

  std::unique_lock lock(mutex);
  ASSERT_TRUE(all_ran.wait_for(lock, 120s, [&] { return ran == kAll; })) << ran << " of " << kAll;
  for (int i = 0; i < kAll; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(ran_on[i], returned[i]) << i;
    EXPECT_NE(returned[i], std::this_thread::get_id()) << i;
  }
}

}  // namespace
}  // namespace vz
