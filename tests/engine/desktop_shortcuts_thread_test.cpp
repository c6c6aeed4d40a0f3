// The hotkeys as the desktop's shortcuts: the start (and a separate stop)
// combination is bound with the chosen keys as the preferred trigger; the
// desktop's presses follow the hotkeys' rules in toggle and hold mode; the
// trigger the desktop bound, also after the user changed it, is what the
// page's line names; a changed combination is bound again at once; where
// the desktop binds no trigger the keyboard's hotkeys stand in, and the
// line says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/clicker_rig.h"
#include "../support/eventually.h"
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
using test::eventually;
using test::kOff;
using test::kOn;

struct Rig : test::LiveClickerRig {
  FakeShortcuts desktop;
  std::atomic<int> keyboard_started{0};
  DesktopShortcuts shortcuts{desktop, clicker, [this] { ++keyboard_started; }};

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

TEST(DesktopShortcuts, AChangedCombinationIsBoundAgainAtOnce) {
  struct Step {
    const char* label;
    std::function<void(Clicker&)> change;
    std::size_t binds;               // after the change
    std::vector<std::string> start;  // the last bind's preferred start keys
    std::size_t shortcuts;           // in the last bind
  };
  const std::vector<Step> steps = {
      {"another key", [](Clicker& c) { c.toggle_key.store("f7"); }, 2, {"f7"}, 1},
      {"the same key again", [](Clicker& c) { c.toggle_key.store("f7"); }, 2, {"f7"}, 1},
      {"a field the shortcuts are not made of",
       [](Clicker& c) { c.output_action.store("b"); },
       2,
       {"f7"},
       1},
      {"a second key outside double mode",
       [](Clicker& c) { c.second_key.store("ctrl"); },
       2,
       {"f7"},
       1},
      {"double mode", [](Clicker& c) { c.double_mode = true; }, 3, {"ctrl", "f7"}, 1},
      {"a separate stop with no key yet",
       [](Clicker& c) { c.different_turn_off = true; },
       3,
       {"ctrl", "f7"},
       1},
      {"its key", [](Clicker& c) { c.turn_off_key.store("esc"); }, 4, {"ctrl", "f7"}, 2},
      {"its second key",
       [](Clicker& c) { c.turn_off_second_key.store("alt"); },
       5,
       {"ctrl", "f7"},
       2},
  };
  Rig rig;
  rig.clicker.toggle_key.store("f8");  // before the first bind: nothing is bound yet
  EXPECT_TRUE(rig.desktop.binds().empty());
  rig.shortcuts.bind();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change(rig.clicker);
    const auto binds = rig.desktop.binds();
    ASSERT_EQ(binds.size(), step.binds);
    ASSERT_EQ(binds.back().size(), step.shortcuts);
    EXPECT_EQ(binds.back()[0].preferred, step.start);
  }
  EXPECT_EQ(rig.desktop.binds().back()[1].preferred, (std::vector<std::string>{"alt", "esc"}));
}

