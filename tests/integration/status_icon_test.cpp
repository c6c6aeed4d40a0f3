// The status icon of the program itself, on the test display, with a test
// watcher on a private session bus standing in for the desktop's panel: the
// item registers, its properties say the state, its state and the window's
// title follow the start key, its menu starts and stops output (seen at a
// window that records the clicks) and quits, also while an output is held,
// and with unsaved changes it shows the window and asks first; without a
// watcher the program runs on and says so once, and registers when
// one comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/click_receiver.h"
#include "../support/kept_output.h"
#include "../support/program_process.h"
#include "../support/status_watcher.h"
#include "platform/input.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::alive;
using test::eventually;
using test::kProgram;
using test::run;
using test::screen_pixel;
using testing::PrivateBus;
using testing::StatusWatcher;

// Visible windows whose title is exactly `title`.
std::vector<std::string> windows_titled(const std::string& title) {
  std::istringstream lines(
      run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StatusIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
    char pattern[] = "/tmp/vz-status-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::create_directories(home_ / "appdata" / "VazizIvivize");
  }
  void TearDown() override {
    if (pid_ > 0 && alive(pid_)) run("kill -TERM " + std::to_string(pid_));
    if (pid_ > 0) eventually([&] { return !alive(pid_); }, 20s);
    // One that did not end is ended, so no later test finds it running on
    // the display (the one-copy lock of an X display is the user's).
    if (pid_ > 0 && alive(pid_)) run("kill -KILL " + std::to_string(pid_));
    test::keep_if_failed(home_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void write_config(const std::string& output, const std::string& value, const std::string& unit) {
    std::ofstream(home_ / "appdata" / "VazizIvivize" / "config.json")
        << R"({"toggle_key": "f6", "second_key": null, "double_mode": false, "different_turn_off": false,
    "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false, "output_action": ")"
        << output << R"(", "timing_value": )" << value << R"(, "timing_unit": ")" << unit
        << R"("})";
  }

  // The program on the test display, on `bus` (none: no session bus at all).
  void start(const std::string& bus) {
    const std::string h = home_.string();
    // Without a bus, GTK's accessibility bridge would have dbus-launch start
    // one on the display (the program's own code never does): kept off.
    const std::string bus_env = bus.empty() ? "-u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1"
                                            : "DBUS_SESSION_BUS_ADDRESS='" + bus + "'";
    pid_ =
        std::atoi(run("cd '" + h + "' && env " + bus_env + " HOME='" + h + "' XDG_CONFIG_HOME='" +
                      h + "/config' XDG_STATE_HOME='" + h + "/state' XDG_RUNTIME_DIR='" + h +
                      "/run' APPDATA='" + h + "/appdata' ASAN_OPTIONS=detect_leaks=0 '" + kProgram +
                      "' >>'" + h + "/program.log' 2>&1 & echo $!")
                      .c_str());
    ASSERT_GT(pid_, 0);
  }
  std::string program_log() {
    std::ifstream in(home_ / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path home_;
  int pid_ = 0;
};

TEST_F(StatusIcon, RegistersFollowsTheStartKeyAndItsMenuStartsStopsAndQuits) {
  write_config("left_click", "50", "milliseconds");
  PrivateBus bus;
  StatusWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.wait_named(10s));
  bench::ClickReceiver receiver;
  ASSERT_TRUE(receiver.open({0, 0, 300, 300, true}));

  start(bus.address());
  const auto registered = watcher.wait_item(90s);
  ASSERT_TRUE(registered) << program_log();
  const std::string item = *registered;
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-", 0), 0u) << item;
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 90s))
      << program_log();

  // What the panel reads.
  EXPECT_EQ(watcher.string_property(item, "Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.string_property(item, "Status"), "Active");
  EXPECT_EQ(watcher.string_property(item, "Menu"), "/MenuBar");
  EXPECT_EQ(watcher.tooltip(item),
            std::make_pair(std::string("VazizIvivize"), std::string("Output off: F6 to start")));
  const auto off_pixmaps = watcher.pixmaps(item);
  ASSERT_GE(off_pixmaps.size(), 4u);
  for (const auto& pixmap : off_pixmaps)
    EXPECT_EQ(pixmap.bytes.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& entry : watcher.menu(item))
      out.push_back(entry.label + (entry.enabled ? "" : " (off)"));
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show window", "Start output", "Quit"}))
      << watcher.last_error();

  // Start output from the menu: the clicks come, the item and the title say so.
  receiver.arm();
  auto since = StatusWatcher::Clock::now();
  ASSERT_TRUE(watcher.choose(item, "Start output")) << watcher.last_error();
  EXPECT_TRUE(receiver.wait_for(3, 10s)) << "no clicks after Start output";
  EXPECT_TRUE(watcher.wait_signal("NewIcon", since, 20s));
  EXPECT_TRUE(eventually(
      [&] {
        return watcher.tooltip(item).second == "Output on: left click every 50 ms, F6 to stop";
      },
      10s))
      << watcher.tooltip(item).second;
  EXPECT_NE(watcher.pixmaps(item), off_pixmaps);
  EXPECT_TRUE(eventually(
      [&] {
        return labels() == std::vector<std::string>{"Show window", "Stop output", "Quit"};
      },
      10s));
  EXPECT_TRUE(eventually([&] { return windows_titled("VazizIvivize - on").size() == 1; }, 10s));

  // The start key stops it; the icon follows as soon as the key is seen
  // (read back, as a panel does on the item's signal; the bench times it).
  const std::size_t tooltips = watcher.signals_named("NewToolTip");
  since = StatusWatcher::Clock::now();
  run("xdotool key F6");
  ASSERT_TRUE(
      eventually([&] { return watcher.tooltip(item).second == "Output off: F6 to start"; }, 10s))
      << "the icon did not follow F6: " << watcher.tooltip(item).second;
  std::cout << "[figures] F6 (xdotool started) to the off tooltip read back: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(StatusWatcher::Clock::now() -
                                                                     since)
                   .count()
            << " ms\n";
  EXPECT_TRUE(eventually([&] { return watcher.signals_named("NewToolTip") > tooltips; }, 10s))
      << "no NewToolTip signal told the panel";
  EXPECT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 10s));
  std::this_thread::sleep_for(300ms);  // a click already under way lands
  std::size_t clicks = receiver.presses().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(receiver.presses().size(), clicks) << "clicks went on after F6";

  // On by the key, off by the menu.
  run("xdotool key F6");
  EXPECT_TRUE(receiver.wait_for(clicks + 3, 10s));
  EXPECT_TRUE(
      eventually([&] { return watcher.tooltip(item).second.rfind("Output on", 0) == 0; }, 20s));
  ASSERT_TRUE(watcher.choose(item, "Stop output")) << watcher.last_error();
  // The menu's event is answered before the icon follows: read back as a
  // panel does, until it says so.
  EXPECT_TRUE(
      eventually([&] { return watcher.tooltip(item).second == "Output off: F6 to start"; }, 10s))
      << watcher.tooltip(item).second;
  std::this_thread::sleep_for(300ms);
  clicks = receiver.presses().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(receiver.presses().size(), clicks) << "clicks went on after Stop output";

  // Activating the icon brings the minimised window back to the front.
  const std::string window = windows_titled("VazizIvivize").at(0);
  run("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").empty(); }, 10s));
  ASSERT_TRUE(watcher.activate(item)) << watcher.last_error();
  EXPECT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 10s));
  EXPECT_TRUE(
      eventually([&] { return run("xdotool getactivewindow 2>/dev/null") == window + "\n"; }, 10s));

  // Quit: the program ends as on a close.
  ASSERT_TRUE(watcher.choose(item, "Quit")) << watcher.last_error();
  EXPECT_TRUE(eventually([&] { return !alive(pid_); }, 20s)) << "the program did not end";
  EXPECT_NE(program_log().find("quit from the status icon's menu"), std::string::npos);
}

