// The pointer on X11 against a real X server (the virtual display of the
// test run): the facility places and reads the pointer, lists the monitors
// (a wide screen split into two by RandR monitors, the primary on the right,
// so the left one has negative coordinates), and the engine's clicks land at
// the chosen points in turn, the pointer back afterwards. A window covering
// the screen records where each press lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/recording_clicker_events.h"
#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using vz::platform::InputFacility;
using vz::platform::ScreenPoint;
using vz::platform::ScreenRect;

bool within(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class X11PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static Display* const keep_alive = open_display();
    (void)keep_alive;
    display_ = open_display();
    ASSERT_NE(display_, nullptr) << "no X display (DISPLAY is not set or not reachable)";
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    input_ = vz::platform::make_native_input();
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    remove_split();
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  static Display* open_display() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (Display* display = XOpenDisplay(nullptr)) return display;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  // The screen split in two RandR monitors: "VZLEFT" on the left half,
  // "VZRIGHT" (primary) on the right, which takes the screen's output, so
  // the output's own monitor gives way to the two.
  void split_screen() {
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1) << "the virtual display has no RandR output";
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    const int half = width_ / 2;
    const char* names[] = {"VZLEFT", "VZRIGHT"};
    for (int i = 0; i < 2; ++i) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, i == 1 ? 1 : 0);
      ASSERT_NE(monitor, nullptr);
      if (i == 1) monitor->outputs[0] = output;
      monitor->name = XInternAtom(display_, names[i], False);
      monitor->primary = i == 1;
      monitor->automatic = False;
      monitor->x = i * half;
      monitor->y = 0;
      monitor->width = half;
      monitor->height = height_;
      monitor->mwidth = 300;
      monitor->mheight = 300;
      XRRSetMonitor(display_, root, monitor);
      XRRFreeMonitors(monitor);
    }
    XSync(display_, False);
    split_ = true;
  }
  // Back to the screen's own monitor; the left half's is gone.
  void remove_split() {
    if (!split_) return;
    for (const char* name : {"VZLEFT", "VZRIGHT"}) {
      XRRDeleteMonitor(display_, DefaultRootWindow(display_), XInternAtom(display_, name, False));
    }
    XSync(display_, False);
    split_ = false;
  }

  // A window over the whole screen, out of the window manager's hands, that
  // reports every press with the root coordinates it landed at.
  void open_window() {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ =
        XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSync(display_, False);
  }
  // Root coordinates of the presses that arrived until there are `n` (or
  // `give_up` says so).
  std::vector<ScreenPoint> presses(std::size_t n, const std::function<bool()>& give_up,
                                   std::chrono::milliseconds timeout = 10s) {
    std::vector<ScreenPoint> landed;
    within(timeout, [&] {
      if (give_up()) return true;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ButtonPress && event.xany.window == window_) {
          landed.push_back({event.xbutton.x_root, event.xbutton.y_root});
        }
      }
      return landed.size() >= n;
    });
    return landed;
  }
  ScreenPoint root_pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  void warp_root(ScreenPoint point) {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, point.x, point.y);
    XSync(display_, False);
  }

  // Runs the engine with `points` until `n` presses have landed.
  std::vector<ScreenPoint> click_points(const std::vector<ScreenPoint>& points, std::size_t n,
                                        bool return_pointer = true) {
    vz::test::RecordingClickerEvents events;
    vz::Clicker clicker(*input_, vz::platform::system_clock());
    clicker.set_events(&events);
    clicker.output_action.store("left_click");
    clicker.timing_value.store({20, ""});
    clicker.positions.store(points);
    clicker.return_pointer = return_pointer;
    clicker.set_activation(true);
    std::vector<ScreenPoint> landed = presses(n, [&] { return !clicker.activated.load(); });
    clicker.set_activation(false);
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
    reports_ = events.reports();
    // Presses after the n-th (the worker may have sent one more) are dropped.
    if (landed.size() > n) landed.resize(n);
    return landed;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
  bool split_ = false;
  std::vector<vz::test::Report> reports_;
  std::unique_ptr<InputFacility> input_;
};

