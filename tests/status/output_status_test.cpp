// The status outside the page on the fakes, without output threads: the
// look and the title follow each activation change and nothing else, the
// count changes at most once a second, the menu's window items, the icon's
// placement in the log, and the end at the window's close.
#include "status/output_status.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_status_icon.h"
#include "platform/fake/fake_window.h"
#include "status/icon_art.h"
#include "status/status_text.h"

namespace vz::status {
namespace {

using namespace std::chrono_literals;

struct Rig {
  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  platform::FakeShellWindow window;
  Clicker clicker{input, clock};
  platform::FakeStatusIcon icon;
  OutputStatus status{clicker, window, clock, "VazizIvivize"};

  Rig() {
    clicker.set_events(&status);
    clicker.toggle_key.store("f6");
    clicker.output_action.store("left_click");
  }
  ~Rig() { clicker.set_events(nullptr); }

  // Output switched on or off the way the clicker tells its observer,
  // without starting a worker.
  void switch_to(bool on) {
    clicker.activated.store(on);
    status.activation_changed(on);
  }
  std::string tooltip() const { return icon.last() ? icon.last()->tooltip : "(nothing shown)"; }
};

TEST(OutputStatus, StartShowsTheOffStateOnTheIconAndKeepsTheTitle) {
  Rig r;
  r.status.start(&r.icon);
  ASSERT_EQ(r.icon.look_count(), 1u);
  const platform::StatusIconLook look = *r.icon.last();
  EXPECT_EQ(look.title, "VazizIvivize");
  EXPECT_EQ(look.tooltip, "Output off: F6 to start");
  EXPECT_EQ(*look.images, draw_icon_set(false));
  EXPECT_EQ(look.menu, menu_items(snapshot_of(r.clicker)));
  EXPECT_TRUE(r.window.titles().empty()) << "the window was made with its title";
}

TEST(OutputStatus, LookAndTitleFollowEachActivationChangeAndNothingElse) {
  Rig r;
  r.status.start(&r.icon);
  r.switch_to(true);
  ASSERT_EQ(r.icon.look_count(), 2u);
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, F6 to stop");
  EXPECT_EQ(*r.icon.last()->images, draw_icon_set(true));
  EXPECT_EQ(r.icon.last()->menu[1].id, kStopOutput);
  EXPECT_EQ(r.window.titles().back(), "VazizIvivize - on");

  // Told again with nothing changed (the clicker tells of every switch,
  // also off while off): nothing is handed over.
  r.status.activation_changed(true);
  r.status.refresh();
  EXPECT_EQ(r.icon.look_count(), 2u);
  EXPECT_EQ(r.window.titles().size(), 1u);

  r.switch_to(false);
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start");
  EXPECT_EQ(r.window.titles(), (std::vector<std::string>{"VazizIvivize - on", "VazizIvivize"}));
  r.status.activation_changed(false);
  EXPECT_EQ(r.icon.look_count(), 3u);

  // A setting the words use, changed from the page: shown at the refresh
  // that follows the page's call; the title stays.
  r.clicker.toggle_key.store("f9");
  r.status.refresh();
  EXPECT_EQ(r.tooltip(), "Output off: F9 to start");
  EXPECT_EQ(r.window.titles().size(), 2u);
}

// Why the output route stopped (the desktop ended it) stays in the tooltip
// while output is off, and goes at the next start. A limit reached is the
// page's to say.
TEST(OutputStatus, WhyTheRouteStoppedStaysInTheTooltipUntilTheNextStart) {
  Rig r;
  r.status.start(&r.icon);
  r.switch_to(true);
  r.switch_to(false);
  r.status.stopped_by_itself("Stopped after 500 clicks");
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start");
  const std::string why =
      "The desktop ended remote control. Restart VazizIvivize to allow it again.";
  r.status.output_stopped(why);
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start\n" + why);
  r.status.refresh();
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start\n" + why);
  r.switch_to(true);
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, F6 to stop");
  r.switch_to(false);
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start");
}

TEST(OutputStatus, TheCountChangesAtMostOnceASecondAndBelongsToItsActivation) {
  Rig r;
  r.status.start(&r.icon);
  r.switch_to(true);
  const std::size_t before = r.icon.look_count();
  r.status.output_counted(1);  // the first figure shows at once
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, 1 sent, F6 to stop");
  for (int n = 2; n <= 10; ++n) {  // every 100 ms for 0.9 s: kept back
    r.clock.advance(0.1s);
    r.status.output_counted(static_cast<std::uint64_t>(n));
  }
  EXPECT_EQ(r.icon.look_count(), before + 1);
  r.clock.advance(0.1s);  // a second after the last figure shown
  r.status.output_counted(1234);
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, 1,234 sent, F6 to stop");
  EXPECT_EQ(r.icon.look_count(), before + 2);

  // Off: the count is gone with its activation; the next one's first
  // figure shows at once.
  r.switch_to(false);
  EXPECT_EQ(r.tooltip(), "Output off: F6 to start");
  r.switch_to(true);
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, F6 to stop");
  r.status.output_counted(1);
  EXPECT_EQ(r.tooltip(), "Output on: left click every 100 ms, 1 sent, F6 to stop");
}

TEST(OutputStatus, ShowWindowAndTheIconBringTheWindowForwardAndQuitClosesIt) {
  Rig r;
  r.status.start(&r.icon);
  r.status.icon_activated();
  r.status.menu_chosen(kShowWindow);
  EXPECT_EQ(r.window.calls(), (std::vector<std::string>{"present", "present"}));
  r.status.menu_chosen(99);  // no such item: logged, nothing done
  EXPECT_NE(log::last_line_for_test().find("unknown menu item 99"), std::string::npos);
  r.status.menu_chosen(kQuit);
  EXPECT_TRUE(r.window.destroyed());

  // The window's close takes the icon down; later changes show nothing.
  r.status.window_closed();
  EXPECT_TRUE(r.icon.removed());
  const std::size_t looks = r.icon.look_count(), titles = r.window.titles().size();
  r.switch_to(true);
  EXPECT_EQ(r.icon.look_count(), looks);
  EXPECT_EQ(r.window.titles().size(), titles);
}

TEST(OutputStatus, WithoutAnIconTheTitleStillFollowsAndAFailingWindowStopsNothing) {
  Rig r;
  r.status.start(nullptr);
  r.switch_to(true);
  EXPECT_EQ(r.window.titles().back(), "VazizIvivize - on");

  Rig failing;
  failing.window.fail("set_title");
  failing.window.fail("present");
  failing.status.start(&failing.icon);
  failing.switch_to(true);
  EXPECT_EQ(failing.tooltip(), "Output on: left click every 100 ms, F6 to stop");
  failing.status.icon_activated();
  EXPECT_NE(log::last_line_for_test().find("bringing the window to the front"), std::string::npos);
}

TEST(OutputStatus, WhereTheIconHasNoPlaceTheLogSaysSoOncePerChange) {
  Rig r;
  r.status.start(&r.icon);
  log::reset_for_test();
  r.status.placement_changed(false, "no status notifier watcher");
  EXPECT_NE(
      log::last_line_for_test().find("running without a status icon: no status notifier watcher"),
      std::string::npos);
  log::info("test", "marker");
  r.status.placement_changed(false, "no status notifier watcher");  // no change: not written
  EXPECT_NE(log::last_line_for_test().find("marker"), std::string::npos);
  r.status.placement_changed(true, "");  // the watcher came
  EXPECT_NE(log::last_line_for_test().find("the status icon is on the desktop"), std::string::npos);
  r.status.placement_changed(false, "the session bus went away");
  EXPECT_NE(
      log::last_line_for_test().find("running without a status icon: the session bus went away"),
      std::string::npos);
}

}  // namespace
}  // namespace vz::status