TEST_F(StatusIcon, QuitFromTheMenuWhileAKeyIsHeldLetsItGoFirst) {
  write_config("shift", "100", "hold");
  PrivateBus bus;
  StatusWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.wait_named(10s));
  start(bus.address());
  const auto item = watcher.wait_item(90s);
  ASSERT_TRUE(item) << program_log();
  auto input = platform::make_native_input();
  ASSERT_FALSE(input->is_key_down("shift"));
  // The focus in another program's window: a key output is held back while
  // the program's own window has it.
  const test::OtherWindow focused = test::focus_window_of_another_program(10s);
  ASSERT_FALSE(focused.window.empty());
  const int other = focused.pid;

  ASSERT_TRUE(watcher.choose(*item, "Start output")) << watcher.last_error();
  ASSERT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 10s));
  EXPECT_TRUE(eventually(
      [&] {
        return watcher.tooltip(*item).second == "Output on: the SHIFT key held down, F6 to stop";
      },
      10s))
      << watcher.tooltip(*item).second;
  ASSERT_TRUE(watcher.choose(*item, "Quit")) << watcher.last_error();
  ASSERT_TRUE(eventually([&] { return !alive(pid_); }, 20s));
  EXPECT_FALSE(input->is_key_down("shift")) << "the held key outlived the program";
  if (input->is_key_down("shift")) run("xdotool keyup shift");
  run("kill " + std::to_string(other));
}

