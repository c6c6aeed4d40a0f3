// Switching the output from outside the hotkeys (the command line's --toggle,
// --on and --off, a desktop's shortcut), with the listener running on key
// events beside it: in toggle mode the requests switch and flip; in hold mode
// --on stands for the combination held until --off, so the listener's own
// look at the keys does not end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/clicker_rig.h"
#include "../support/eventually.h"
#include "engine/clicker.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeInput;
using test::kFailed;
using test::kOff;
using test::kOn;

using test::eventually;

struct Rig : test::LiveClickerRig {
  explicit Rig(bool hold_mode) {
    input.set_key_events(true);
    clicker.toggle_key.store("f6");
    clicker.hold_mode = hold_mode;
    clicker.output_action.store("left_click");
    clicker.timing_unit.store("hold");
    clicker.start_key_listener();
  }
  ~Rig() {
    input.set_down("f6", false);
    clicker.stop();
    EXPECT_TRUE(clicker.wait_output_released(5s));
  }
  // Lets the listener look at the keys after the latest change.
  void settle() {
    input.set_down("esc", true);
    input.set_down("esc", false);
    std::this_thread::sleep_for(50ms);
  }
};

TEST(OutputSwitch, InToggleModeOnAndOffSwitchAndToggleFlips) {
  Rig rig(false);
  struct Step {
    OutputSwitch request;
    bool on_after;
    std::uint64_t generation_after;
  };
  const std::vector<Step> steps = {
      {OutputSwitch::On, true, 1},      {OutputSwitch::On, true, 1},  // already on: no new worker
      {OutputSwitch::Toggle, false, 2}, {OutputSwitch::Off, false, 2},
      {OutputSwitch::Toggle, true, 3},  {OutputSwitch::Off, false, 4},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(rig.clicker.switch_output(step.request), step.on_after);
    rig.settle();
    EXPECT_EQ(rig.clicker.activated.load(), step.on_after);
    EXPECT_EQ(rig.clicker.generation(), step.generation_after);
    const std::set<std::string> held =
        step.on_after ? std::set<std::string>{"left"} : std::set<std::string>{};
    EXPECT_TRUE(eventually([&] { return rig.input.held() == held; }))
        << "held output follows the switch";
  }
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff, kOn, kOff}));
}

TEST(OutputSwitch, InHoldModeOnHoldsUntilOffWhateverTheKeysDo) {
  Rig rig(true);
  ASSERT_TRUE(rig.clicker.switch_output(OutputSwitch::On));
  ASSERT_TRUE(rig.input.wait_until_held("left"));
  // The keys are up and the listener has looked at them: still on.
  rig.settle();
  EXPECT_TRUE(rig.clicker.activated.load());
  // A press and release of the hotkey itself does not end it either.
  rig.input.set_down("f6", true);
  rig.input.set_down("f6", false);
  rig.settle();
  EXPECT_TRUE(rig.clicker.activated.load());
  EXPECT_EQ(rig.clicker.generation(), 1u);

  EXPECT_FALSE(rig.clicker.switch_output(OutputSwitch::Off));
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  // Off for good: the hotkey works as before, on while held only.
  rig.input.set_down("f6", true);
  ASSERT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
  rig.input.set_down("f6", false);
  ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  ASSERT_TRUE(rig.events.wait_for(4));
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff, kOn, kOff}));
}

TEST(OutputSwitch, InHoldModeAnythingThatSwitchesOffEndsTheOutsideHold) {
  // A reset from the page (set_activation(false)), and a failing output.
  {
    Rig rig(true);
    rig.clicker.switch_output(OutputSwitch::Toggle);
    ASSERT_TRUE(rig.input.wait_until_held("left"));
    rig.clicker.set_activation(false);
    ASSERT_TRUE(rig.input.wait_until_nothing_held());
    rig.settle();
    EXPECT_FALSE(rig.clicker.activated.load()) << "the listener switched it on again";
    EXPECT_EQ(rig.clicker.generation(), 2u);
  }
  {
    Rig rig(true);
    rig.input.fail_mouse(true);
    rig.clicker.switch_output(OutputSwitch::On);  // on, until the press fails
    ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
    rig.settle();
    // Once, not over and over as for a key that stays down. (The failing
    // worker's notices may come before the switch's own.)
    std::vector<test::Report> reports = rig.events.reports();
    std::sort(reports.begin(), reports.end());
    std::vector<test::Report> expected{kOn, kOff, kFailed};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(rig.clicker.activated.load());
  }
  {
    // A limit reached: the output stops by itself and stays off.
    Rig rig(true);
    rig.clicker.stop_after_seconds.store(0.2);
    rig.clicker.switch_output(OutputSwitch::On);
    ASSERT_TRUE(rig.input.wait_until_held("left"));
    ASSERT_TRUE(rig.input.wait_until_nothing_held());
    ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
    rig.settle();
    EXPECT_FALSE(rig.clicker.activated.load()) << "the listener switched it on again";
    EXPECT_EQ(rig.clicker.generation(), 2u);
  }
}

}  // namespace
}  // namespace vz
