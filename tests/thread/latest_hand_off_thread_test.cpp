#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/latest_hand_off.h"

namespace vz {
namespace {

// A receiving thread with a task queue, as a GUI loop is.
class Receiver {
 public:
  Receiver() : thread_([this] { loop(); }) {}
  ~Receiver() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (refuse_) return false;
      tasks_.push_back(std::move(task));
      ++posted_;
    }
    changed_.notify_all();
    return true;
  }
  void refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
  }
  int posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Blocks until every task posted so far has run.
  void drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
      lock.unlock();
      task();
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false, refuse_ = false, running_ = false;
  int posted_ = 0;
  std::thread thread_;
};

// Several threads offer rising values at once: the receiver applies them in
// rising order only, never more tasks run than were offered, and the last
// value offered is the last one applied.
TEST(LatestHandOff, BurstsFromManyThreadsEndInTheNewestValueAndNeverGoBack) {
  Receiver receiver;
  LatestHandOff<int> values;
  std::vector<int> applied;  // receiving thread only
  const LatestHandOff<int>::Dispatch dispatch = [&](std::function<void()> task) {
    return receiver.post(std::move(task));
  };
  auto apply = [&] {
    if (std::optional<int> v = values.take()) applied.push_back(*v);
  };
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> next{0};
  std::mutex order;  // so that each value offered is newer than the one before
  std::vector<std::thread> offerers;
  for (int t = 0; t < kThreads; ++t) {
    offerers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard lock(order);
        EXPECT_TRUE(values.offer(next.fetch_add(1), dispatch, apply));
      }
    });
  }
  for (auto& t : offerers) t.join();
  receiver.drain();
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back(), kThreads * kEach - 1);
  for (std::size_t i = 1; i < applied.size(); ++i) ASSERT_LT(applied[i - 1], applied[i]);
  EXPECT_LE(receiver.posted(), kThreads * kEach);
  EXPECT_GE(receiver.posted(), static_cast<int>(applied.size()));
}

// While a task is queued, later values ride on it; a refused dispatch keeps
// the value, and the next offer queues again and delivers the newest.
TEST(LatestHandOff, OneTaskPerBurstAndARefusalIsNotStuck) {
  LatestHandOff<int> values;
  std::vector<std::function<void()>> queued;
  bool refuse = false;
  const LatestHandOff<int>::Dispatch dispatch = [&](std::function<void()> task) {
    if (refuse) return false;
    queued.push_back(std::move(task));
    return true;
  };
  std::vector<int> applied;
  auto apply = [&] {
    if (std::optional<int> v = values.take()) applied.push_back(*v);
  };

  EXPECT_TRUE(values.offer(1, dispatch, apply));
  EXPECT_TRUE(values.offer(2, dispatch, apply));
  EXPECT_TRUE(values.offer(3, dispatch, apply));
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(applied, std::vector<int>{3});

  refuse = true;
  EXPECT_FALSE(values.offer(4, dispatch, apply));
  EXPECT_FALSE(values.offer(5, dispatch, apply));  // tries again: nothing counts as queued
  refuse = false;
  EXPECT_TRUE(values.offer(6, dispatch, apply));
  ASSERT_EQ(queued.size(), 2u);
  queued[1]();
  EXPECT_EQ(applied, (std::vector<int>{3, 6}));

  // A task that finds its value taken already applies nothing.
  EXPECT_TRUE(values.offer(7, dispatch, apply));
  EXPECT_EQ(values.take(), 7);
  queued[2]();
  EXPECT_EQ(applied, (std::vector<int>{3, 6}));
  // An empty dispatch refuses.
  EXPECT_FALSE(values.offer(8, LatestHandOff<int>::Dispatch{}, apply));
}

}  // namespace
}  // namespace vz
