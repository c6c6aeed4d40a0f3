// Work-area fitting: the start size (logical pixels, at several display
// scales), the clamp of a shown window, and the maximize geometry answered
// to the window system's size-limits question.
#include "window/work_area.h"

#include <gtest/gtest.h>

#include <thread>

#include "log/log.h"
#include "platform/fake/fake_native.h"

namespace vz {
namespace {

using platform::FakeForm;
using platform::FakeNativeWindowSystem;
using platform::MonitorInfo;
using platform::Point;
using platform::Rect;
using platform::SizeLimits;

constexpr platform::NativeHandle kWindow = 0x42;

// Takes a width and height but returns edges: rect_at(104, 104, 1008, 681) is {104, 104, 1112,
// 785}.
Rect rect_at(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

// The first rectangle is the whole monitor and the second its work area, 40 pixels shorter at the
// bottom. The difference makes a result wrong if it was computed from the monitor's full size.
MonitorInfo single_monitor(int work_width, int work_height) {
  return {rect_at(0, 0, work_width, work_height + 40), rect_at(0, 0, work_width, work_height)};
}

// A secondary monitor right of the primary one, with a 48-pixel taskbar
// along its left edge.
MonitorInfo secondary_with_left_taskbar() {
  // Both rectangles end at x = 3840 (1920 + 1920 and 1968 + 1872); just the left edges differ, by
  // 48.
  return {rect_at(1920, 0, 1920, 1080), rect_at(1968, 0, 1872, 1080)};
}

struct FitCase {
  const char* name;
  int work_width, work_height;
  int width, height;
  WindowSize expected;
};

// The request is first cut to the work area and then raised to the minimum of 760 x 640, so the
// minimum wins when the two conflict. In a 600 x 500 area, 880 x 640 is cut to 600 x 500 and
// raised to 760 x 640, larger than the area itself.
TEST(FitToWorkArea, CutsToTheWorkAreaButNotBelowTheMinimum) {
  const FitCase cases[] = {
      {"roomy work area", 1920, 1040, 880, 640, {880, 640}},
      {"small laptop", 1024, 728, 880, 640, {880, 640}},
      {"narrow and low", 800, 560, 880, 640, {800, 640}},
      {"smaller than the minimum", 600, 500, 880, 640, {760, 640}},
      {"request larger than the work area", 1280, 700, 2000, 900, {1280, 700}},
      {"request below the minimum is raised", 1920, 1040, 500, 300, {760, 640}},
  };
  for (const auto& c : cases) {
    FakeNativeWindowSystem native;
    native.set_monitors({single_monitor(c.work_width, c.work_height)});
    EXPECT_EQ(fit_to_work_area(native, c.width, c.height), c.expected) << c.name;
  }
}

// The start size is logical: the physical work area is measured in logical
// pixels of the primary monitor (rounded down, so the window fits).
TEST(FitToWorkArea, MeasuresTheWorkAreaInLogicalPixels) {
  // The work area is divided by the scale before the cut. At 150 %, 1280 x 984 becomes 853 x 656,
  // so the width is cut to 853 and the height of 640 fits. At 200 %, 1400 becomes 700, which the
  // minimum raises to 760.
  const struct {
    const char* name;
    int work_width, work_height;  // physical
    double scale;
    WindowSize expected;
  } cases[] = {
      {"1920 x 1040 at 100 %", 1920, 1040, 1.0, {880, 640}},
      {"1366 x 720 at 150 %: 910 x 480 logical", 1366, 720, 1.5, {880, 640}},
      {"1280 x 984 at 150 %: 853 logical wide", 1280, 984, 1.5, {853, 640}},
      {"1600 x 1000 at 200 %: 800 logical wide", 1600, 1000, 2.0, {800, 640}},
      {"1400 x 1000 at 200 %: under the minimum", 1400, 1000, 2.0, {760, 640}},
      {"2560 x 1400 at 125 %: 2048 logical", 2560, 1400, 1.25, {880, 640}},
      {"1099 x 1000 at 125 %: 879.2 logical", 1099, 1000, 1.25, {879, 640}},
  };
  for (const auto& c : cases) {
    FakeNativeWindowSystem native;
    MonitorInfo monitor = single_monitor(c.work_width, c.work_height);
    monitor.scale = c.scale;
    native.set_monitors({monitor});
    EXPECT_EQ(fit_to_work_area(native, 880, 640), c.expected) << c.name;
  }
}

TEST(FitToWorkArea, LeavesADimensionAloneWhenTheWorkAreaGivesNothingForIt) {
  FakeNativeWindowSystem native;
  // The work area has no width, so the requested 500 is kept and not even raised to the minimum of
  // 760. The height is still usable and cuts 900 to 700.
  native.set_monitors({{rect_at(0, 0, 1024, 768), Rect{0, 0, 0, 700}}});
  EXPECT_EQ(fit_to_work_area(native, 500, 900), (WindowSize{500, 700}));

  FakeNativeWindowSystem failing;
  failing.set_monitors({single_monitor(800, 560)});
  // With the monitor unknown the request comes back unchanged, although the 800 x 560 area set
  // above would have narrowed it to 800.
  failing.set_fail_monitor_queries(true);
  EXPECT_EQ(fit_to_work_area(failing, 880, 640), (WindowSize{880, 640}));
}

// When moves is false no placing call may be made, and expected is not looked at.
struct ClampCase {
  const char* name;
  MonitorInfo monitor;
  Rect window;
  bool moves;
  Rect expected;
};

// The size is cut to the work area first and the position shifted afterwards. A 1200-wide window
// at x = 300 becomes 1024 wide and must start at 0, while its top stays at 20 because 20 + 700
// fits into 728. Unlike the start size, no minimum is applied: 880 x 640 shrinks to 700 x 500.
TEST(ClampWindowToWorkArea, PullsTheWindowIntoItsMonitorsWorkArea) {
  const ClampCase cases[] = {
      {"hanging off the bottom right", single_monitor(1024, 728), rect_at(104, 104, 1008, 681),
       true, rect_at(16, 47, 1008, 681)},
      {"wider than the work area", single_monitor(1024, 728), rect_at(300, 20, 1200, 700), true,
       rect_at(0, 20, 1024, 700)},
      {"larger both ways, no minimum applies", single_monitor(700, 500), rect_at(10, 10, 880, 640),
       true, rect_at(0, 0, 700, 500)},
      {"above and left of the work area", single_monitor(1920, 1040), rect_at(-50, -30, 880, 640),
       true, rect_at(0, 0, 880, 640)},
      {"already inside", single_monitor(1920, 1040), rect_at(100, 100, 880, 640), false,
       rect_at(100, 100, 880, 640)},
      {"past a secondary monitor's taskbar", secondary_with_left_taskbar(),
       rect_at(1930, 100, 880, 640), true, rect_at(1968, 100, 880, 640)},
  };
  for (const auto& c : cases) {
    FakeNativeWindowSystem native;
    native.set_monitors({c.monitor});
    native.set_window_rect(kWindow, c.window);
    clamp_window_to_work_area(native, kWindow);
    const auto calls = native.place_calls();
    // A window that already fits must not be placed at all, not even at its own rectangle.
    if (!c.moves) {
      EXPECT_TRUE(calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0], FakeNativeWindowSystem::moved(kWindow, c.expected)) << c.name;
  }
}

// Each round breaks one thing: the handle, the window's rectangle or the monitor query. The window
// hangs off the work area and would otherwise be moved, so an empty list shows that the failure
// stopped the clamp.
TEST(ClampWindowToWorkArea, DoesNothingWithoutAHandleOrWhenAQueryFails) {
  for (int failure = 0; failure < 3; ++failure) {
    FakeNativeWindowSystem native;
    native.set_monitors({single_monitor(1024, 728)});
    native.set_window_rect(kWindow, rect_at(104, 104, 1008, 681));
    platform::NativeHandle handle = kWindow;
    if (failure == 0) handle = 0;
    if (failure == 1) native.set_fail_window_rect(true);
    if (failure == 2) native.set_fail_monitor_queries(true);
    clamp_window_to_work_area(native, handle);
    EXPECT_TRUE(native.place_calls().empty()) << "failure " << failure;
  }
}

TEST(ClampWindowToWorkArea, AWindowThatCannotBeMovedIsLoggedNotReported) {
  FakeNativeWindowSystem native;
  native.set_monitors({single_monitor(1024, 728)});
  native.set_window_rect(kWindow, rect_at(104, 104, 1008, 681));
  native.set_fail_place(true);
  log::reset_for_test();
  clamp_window_to_work_area(native, kWindow);
  // The refused call is still recorded, so the clamp did try once. It then returns normally and
  // leaves a log line.
  EXPECT_EQ(native.place_calls().size(), 1u);
  const std::string line = log::last_line_for_test();
  EXPECT_NE(line.find("window.clamp"), std::string::npos) << line;
  EXPECT_NE(line.find("could not be moved"), std::string::npos) << line;
}

// The maximized position is relative to the window's own monitor, not to the desktop: 1968 - 1920
// = 48. The window at x = 2200 lies on the secondary monitor, so that one's work area applies. The
// minimum drag size was filled in beforehand and must come through unchanged.
TEST(WorkAreaMaximize, CoversExactlyTheWorkAreaOfASecondaryMonitor) {
  FakeNativeWindowSystem native;
  native.set_monitors({single_monitor(1920, 1040), secondary_with_left_taskbar()});
  native.set_window_rect(kWindow, rect_at(2200, 100, 880, 640));
  install_size_limits(native, kWindow);

  SizeLimits info;
  info.min_drag_size = {760, 640};
  ASSERT_TRUE(native.ask_size_limits(kWindow, info));
  EXPECT_EQ(info.maximized_position, (Point{48, 0}));
  EXPECT_EQ(info.max_size, (Point{1872, 1080}));
  EXPECT_EQ(info.max_drag_size, (Point{1872, 1080}));
  EXPECT_EQ(info.min_drag_size, (Point{760, 640}));
}

TEST(WorkAreaMaximize, LeavesTheMessageToThePreviousProcedureWhenTheMonitorIsUnknown) {
  FakeNativeWindowSystem native;
  native.set_monitors({single_monitor(1920, 1040)});
  install_size_limits(native, kWindow);
  // The failure is switched on after installing, so it hits the query made when the limits are
  // asked for. The false below means the message was not answered, and 5 x 6 shows that the
  // structure was left as it was.
  native.set_fail_monitor_queries(true);
  SizeLimits info;
  info.max_size = {5, 6};
  EXPECT_FALSE(native.ask_size_limits(kWindow, info));
  EXPECT_EQ(info.max_size, (Point{5, 6}));

  FakeNativeWindowSystem untouched;
  // Without a handle there is no window to attach to, so nothing is installed.
  install_size_limits(untouched, 0);
  EXPECT_TRUE(untouched.installed_handlers().empty());
}

TEST(ArmSizeLimits, QueuesTheInstallationToTheGuiThread) {
  FakeNativeWindowSystem native;
  FakeForm form;
  arm_size_limits(&form, native, kWindow);
  EXPECT_TRUE(native.installed_handlers().empty());
  EXPECT_EQ(form.queued(), 1);

  std::thread::id gui_thread;
  std::thread([&] {
    gui_thread = std::this_thread::get_id();
    // The handler records the thread it was installed from, so draining on a separate thread tells
    // a queued installation from a direct one. The join makes gui_thread readable below.
    form.drain();
  }).join();
  const auto handlers = native.installed_handlers();
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].window, kWindow);
  EXPECT_EQ(handlers[0].thread, gui_thread);
}

TEST(ArmSizeLimits, InstallsOnTheCallingThreadWhenItCannotQueue) {
  FakeForm refusing;
  refusing.set_fail_dispatch(true);
  // Two ways of being unable to queue: no form at all, and a form that refuses the work. The cast
  // gives both list elements the same type, which the braced list needs.
  for (FakeForm* form : {static_cast<FakeForm*>(nullptr), &refusing}) {
    FakeNativeWindowSystem native;
    arm_size_limits(form, native, kWindow);
    const auto handlers = native.installed_handlers();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0].thread, std::this_thread::get_id());
  }
  // The refused work must not stay queued, or a later drain would install the handler a second
  // time.
  EXPECT_EQ(refusing.queued(), 0);
}

}  // namespace
}  // namespace vz