TEST_F(X11PointerTest, ThePointerIsPlacedAndReadInScreenCoordinates) {
  ASSERT_TRUE(input_->can_place_pointer());
  EXPECT_EQ(input_->monitors(), (std::vector<ScreenRect>{{0, 0, width_, height_}}));
  for (const ScreenPoint point :
       {ScreenPoint{0, 0}, ScreenPoint{123, 456}, ScreenPoint{width_ - 1, height_ - 1}}) {
    input_->move_pointer(point);
    EXPECT_EQ(root_pointer(), point);  // there once the call returns
    EXPECT_EQ(input_->pointer_position(), point);
  }
  warp_root({640, 480});
  EXPECT_EQ(input_->pointer_position(), (ScreenPoint{640, 480}));
}

TEST_F(X11PointerTest, ClicksLandAtThePointsInTurnAndThePointerComesBack) {
  open_window();
  warp_root({700, 500});
  const std::vector<ScreenPoint> points = {{50, 60}, {1800, 1000}, {960, 20}};
  const std::vector<ScreenPoint> landed = click_points(points, 7);
  ASSERT_EQ(landed.size(), 7u);
  for (std::size_t i = 0; i < landed.size(); ++i) EXPECT_EQ(landed[i], points[i % 3]) << i;
  EXPECT_EQ(root_pointer(), (ScreenPoint{700, 500}));
  EXPECT_EQ(reports_, (std::vector<vz::test::Report>{vz::test::kOn, vz::test::kOff}))
      << "the activation ended with an error";
}

TEST_F(X11PointerTest, WithoutReturnThePointerStaysAtTheLastPoint) {
  open_window();
  warp_root({700, 500});
  const std::vector<ScreenPoint> landed = click_points({{300, 200}}, 2, false);
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[1], (ScreenPoint{300, 200}));
  EXPECT_EQ(root_pointer(), (ScreenPoint{300, 200}));
}

TEST_F(X11PointerTest, OnASplitScreenTheLeftMonitorHasNegativeCoordinates) {
  split_screen();
  const int half = width_ / 2;
  std::vector<ScreenRect> monitors = input_->monitors();
  std::sort(monitors.begin(), monitors.end(),
            [](const ScreenRect& a, const ScreenRect& b) { return a.x < b.x; });
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0], (ScreenRect{-half, 0, half, height_}));
  EXPECT_EQ(monitors[1], (ScreenRect{0, 0, half, height_}));
  // The primary's corner is (0, 0); the left monitor lies at negative x.
  input_->move_pointer({-100, 300});
  EXPECT_EQ(root_pointer(), (ScreenPoint{half - 100, 300}));
  EXPECT_EQ(input_->pointer_position(), (ScreenPoint{-100, 300}));

  // Clicks on both monitors, the pointer back on the primary.
  open_window();
  warp_root({half + 10, 10});
  const std::vector<ScreenPoint> points = {{-half + 5, 40}, {200, height_ - 3}};
  const std::vector<ScreenPoint> landed = click_points(points, 4);
  ASSERT_EQ(landed.size(), 4u);
  for (std::size_t i = 0; i < landed.size(); ++i) {
    const ScreenPoint want = points[i % 2];
    EXPECT_EQ(landed[i], (ScreenPoint{want.x + half, want.y})) << i;
  }
  EXPECT_EQ(root_pointer(), (ScreenPoint{half + 10, 10}));

  // A point off both monitors is named; the clicker's check uses these monitors.
  vz::Clicker clicker(*input_, vz::platform::system_clock());
  EXPECT_EQ(clicker.check_positions({{-half, 0}, {half - 1, height_ - 1}}), std::nullopt);
  const std::optional<std::string> refused = clicker.check_positions({{half, 0}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("Point 1 (" + std::to_string(half) + ", 0) is on no monitor"),
            std::string::npos)
      << *refused;
  clicker.stop();
}

TEST_F(X11PointerTest, APointOnAMonitorThatHasGoneIsAnOutputError) {
  split_screen();
  const std::vector<ScreenPoint> points = {{-200, 100}};
  vz::Clicker check(*input_, vz::platform::system_clock());
  ASSERT_EQ(check.check_positions(points), std::nullopt);
  check.stop();
  remove_split();  // the left monitor is unplugged
  open_window();
  const std::vector<ScreenPoint> landed = click_points(points, 1, true);
  EXPECT_TRUE(landed.empty());
  // On, then off with the output error (and the test's own off after it).
  ASSERT_GE(reports_.size(), 3u);
  EXPECT_EQ(reports_[1], vz::test::kOff);
  EXPECT_EQ(reports_[2], vz::test::kFailed);
}

}  // namespace
