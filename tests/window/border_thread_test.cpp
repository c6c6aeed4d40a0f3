// The border fade on threads of its own, stepped by a fake clock: a later
// theme stops the running fade at its next step, and the newer fade runs to
// its end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_native.h"
#include "window/border.h"

namespace vz {
namespace {

using platform::FakeClock;
using platform::FakeNativeWindowSystem;

constexpr platform::NativeHandle kWindow = 0x31;
constexpr double kFrame = 0.75 / 45;

bool wait_until(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Moves time on by one frame and waits until the fades have taken their step:
// `sleeps` sleeps made in all, `sleepers` of them blocked now.
void next_frame(FakeClock& clock, std::size_t sleeps, int sleepers) {
  clock.advance(platform::Clock::Duration(kFrame));
  ASSERT_TRUE(clock.wait_for_sleep_count(sleeps));
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == sleepers; }));
}

TEST(BorderFadeThreads, DarkThenLightSoonAfter) {
  FakeNativeWindowSystem native;
  FakeClock clock;
  WindowContext ctx{native, clock};
  std::atomic<int> fades_done{0};
  ctx.start_background = [&](std::function<void()> work) {
    std::thread([work = std::move(work), &fades_done] {
      work();
      ++fades_done;
    }).detach();
  };
  ctx.window_handle = kWindow;

  set_theme(ctx, "dark");
  ASSERT_TRUE(clock.wait_for_sleep_count(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  for (std::size_t i = 2; i <= 19; ++i) next_frame(clock, i, 1);  // 0.3 s in
  EXPECT_EQ(native.style_calls().size(), 19u);

  set_theme(ctx, "light");
  ASSERT_TRUE(clock.wait_for_sleep_count(20));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  // The dark fade wakes, finds itself superseded and ends; the light one goes on.
  next_frame(clock, 21, 1);
  ASSERT_TRUE(wait_until([&] { return fades_done.load() == 1; }));
  for (std::size_t i = 22; i <= 19 + 45; ++i) next_frame(clock, i, 1);
  clock.advance(platform::Clock::Duration(kFrame));
  ASSERT_TRUE(wait_until([&] { return fades_done.load() == 2; }));

  const auto calls = native.style_calls();
  ASSERT_EQ(calls.size(), 19u + 45u);
  EXPECT_NE(calls[18].value, 0x3a86c8);  // the dark fade had moved on
  for (std::size_t i = 19; i < calls.size(); ++i) EXPECT_EQ(calls[i].value, 0x3a86c8) << i;
  std::lock_guard lock(ctx.border_mutex);
  EXPECT_EQ(ctx.current_border_hex, "#3a86c8");
  EXPECT_EQ(ctx.target_border_hex, "#3a86c8");
}

}  // namespace
}  // namespace vz