// Quit from the menu with a change unsaved: the minimised window comes back
// to the front with the page's question; Escape keeps the program, Quit and
// Enter ("Save and close") save and end it.
TEST_F(StatusIcon, QuitFromTheMenuWithUnsavedChangesShowsTheWindowAndAsksFirst) {
  write_config("left_click", "100", "milliseconds");
  const fs::path config = home_ / "appdata" / "VazizIvivize" / "config.json";
  PrivateBus bus;
  StatusWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.wait_named(10s));
  start(bus.address());
  const auto item = watcher.wait_item(90s);
  ASSERT_TRUE(item) << program_log();
  std::vector<std::string> windows;
  ASSERT_TRUE(
      eventually([&] { return (windows = windows_titled("VazizIvivize")).size() == 1; }, 90s));
  const std::string window = windows[0];
  int x = -1, y = -1;
  ASSERT_TRUE(eventually([&] {
    std::istringstream lines(run("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
    }
    return x >= 0 && y >= 0;
  }));
  // "Right" in the output card (as the app's close test finds it): the
  // output becomes a right click, unsaved. The chosen button turns white.
  const int right_x = x + 616, right_y = y + 237;
  ASSERT_TRUE(eventually(
      [&] {
        run("xdotool mousemove " + std::to_string(right_x) + " " + std::to_string(right_y) +
            " click 1");
        return eventually([&] { return screen_pixel(right_x, right_y) == "#ffffff"; }, 2s);
      },
      60s))
      << "the page did not take the click: " << screen_pixel(right_x, right_y);
  std::this_thread::sleep_for(1s);  // the page tells the program of the change
  run("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").empty(); }, 10s));

  ASSERT_TRUE(watcher.choose(*item, "Quit")) << watcher.last_error();
  EXPECT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 10s))
      << "the window was not shown to ask";
  EXPECT_TRUE(
      eventually([&] { return run("xdotool getactivewindow 2>/dev/null") == window + "\n"; }, 10s));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(alive(pid_)) << "Quit ended the program without asking";
  const auto saved_text = [&] {
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(saved_text().find("right_click"), std::string::npos) << "Quit saved without asking";

  // Escape answers "Cancel".
  run("xdotool key Escape");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(alive(pid_)) << "Cancel ended the program";

  // Asked again: Enter on "Save and close".
  ASSERT_TRUE(watcher.choose(*item, "Quit")) << watcher.last_error();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(alive(pid_)) << "the second Quit ended the program without asking";
  run("xdotool key Return");
  ASSERT_TRUE(eventually([&] { return !alive(pid_); }, 20s)) << "Save and close did not end it";
  EXPECT_NE(saved_text().find("\"output_action\": \"right_click\""), std::string::npos)
      << saved_text();
}