TEST(DesktopShortcuts, WithoutATriggerTheKeyboardStandsInOnceAndTheLineSaysSo) {
  struct Case {
    const char* label;
    std::function<void(FakeShortcuts&)> answer;
    bool keyboard;
    std::string hotkeys;  // the line's hotkeys part
  };
  const std::vector<Case> cases = {
      {"a trigger",
       [](FakeShortcuts& d) {
         d.answer({{kStartShortcut, "F6"}});
       },
       false, "Hotkeys: the desktop's shortcut F6."},
      {"no shortcut at all", [](FakeShortcuts& d) { d.answer({}); }, true,
       "Hotkeys: only while an X11 window has the focus (the desktop bound no shortcut)."},
      {"a shortcut without a trigger",
       [](FakeShortcuts& d) {
         d.answer({{kStartShortcut, ""}, {kStopShortcut, "Esc"}});
       },
       true, "Hotkeys: only while an X11 window has the focus (the desktop bound no shortcut)."},
      {"a failure", [](FakeShortcuts& d) { d.fail("The desktop ended them."); }, true,
       "Hotkeys: only while an X11 window has the focus (the desktop's shortcuts failed)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    platform::FakeRoute route;
    InputPathFacts facts;
    facts.session = Session::Wayland;
    facts.route = kRoutePortal;
    facts.output_route = &route;
    facts.hotkeys_from_x11 = true;
    facts.shortcuts = &rig.shortcuts;
    rig.shortcuts.bind();
    c.answer(rig.desktop);
    EXPECT_EQ(rig.keyboard_started.load(), c.keyboard ? 1 : 0);
    EXPECT_EQ(rig.shortcuts.triggers().keyboard_instead, c.keyboard);
    const InputPathText text = describe_input_path(facts);
    EXPECT_EQ(text.path, "Output: the desktop's remote control. " + c.hotkeys);
    EXPECT_EQ(text.hint.empty(), !c.keyboard);
    EXPECT_EQ(text.path.find("none set"), std::string::npos);
    // Never started twice, whatever comes next.
    rig.desktop.answer({});
    rig.desktop.fail("again");
    EXPECT_EQ(rig.keyboard_started.load(), 1);
  }
}

// The keyboard's hotkeys stood in because the desktop bound nothing; then
// the user sets a trigger in the desktop's settings (ShortcutsChanged): the
// keyboard's hotkeys stop, so a press that reaches the program both ways
// switches once, and they stand in again if the trigger goes.
TEST(DesktopShortcuts, ATriggerSetLaterStopsTheKeyboardThatStoodIn) {
  test::LiveClickerRig base;
  FakeShortcuts desktop;
  std::atomic<int> started{0}, stopped{0};
  Clicker& clicker = base.clicker;
  DesktopShortcuts shortcuts{desktop, clicker,
                             [&] {
                               ++started;
                               clicker.start_key_listener();
                             },
                             [&] {
                               ++stopped;
                               clicker.stop_key_listener();
                             }};
  base.input.set_key_events(true);  // a tap between two looks still counts
  clicker.toggle_key.store("f6");
  clicker.output_action.store("a");
  clicker.timing_value.store({20, ""});
  const auto tap = [&](const char* key) {
    base.input.set_down(key, true);
    base.input.set_down(key, false);
  };

  shortcuts.bind();
  desktop.answer({});
  ASSERT_EQ(started.load(), 1);
  tap("f6");  // the keyboard stands in
  ASSERT_TRUE(eventually([&] { return clicker.activated.load(); }));
  tap("f6");
  ASSERT_TRUE(eventually([&] { return !clicker.activated.load(); }));
  ASSERT_TRUE(clicker.wait_output_released(5s));

  desktop.answer({{kStartShortcut, "F6"}});
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_FALSE(shortcuts.triggers().keyboard_instead);
  // No listener is left to read the keyboard.
  ASSERT_TRUE(clicker.wait_threads_ended(10s));
  base.input.set_down("f6", true);
  desktop.press(kStartShortcut, true);
  base.input.set_down("f6", false);
  desktop.press(kStartShortcut, false);
  EXPECT_TRUE(clicker.activated.load());
  EXPECT_EQ(clicker.generation(), 3u);  // on, off by the keyboard; on once by both
  desktop.press(kStartShortcut, true);
  desktop.press(kStartShortcut, false);
  EXPECT_FALSE(clicker.activated.load());

  // The trigger goes again: the keyboard stands in again, and works.
  ASSERT_TRUE(clicker.wait_output_released(5s));
  desktop.answer({{kStartShortcut, ""}});
  EXPECT_EQ(started.load(), 2);
  EXPECT_TRUE(shortcuts.triggers().keyboard_instead);
  tap("f6");
  EXPECT_TRUE(eventually([&] { return clicker.activated.load(); }));
  EXPECT_EQ(clicker.generation(), 5u);
}

}  // namespace
}  // namespace vz
