// Commands from many bridge threads at once, racing the trigger listener and
// running output workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "commands/page_clicker_events.h"
#include "json/json.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using namespace std::chrono_literals;

// Plain real time, so the listener and the workers run at their own pace.
class RealClock : public platform::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration seconds) override {
    if (seconds.count() > 0) std::this_thread::sleep_for(std::min(seconds, Duration(3600)));
  }
};

// Real time: the listener polls and the workers click while the commands run.
TEST(CommandsThreads, CommandsRaceTheListenerAndWorkers) {
  platform::FakeInput input;
  platform::FakeShellWindow window;
  RealClock clock;
  Clicker state(input, clock);
  PageClickerEvents events(window);
  state.set_events(&events);
  Commands commands(state, CommandServices{});

  commands.set_key("main", "F6");
  commands.set_mouse("output", "left");
  commands.set_timing("1", "milliseconds");
  state.start_key_listener();

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;  // even, as is every thread's final count
  std::atomic<int> malformed{0};
  std::vector<std::thread> threads;

  // The user pressing F6 again and again.
  std::atomic<bool> typing{true};
  threads.emplace_back([&] {
    bool down = false;
    while (typing.load()) {
      down = !down;
      input.set_down("f6", down);
      std::this_thread::sleep_for(7ms);
    }
    input.set_down("f6", false);
  });

  // The listener polls every 10 ms and the key flips every 7 ms, while the
  // rounds may all be over within a few milliseconds. So the commands go on,
  // past kRounds, until the listener has acted on a press (and told the
  // page) or a generous deadline has passed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto listener_seen = [&] { return window.script_count() > 0 && input.query_count() > 0; };
  std::vector<std::thread> bridge;
  for (int t = 0; t < kThreads; ++t) {
    bridge.emplace_back([&, t] {
      // Past kRounds the rounds end in pairs, keeping each thread's count even.
      for (int i = 0; i < kRounds || i % 2 != 0 ||
                      (!listener_seen() && std::chrono::steady_clock::now() < deadline);
           ++i) {
        if (i >= kRounds) std::this_thread::sleep_for(1ms);
        // Each thread inverts hold mode an even number of times in all.
        commands.call("toggle_hold_mode", {});
        switch ((i + t) % 8) {
          case 0:
            commands.call("set_key", {"main", i % 2 ? "F6" : "Control"});
            break;
          case 1:
            commands.call("set_mouse", {"output", i % 3 ? "left" : "right"});
            break;
          case 2:
            commands.call("set_timing",
                          {std::to_string(1 + i % 3), i % 2 ? "milliseconds" : "hold"});
            break;
          case 3:
            commands.call("toggle_double_mode", {i % 2 == 0});
            break;
          case 4:
            commands.call("toggle_turn_off_mode", {i % 2 == 0});
            break;
          case 5:
            commands.call(i % 4 == 1 ? "reset_output" : "set_key",
                          i % 4 == 1 ? json::Array{} : json::Array{"second", "a"});
            break;
          case 6:
            commands.call("reset_timings", {});
            break;
          case 7:
            if (i % 16 == 7) commands.call("reset_output", {});
            commands.call("set_key", {"main", "F6"});
            commands.call("set_mouse", {"output", "left"});
            break;
        }
        const json::Value config = commands.call("get_config", {}).value();
        if (!config.is_object() || config.as_object().size() != 11) malformed.fetch_add(1);
      }
    });
  }
  for (auto& b : bridge) b.join();
  typing.store(false);
  threads[0].join();

  EXPECT_EQ(malformed.load(), 0);
  // Every inversion of hold mode took effect: an even number of them in all.
  EXPECT_FALSE(state.hold_mode.load());
  // The listener and the workers did run alongside the commands.
  EXPECT_GT(window.script_count(), 0u);
  EXPECT_GT(input.query_count(), 0u);

  state.stop();
  EXPECT_TRUE(state.wait_output_released(2s));
  EXPECT_TRUE(state.wait_threads_ended(10s));
  EXPECT_TRUE(input.held().empty());
}

// Both resets and the listener switch activation at once; whatever the order,
// the last word to the page matches the final state.
TEST(CommandsThreads, ResetsRacingActivation) {
  platform::FakeInput input;
  platform::FakeShellWindow window;
  RealClock clock;
  Clicker state(input, clock);
  PageClickerEvents events(window);
  state.set_events(&events);
  Commands commands(state, CommandServices{});
  commands.set_timing("hold", "hold");  // not a number: 100.0, unit hold
  state.start_key_listener();

  for (int round = 0; round < 50; ++round) {
    commands.set_key("main", "F6");
    commands.set_key("output", "a");
    state.set_activation(true);
    std::thread a([&] { commands.reset_output(); });
    std::thread b([&] { commands.reset_inputs(); });
    a.join();
    b.join();
    EXPECT_FALSE(state.activated.load());
    EXPECT_EQ(state.output_action.load(), KeyField());
  }
  state.stop();
  EXPECT_TRUE(state.wait_threads_ended(10s));
  EXPECT_TRUE(input.held().empty());
}

}  // namespace
}  // namespace vz