// While the icon's menu is open no click is sent (it would land on the menu
// at the pointer); output stays on and goes on once the menu closes, or after
// 10 s for a panel that never says so. A window of the test's own under the
// pointer counts the clicks.
TEST_F(StatusIcon, NoClickIsSentWhileItsMenuIsOpen) {
  write_config("left_click", "20", "milliseconds");
  PrivateBus bus;
  StatusWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.wait_named(10s));
  bench::ClickReceiver receiver;
  ASSERT_TRUE(receiver.open({0, 0, 300, 300, true}));
  start(bus.address());
  const auto item = watcher.wait_item(90s);
  ASSERT_TRUE(item) << program_log();
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 90s));
  receiver.arm();
  ASSERT_TRUE(watcher.choose(*item, "Start output")) << watcher.last_error();
  ASSERT_TRUE(receiver.wait_for(5, 10s)) << "no clicks after Start output";
  using ms = std::chrono::milliseconds;
  const auto since = [](StatusWatcher::Clock::time_point t) {
    return std::chrono::duration_cast<ms>(StatusWatcher::Clock::now() - t).count();
  };

  struct Case {
    const char* what;
    bool says_opened, says_closed;
  };
  for (const Case c : {Case{"AboutToShow, opened and closed", true, true},
                       Case{"AboutToShow alone, never closed", false, false}}) {
    SCOPED_TRACE(c.what);
    std::size_t clicks = receiver.presses().size();
    ASSERT_TRUE(receiver.wait_for(clicks + 3, 10s)) << "the clicks did not go on";
    ASSERT_TRUE(watcher.open_menu(*item, c.says_opened)) << watcher.last_error();
    const auto opened = StatusWatcher::Clock::now();
    std::this_thread::sleep_for(300ms);  // a click already under way lands
    clicks = receiver.presses().size();
    std::this_thread::sleep_for(c.says_closed ? 1500ms : 8000ms);
    const std::size_t while_open = receiver.presses().size() - clicks;
    std::cout << "[figures] " << c.what << ": " << while_open << " clicks in "
              << since(opened) - 300 << " ms with the menu open\n";
    EXPECT_EQ(while_open, 0u) << "clicks landed on the open menu";
    EXPECT_EQ(watcher.tooltip(*item).second.rfind("Output on", 0), 0u) << "output went off";
    if (c.says_closed) {
      ASSERT_TRUE(watcher.close_menu(*item)) << watcher.last_error();
    }
    const auto closed = StatusWatcher::Clock::now();
    EXPECT_TRUE(receiver.wait_for(receiver.presses().size() + 1, 20s))
        << "the clicks did not go on";
    std::cout << "[figures] " << c.what << ": the next click " << since(closed) << " ms after "
              << (c.says_closed ? "closed" : "the 8.3 s mark") << ", " << since(opened)
              << " ms after the menu opened\n";
    if (!c.says_closed) {
      EXPECT_GE(since(opened), 9500) << "the menu's hold ended before 10 s";
    }
  }
  ASSERT_TRUE(watcher.choose(*item, "Stop output")) << watcher.last_error();
}

TEST_F(StatusIcon, WithoutAWatcherTheProgramRunsSaysSoOnceAndRegistersWhenOneComes) {
  write_config("left_click", "100", "milliseconds");
  PrivateBus bus;
  start(bus.address());
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 90s))
      << program_log();
  ASSERT_TRUE(eventually(
      [&] { return program_log().find("running without a status icon") != std::string::npos; },
      10s));
  EXPECT_EQ(count_of(program_log(), "running without a status icon: no status notifier watcher"),
            1u)
      << program_log();

  // The panel starts later: the item registers with it then.
  StatusWatcher watcher(bus.address());
  const auto item = watcher.wait_item(30s);
  ASSERT_TRUE(item) << program_log();
  EXPECT_EQ(watcher.tooltip(*item).second, "Output off: F6 to start");
  EXPECT_TRUE(eventually(
      [&] { return program_log().find("the status icon is on the desktop") != std::string::npos; },
      10s));
  run("kill -TERM " + std::to_string(pid_));
  EXPECT_TRUE(eventually([&] { return !alive(pid_); }, 20s));

  // No session bus at all: the same, with that reason.
  start("");
  ASSERT_TRUE(eventually([&] { return windows_titled("VazizIvivize").size() == 1; }, 90s))
      << program_log() << (alive(pid_) ? "running" : "ended")
      << run("ps -o pid,stat,cmd --ppid " + std::to_string(pid_));
  EXPECT_TRUE(eventually(
      [&] { return program_log().find("there is no session bus") != std::string::npos; }, 10s))
      << program_log();
}

}  // namespace
}  // namespace vz
