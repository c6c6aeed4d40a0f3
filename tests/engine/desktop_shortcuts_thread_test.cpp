// The hotkeys as the desktop's shortcuts: the start (and a separate stop)
// combination is bound with the chosen keys as the preferred trigger; the
// desktop's presses follow the hotkeys' rules in toggle and hold mode; the
// trigger the desktop bound, also after the user changed it, is what the
// page's line names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/clicker_rig.h"
#include "engine/clicker.h"
#include "engine/desktop_shortcuts.h"
#include "engine/output_routes.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_route.h"
#include "platform/fake/fake_shortcuts.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeShortcuts;
using test::kOff;
using test::kOn;

struct Rig : test::LiveClickerRig {
  FakeShortcuts desktop;
  DesktopShortcuts shortcuts{desktop, clicker};

  Rig() {
    clicker.toggle_key.store("f6");
    clicker.output_action.store("a");
    clicker.timing_unit.store("hold");
  }
  ~Rig() {
    clicker.stop();
    EXPECT_TRUE(clicker.wait_output_released(5s));
  }
};

TEST(DesktopShortcuts, TheCombinationsAreBoundWithTheChosenKeys) {
  struct Case {
    const char* label;
    bool double_mode, different;
    KeyField second, off, off_second;
    std::vector<std::vector<std::string>> preferred;  // start, then stop
  };
  const std::vector<Case> cases = {
      {"one key", false, false, std::nullopt, std::nullopt, std::nullopt, {{"f6"}}},
      {"two keys", true, false, "ctrl", std::nullopt, std::nullopt, {{"ctrl", "f6"}}},
      {"second key outside double mode",
       false,
       false,
       "ctrl",
       std::nullopt,
       std::nullopt,
       {{"f6"}}},
      {"separate stop", false, true, std::nullopt, "esc", std::nullopt, {{"f6"}, {"esc"}}},
      {"stop falls back key by key",
       true,
       true,
       "ctrl",
       std::nullopt,
       "alt",
       {{"ctrl", "f6"}, {"alt", "f6"}}},
      {"separate stop with no keys",
       false,
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"f6"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.clicker.double_mode = c.double_mode;
    rig.clicker.different_turn_off = c.different;
    rig.clicker.second_key.store(c.second);
    rig.clicker.turn_off_key.store(c.off);
    rig.clicker.turn_off_second_key.store(c.off_second);
    rig.shortcuts.bind();
    const auto binds = rig.desktop.binds();
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_EQ(binds[0].size(), c.preferred.size());
    for (std::size_t i = 0; i < c.preferred.size(); ++i) {
      EXPECT_EQ(binds[0][i].id, i == 0 ? kStartShortcut : kStopShortcut);
      EXPECT_EQ(binds[0][i].preferred, c.preferred[i]);
      EXPECT_FALSE(binds[0][i].description.empty());
    }
  }
}

TEST(DesktopShortcuts, InToggleModeStartTogglesAndAReleaseDoesNothing) {
  Rig rig;
  rig.shortcuts.bind();
  rig.desktop.press(kStartShortcut, true);
  ASSERT_TRUE(rig.input.wait_until_held("a"));
  rig.desktop.press(kStartShortcut, false);
  EXPECT_TRUE(rig.clicker.activated.load());
  rig.desktop.press(kStartShortcut, true);
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  rig.desktop.press(kStartShortcut, false);
  EXPECT_FALSE(rig.clicker.activated.load());
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff}));
}

TEST(DesktopShortcuts, WithASeparateStopStartOnlySwitchesOn) {
  Rig rig;
  rig.clicker.different_turn_off = true;
  rig.clicker.turn_off_key.store("esc");
  rig.shortcuts.bind();
  rig.desktop.press(kStartShortcut, true);
  rig.desktop.press(kStartShortcut, false);
  rig.desktop.press(kStartShortcut, true);  // still on
  EXPECT_TRUE(rig.clicker.activated.load());
  rig.desktop.press(kStopShortcut, true);
  EXPECT_FALSE(rig.clicker.activated.load());
  EXPECT_EQ(rig.clicker.generation(), 2u);
}

TEST(DesktopShortcuts, InHoldModeTheOutputRunsWhileStartIsHeld) {
  Rig rig;
  rig.clicker.hold_mode = true;
  rig.clicker.start_key_listener();  // its look at the (up) keys must not end it
  rig.shortcuts.bind();
  rig.desktop.press(kStartShortcut, true);
  ASSERT_TRUE(rig.input.wait_until_held("a"));
  rig.input.set_down("esc", true);
  rig.input.set_down("esc", false);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(rig.clicker.activated.load());
  rig.desktop.press(kStartShortcut, false);
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  EXPECT_FALSE(rig.clicker.activated.load());
}

TEST(DesktopShortcuts, ThePageNamesTheTriggerInForce) {
  Rig rig;
  platform::FakeRoute route;
  InputPathFacts facts;
  facts.session = Session::Wayland;
  facts.route = kRouteWlroots;
  facts.output_route = &route;
  facts.shortcuts = &rig.shortcuts;
  rig.shortcuts.bind();
  EXPECT_EQ(describe_input_path(facts).path,
            "Output: the compositor's virtual pointer and keyboard. Hotkeys: waiting for the "
            "desktop's shortcut "
            "dialog.");
  rig.desktop.answer({{kStartShortcut, "F6"}});
  EXPECT_EQ(
      describe_input_path(facts).path,
      "Output: the compositor's virtual pointer and keyboard. Hotkeys: the desktop's shortcut F6.");
  EXPECT_EQ(describe_input_path(facts).hint, "");
  // The user gave it another trigger in the desktop's settings.
  rig.desktop.answer({{kStartShortcut, "Ctrl+Alt+K"}});
  EXPECT_EQ(describe_input_path(facts).path,
            "Output: the compositor's virtual pointer and keyboard. Hotkeys: the desktop's "
            "shortcut Ctrl+Alt+K.");
  rig.desktop.fail("The desktop ended VazizIvivize's shortcuts.");
  EXPECT_EQ(describe_input_path(facts).hint,
            "To switch output from any window, bind \u201cvazizivivize --toggle\u201d to a key in "
            "the desktop's "
            "keyboard settings.");
}

}  // namespace
}  // namespace vz
