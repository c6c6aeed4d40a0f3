// Output style with real threads and the real clock: outputs of two
// activations never overlap, and the pointer and the random source may be
// used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeInput;
using Kind = FakeInput::Kind;

TEST(OutputStyleThreads, ANewActivationWaitsForThePressOfTheOldOne) {
  FakeInput input;
  Clicker clicker(input, platform::system_clock());
  clicker.output_action.store("left_click");
  clicker.press_ms = 120.0;
  clicker.press_jitter_ms = 20.0;
  clicker.timing_value.store({5, ""});
  clicker.positions.store({{10, 10}, {20, 20}});
  // At every press nothing else is down, and the pointer is at a point.
  std::atomic<int> overlaps{0}, presses{0};
  input.on_output([&](const FakeInput::Output& output) {
    if (output.kind != Kind::PressButton) return;
    ++presses;
    if (input.held().size() != 1) ++overlaps;
  });
  for (int round = 0; round < 6; ++round) {
    clicker.set_activation(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    // Switched off and on again in the middle of a press.
    clicker.set_activation(false);
    clicker.set_activation(true);
    std::this_thread::sleep_for(30ms);
  }
  clicker.set_activation(false);
  clicker.stop();
  ASSERT_TRUE(clicker.wait_threads_ended(10s));
  EXPECT_GE(presses.load(), 6);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(input.held().empty());
  // Every click was at a point, and the pointer is back where it started.
  for (const FakeInput::Output& output : input.outputs()) {
    if (output.kind == Kind::PressButton) {
      EXPECT_TRUE(output.pointer == (platform::ScreenPoint{10, 10}) ||
                  output.pointer == (platform::ScreenPoint{20, 20}));
    }
  }
  EXPECT_EQ(input.pointer_position(), (platform::ScreenPoint{0, 0}));
}

TEST(OutputStyleThreads, OptionsChangedWhileOutputRunsTakeEffectSafely) {
  FakeInput input;
  Clicker clicker(input, platform::system_clock());
  clicker.output_action.store("left_click");
  clicker.timing_value.store({1, ""});
  clicker.set_activation(true);
  std::thread changer([&] {
    for (int i = 0; i < 300; ++i) {
      clicker.interval_jitter_ms = static_cast<double>(i % 3);
      clicker.press_ms = static_cast<double>(i % 2);
      clicker.clicks_per_output = static_cast<std::uint64_t>(1 + i % 3);
      clicker.positions.store(i % 2 ? std::vector<platform::ScreenPoint>{{i, i}}
                                    : std::vector<platform::ScreenPoint>{});
      clicker.seed_random(static_cast<std::uint64_t>(i));
      std::this_thread::sleep_for(200us);
    }
  });
  changer.join();
  clicker.set_activation(false);
  clicker.stop();
  ASSERT_TRUE(clicker.wait_threads_ended(10s));
  EXPECT_GT(input.output_count(), 10u);
  EXPECT_TRUE(input.held().empty());
}

}  // namespace
}  // namespace vz
