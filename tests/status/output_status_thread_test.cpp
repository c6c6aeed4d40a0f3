// The status menu with the clicker's real threads on the fakes: Start goes
// through the same switch as the hotkey and the hotkey stops it, the icon
// follows a hotkey at once, Stop returns only once a held output has been
// let go, and a start in hold-to-run is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../support/eventually.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_status_icon.h"
#include "platform/fake/fake_window.h"
#include "status/output_status.h"
#include "status/status_text.h"

namespace vz::status {
namespace {

using namespace std::chrono_literals;

using test::eventually;

struct Rig {
  platform::FakeClock clock;  // manual: a repeating worker sleeps until the end
  platform::FakeInput input{&clock};
  platform::FakeShellWindow window;
  Clicker clicker{input, clock};
  platform::FakeStatusIcon icon;
  OutputStatus status{clicker, window, clock, "VazizIvivize"};

  Rig() {
    input.set_key_events(true);
    clicker.set_events(&status);
    clicker.toggle_key.store("f6");
    clicker.output_action.store("left_click");
    status.start(&icon);
  }
  ~Rig() {
    clicker.stop();
    clock.release_all();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
    clicker.set_events(nullptr);
  }
  bool on_shown() const { return icon.last() && icon.last()->tooltip.rfind("Output on", 0) == 0; }
  bool off_shown() const { return icon.last() && icon.last()->tooltip.rfind("Output off", 0) == 0; }
  void tap(const char* key) {
    input.set_down(key, true);
    input.set_down(key, false);
  }
};

TEST(OutputStatusThreads, MenuStartIsTheHotkeysSwitchAndTheHotkeyStopsIt) {
  Rig r;
  r.clicker.start_key_listener();
  r.status.menu_chosen(kStartOutput);
  // Switched on before the menu's call returns, and shown on the icon and
  // in the title as it is.
  EXPECT_TRUE(r.clicker.activated.load());
  EXPECT_TRUE(r.on_shown());
  EXPECT_EQ(r.window.titles().back(), "VazizIvivize - on");
  ASSERT_TRUE(r.input.wait_for_outputs(1));

  // The stop key works on a start from the menu, as on one from the key.
  r.tap("f6");
  EXPECT_TRUE(eventually([&] { return !r.clicker.activated.load(); }));
  EXPECT_TRUE(eventually([&] { return r.off_shown(); }));
  EXPECT_EQ(r.window.titles().back(), "VazizIvivize");

  // And the start key, the other way.
  r.tap("f6");
  EXPECT_TRUE(eventually([&] { return r.on_shown(); }));
  r.status.menu_chosen(kStopOutput);
  EXPECT_FALSE(r.clicker.activated.load());
  EXPECT_TRUE(r.off_shown());
}

TEST(OutputStatusThreads, StopReturnsOnceAHeldOutputHasBeenLetGo) {
  for (const char* output : {"left_click", "shift"}) {
    SCOPED_TRACE(output);
    Rig r;
    r.clicker.output_action.store(output);
    r.clicker.timing_unit.store("hold");
    r.status.menu_chosen(kStartOutput);
    const std::string held = output == std::string("left_click") ? "left" : output;
    ASSERT_TRUE(r.input.wait_until_held(held));
    EXPECT_EQ(r.icon.last()->tooltip, std::string("Output on: ") +
                                          (held == "left" ? "left click" : "the SHIFT key") +
                                          " held down, F6 to stop");
    r.status.menu_chosen(kStopOutput);
    EXPECT_TRUE(r.input.held().empty()) << "still held as Stop returned";
    EXPECT_TRUE(r.off_shown());
  }
}

TEST(OutputStatusThreads, InHoldToRunTheMenuStartsNothingAndTheHeldKeyStillRuns) {
  Rig r;
  r.clicker.hold_mode.store(true);
  r.clicker.start_key_listener();
  r.status.refresh();
  EXPECT_FALSE(r.icon.last()->menu[1].enabled);
  EXPECT_EQ(r.icon.last()->tooltip, "Output off: hold F6 to run");
  r.status.menu_chosen(kStartOutput);
  EXPECT_FALSE(r.clicker.activated.load());

  r.input.set_down("f6", true);
  EXPECT_TRUE(eventually([&] { return r.on_shown(); }));
  EXPECT_EQ(r.icon.last()->tooltip, "Output on: left click every 100 ms, release F6 to stop");
  r.input.set_down("f6", false);
  EXPECT_TRUE(eventually([&] { return r.off_shown(); }));
}

TEST(OutputStatusThreads, ChangesFromManyThreadsEndInTheLastState) {
  Rig r;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        r.clicker.set_activation((i + t) % 2 == 0);
        r.status.output_counted(static_cast<std::uint64_t>(i));
        r.status.refresh();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  r.clicker.set_activation(false);
  EXPECT_TRUE(r.off_shown());
  EXPECT_EQ(r.window.titles().back(), "VazizIvivize");
}

// The menu open holds clicks back as the clicker's own rule does; a chosen
// entry or the menu's close lets them go on. Time moves by hand: 50 ms per
// step, a click every 50 ms.
TEST(OutputStatusThreads, NoClickWhileTheMenuIsOpenUntilItClosesOrAnEntryIsChosen) {
  Rig r;
  r.clicker.timing_value.store({50, ""});
  const auto clicks = [&] {
    std::size_t n = 0;
    for (const auto& o : r.input.outputs()) n += o.kind == platform::FakeInput::Kind::Click ? 1 : 0;
    return n;
  };
  const auto steps = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(r.clock.wait_until_asleep(1));
      r.clock.advance(platform::Clock::Duration(0.05));
    }
    ASSERT_TRUE(r.clock.wait_until_asleep(1));
  };
  r.clicker.set_activation(true);
  steps(3);
  ASSERT_GE(clicks(), 3u);
  for (const bool by_entry : {false, true}) {
    SCOPED_TRACE(by_entry ? "an entry chosen" : "the menu closed");
    r.status.menu_shown(true);
    steps(1);  // a click under way ends
    const std::size_t held = clicks();
    steps(10);
    EXPECT_EQ(clicks(), held) << "clicks while the menu was open";
    EXPECT_TRUE(r.clicker.activated.load());
    if (by_entry) {
      r.status.menu_chosen(kShowWindow);
    } else {
      r.status.menu_shown(false);
    }
    steps(3);
    EXPECT_GE(clicks(), held + 2) << "the clicks did not go on";
  }
}

}  // namespace
}  // namespace vz::status
