// The page's window commands: resizing from its own edges, minimize, close,
// maximize/restore, the chrome query and set_theme, through the bridge.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using platform::FakeClock;
using platform::FakeForm;
using platform::FakeInput;
using platform::FakeNativeWindowSystem;
using platform::FakeShellWindow;
using platform::Rect;
using platform::WindowState;
using Resize = FakeShellWindow::Resize;

// Any value serves, as long as the form, the context and the fake window system are given the same
// one.
constexpr platform::NativeHandle kHandle = 0x900;
// In the expected resizes these edges name the side that stays in place, not the one being
// dragged: a drag of the east edge is anchored at kWest.
constexpr unsigned kWest = platform::kEdgeWest, kEast = platform::kEdgeEast,
                   kNorth = platform::kEdgeNorth, kSouth = platform::kEdgeSouth;

// Wires the commands to fakes: a 900 x 900 shell window whose form needs its changes queued. No
// native handle is set, so sizes and the scale come from the shell window unless a test sets
// ctx.window_handle.
struct Fixture {
  FakeClock clock;
  FakeInput input{&clock};
  Clicker clicker{input, clock};
  FakeNativeWindowSystem native;
  WindowContext ctx{native, clock};
  FakeShellWindow window{900, 900};
  FakeForm form{kHandle};
  std::vector<std::function<void()>> background;
  Commands commands{clicker, CommandServices{.window = &ctx}};

  Fixture() {
    // Background work is kept and not run, so a test can count the fades that were started without
    // any thread or waiting.
    ctx.start_background = [this](std::function<void()> work) {
      background.push_back(std::move(work));
    };
    window.set_native_form(&form);
    ctx.shell_window = &window;
  }
  CommandResult call(const std::string& method, json::Array params = {}) {
    return commands.call(method, params);
  }
};

json::Value maximized(bool value) { return json::Object{{"maximized", value}}; }

// Each case starts a drag on a fresh window of 900 x 900 and sends offsets counted from the start
// of that drag.
TEST(ResizeCommands, KeepTheAnchorEdgesAndTheMinimumSize) {
  struct Drag {
    double dx, dy;
    Resize expected;
  };
  // The offset is cut toward zero before it is added: for "se", 10.9 and -3.9 become 10 and -3,
  // which gives 910 x 897. West and north edges subtract it: "nw" with -40, -25 gives 940 x 925.
  // Results below 760 x 640 are raised: "w" with 300 would be 600 wide and becomes 760.
  const struct {
    const char* name;
    const char* direction;
    std::vector<Drag> drags;
  } cases[] = {
      {"east, measured from the start of the drag",
       "e",
       {{50, 0, {950, 900, kWest}}, {20, 0, {920, 900, kWest}}}},
      {"west past the minimum", "w", {{300, 0, {760, 900, kEast}}}},
      {"south-east truncates toward zero", "se", {{10.9, -3.9, {910, 897, kNorth | kWest}}}},
      {"north-west grows up and left", "nw", {{-40, -25, {940, 925, kSouth | kEast}}}},
      {"north ignores the horizontal offset", "n", {{500, 400, {900, 640, kSouth}}}},
      {"south-west", "sw", {{-0.99, 30.5, {900, 930, kNorth | kEast}}}},
      {"north-east", "ne", {{15, -15, {915, 915, kSouth | kWest}}}},
      {"south", "s", {{-7, -7, {900, 893, kNorth}}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.call("start_resize", {c.direction});
    std::vector<Resize> expected;
    for (const auto& d : c.drags) {
      EXPECT_EQ(f.call("do_resize", {d.dx, d.dy}), json::Value()) << c.name;
      // The east case sends 50 and then 20 and expects 950 and then 920, not 970, since the second
      // offset replaces the first and is not added to the size already reached.
      expected.push_back(d.expected);
    }
    EXPECT_EQ(f.window.resizes(), expected) << c.name;
  }
}

// The minimum applies to the result, also on the side that is not dragged: the width stays 700 and
// is raised to 760. The height is counted from the real 600, so 600 + 100 gives 700; starting from
// a raised 640 would give 740.
TEST(ResizeCommands, NarrowStartSizesAreRaisedToTheMinimum) {
  Fixture f;
  f.window.set_size(700, 600);
  f.call("start_resize", {"s"});
  f.call("do_resize", {0, 100});
  EXPECT_EQ(f.window.resizes(), (std::vector<Resize>{{760, 700, kNorth}}));
}

TEST(ResizeCommands, UseTheNativeOuterSizeOnceTheHandleIsKnown) {
  Fixture f;
  f.ctx.window_handle = kHandle;
  // The rectangle is left, top, right, bottom, so its size is 1210 - 10 by 1010 - 10.
  f.native.set_window_rect(kHandle, Rect{10, 10, 1210, 1010});  // 1200 x 1000 physical
  f.call("start_resize", {"e"});
  f.call("do_resize", {10, 0});
  f.native.set_fail_window_rect(true);
  // Set again after the first drag, so that the fallback starts from a known 900 and 10 more gives
  // 910.
  f.window.set_size(900, 900);
  f.call("start_resize", {"e"});  // unreadable: the shell's own size
  f.call("do_resize", {10, 0});
  EXPECT_EQ(f.window.resizes(), (std::vector<Resize>{{1210, 1000, kWest}, {910, 900, kWest}}));
}

// The page's offsets are CSS (logical) pixels; the window is sized in
// physical ones. The dragged edge follows the pointer at every scale, and the
// minimum is the same logical size.
TEST(ResizeCommands, TurnThePagesOffsetsIntoPhysicalPixelsAtEveryScale) {
  // Offsets are scaled first and cut toward zero after: at 200 %, 100.7 and -3.9 become 201.4 and
  // -7.8, then 201 and -7, so 1760 x 1400 becomes 1961 x 1393. The minimum is scaled too: at 125
  // %, 760 x 640 becomes 950 x 800, and the "sw" drag that would end at 600 x 500 stops there.
  const struct {
    const char* name;
    bool handle_known;  // scale from the native window, else from the shell
    double scale;
    int width, height;  // physical size when the drag begins
    const char* direction;
    double dx, dy;
    Resize expected;
  } cases[] = {
      {"100 %: as given", true, 1.0, 880, 640, "e", 200, 0, {1080, 640, kWest}},
      {"200 %: 200 CSS pixels are 400", true, 2.0, 1760, 1280, "e", 200, 0, {2160, 1280, kWest}},
      {"200 %: truncated after scaling",
       true,
       2.0,
       1760,
       1400,
       "se",
       100.7,
       -3.9,
       {1961, 1393, kNorth | kWest}},
      {"150 %: both ways", true, 1.5, 1320, 960, "nw", -20, -30, {1350, 1005, kSouth | kEast}},
      {"200 %: the minimum is 760 logical",
       true,
       2.0,
       1760,
       1280,
       "w",
       300,
       0,
       {1520, 1280, kEast}},
      {"150 %: the minimum height is 640 logical",
       true,
       1.5,
       1320,
       1200,
       "n",
       0,
       500,
       {1320, 960, kSouth}},
      {"125 %: a minimum of 950 x 800",
       true,
       1.25,
       1100,
       1000,
       "sw",
       400,
       -400,
       {950, 800, kNorth | kEast}},
      {"200 % from the shell's own size", false, 2.0, 1760, 1280, "s", 0, 50, {1760, 1380, kNorth}},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.handle_known) {
      f.ctx.window_handle = kHandle;
      f.native.set_window_rect(kHandle, Rect{100, 100, 100 + c.width, 100 + c.height});
      f.native.set_scale(c.scale);
      // A scale so different from those in the table would show up in the result at once if the
      // shell were asked.
      f.window.set_scale(7.0);  // not asked when the native window answers
    } else {
      f.window.set_size(c.width, c.height);
      f.window.set_scale(c.scale);
    }
    f.call("start_resize", {c.direction});
    f.call("do_resize", {c.dx, c.dy});
    EXPECT_EQ(f.window.resizes(), (std::vector<Resize>{c.expected})) << c.name;
  }
}

TEST(ResizeCommands, AnUnreadableScaleCountsAsOne) {
  Fixture f;
  // With no handle set the scale is read from the shell, and that read fails; the drag goes on
  // with the offset as given, 900 + 10.
  f.window.fail("scale_factor");
  f.call("start_resize", {"e"});
  f.call("do_resize", {10, 0});
  EXPECT_EQ(f.window.resizes(), (std::vector<Resize>{{910, 900, kWest}}));
}

TEST(ResizeCommands, NothingHappensOutsideADrag) {
  Fixture f;
  // No drag has been started, so there is no size to count from, and the call does nothing.
  f.call("do_resize", {10, 10});  // before any start
  f.call("start_resize", {"x"});  // not a direction
  f.call("start_resize", {5});
  f.call("do_resize", {10, 10});
  EXPECT_TRUE(f.window.resizes().empty());

  // An invalid direction leaves a drag in progress as it was.
  f.call("start_resize", {"e"});
  f.call("start_resize", {"x"});
  f.call("do_resize", {10, 10});
  // After end_resize the offsets are ignored again, so the 20, 20 that follows adds no resize and
  // only the one from the running drag is recorded.
  f.call("end_resize");
  f.call("do_resize", {20, 20});
  EXPECT_EQ(f.window.resizes(), (std::vector<Resize>{{910, 900, kWest}}));

  // Before the window exists.
  Fixture early;
  // A start without a window begins no drag, so a window that appears afterwards is not resized by
  // the next offset.
  early.ctx.shell_window = nullptr;
  early.call("start_resize", {"e"});
  early.ctx.shell_window = &early.window;
  early.call("do_resize", {10, 10});
  EXPECT_TRUE(early.window.resizes().empty());
}

TEST(ResizeCommands, FailuresOfTheBridgeCall) {
  Fixture f;
  f.call("start_resize", {"e"});
  // An offset that is no number, or none the window can take, fails the
  // call with the reason; so does a window that breaks down, with its own.
  struct Bad {
    json::Value offset;
    const char* failure;
  };
  // Text that looks like a number, null and true are refused and not converted. The twenty-digit
  // integer is a number, but too large for a window size, so it gets a different reason.
  const Bad bad_offsets[] = {
      {json::Value("10"), "offset is not a number"},
      {json::Value(), "offset is not a number"},
      {json::Value(true), "offset is not a number"},
      {json::Value(json::Integer{"99999999999999999999"}), "offset out of range"},
  };
  for (const Bad& bad : bad_offsets) {
    // Each bad offset is tried as the horizontal and as the vertical one. The drag is eastward, so
    // a vertical offset is checked even though that direction does not use it.
    for (const json::Array& params : {json::Array{bad.offset, 0}, json::Array{0, bad.offset}}) {
      const CommandResult result = f.call("do_resize", params);
      EXPECT_FALSE(result.ok()) << json::write_compact(bad.offset);
      EXPECT_EQ(result.failure_text(), bad.failure);
    }
  }
  // Both offsets are checked before the window is touched, so a good one beside a bad one does not
  // resize it.
  EXPECT_TRUE(f.window.resizes().empty());

  f.window.fail("resize");
  EXPECT_TRUE(f.call("do_resize", {1, 1}).ok());  // a failing resize is ignored
  // Without a native handle start_resize reads the shell's own size; when that read throws, the
  // text of the exception becomes the failure of the call.
  f.window.fail("width");
  EXPECT_EQ(f.call("start_resize", {"e"}), CommandResult::failure("FakeShellWindow: width failed"));
  f.window.fail("minimize");
  f.window.fail("destroy");
  EXPECT_EQ(f.call("minimize_window"), CommandResult::failure("FakeShellWindow: minimize failed"));
  EXPECT_EQ(f.call("close_window"), CommandResult::failure("FakeShellWindow: destroy failed"));
}

TEST(WindowCommands, MinimizeAndCloseAskTheShell) {
  Fixture f;
  EXPECT_EQ(f.call("minimize_window"), json::Value());
  EXPECT_EQ(f.call("close_window"), json::Value());
  // Closing by command destroys the window directly.
  EXPECT_EQ(f.window.calls(), (std::vector<std::string>{"minimize", "destroy"}));

  Fixture none;
  none.ctx.shell_window = nullptr;
  EXPECT_EQ(none.call("minimize_window"), json::Value());
  EXPECT_EQ(none.call("close_window"), json::Value());
  EXPECT_TRUE(none.window.calls().empty());
}

TEST(ToggleMaximize, QueuesTheChangeToTheGuiThread) {
  Fixture f;
  EXPECT_EQ(f.call("toggle_maximize"), maximized(true));
  // The answer says what the window will be, while the form still has its old state because the
  // change waits for the GUI thread.
  EXPECT_EQ(f.form.state(), WindowState::Normal);  // not yet: queued
  // A second call before the queued change ran asks for maximized again.
  EXPECT_EQ(f.call("toggle_maximize"), maximized(true));
  // The two queued changes both ask for maximized, so running them in turn ends maximized; if each
  // one flipped the state when it ran, the second would undo the first.
  f.form.set_needs_dispatch(false);  // now acting as the GUI thread
  EXPECT_EQ(f.form.drain(), 2);
  EXPECT_EQ(f.form.state(), WindowState::Maximized);
  f.form.set_needs_dispatch(true);
  EXPECT_EQ(f.call("toggle_maximize"), maximized(false));
  f.form.set_needs_dispatch(false);
  f.form.drain();
  EXPECT_EQ(f.form.state(), WindowState::Normal);
  // Counts state changes made from outside the GUI thread; there must be none, which is why the
  // command queues them.
  EXPECT_EQ(f.form.assignments_off_gui_thread(), 0);

  // On the GUI thread itself the change is made at once; a minimized window maximizes.
  f.form.set_state(WindowState::Minimized);
  EXPECT_EQ(f.call("toggle_maximize"), maximized(true));
  EXPECT_EQ(f.form.state(), WindowState::Maximized);
  // Nothing was queued, because on the GUI thread the assignment is made within the call.
  EXPECT_EQ(f.form.queued(), 0);
}

// The command must not fail toward the page, so each way of not reaching, reading, queuing or
// setting the state gives the plain answer false.
TEST(ToggleMaximize, AnswersNotMaximizedOnAnyFailure) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> arrange;
  } cases[] = {
      {"no window", [](Fixture& f) { f.ctx.shell_window = nullptr; }},
      {"no form", [](Fixture& f) { f.window.set_native_form(nullptr); }},
      {"form unreachable", [](Fixture& f) { f.window.fail("native_form"); }},
      {"state unreadable", [](Fixture& f) { f.form.set_fail_state_read(true); }},
      {"cannot queue", [](Fixture& f) { f.form.set_fail_dispatch(true); }},
      {"assignment fails on the GUI thread",
       [](Fixture& f) {
         f.form.set_needs_dispatch(false);
         f.form.set_fail_state_write(true);
       }},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    EXPECT_EQ(f.call("toggle_maximize"), maximized(false)) << c.name;
  }
  // A queued assignment that fails is ignored.
  Fixture f;
  // The answer is given before the queued change runs, so it is true even though the assignment
  // then fails. The failure must not leave drain(), and the form keeps its old state.
  f.form.set_fail_state_write(true);
  EXPECT_EQ(f.call("toggle_maximize"), maximized(true));
  EXPECT_NO_THROW(f.form.drain());
  EXPECT_EQ(f.form.state(), WindowState::Normal);
}

TEST(WindowChrome, ReportsNativeDraggingAndTheMaximizedState) {
  Fixture f;
  json::Value expected = json::Object{{"native", false}, {"maximized", false}};
  EXPECT_EQ(f.call("get_window_chrome"), expected);
  // "native" comes from this flag in the context and "maximized" from the form, so a form that
  // cannot be read, or no form at all, changes only the second answer.
  f.ctx.native_chrome_ok = true;
  f.form.set_state(WindowState::Maximized);
  expected = json::Object{{"native", true}, {"maximized", true}};
  EXPECT_EQ(f.call("get_window_chrome"), expected);
  f.form.set_fail_state_read(true);
  expected = json::Object{{"native", true}, {"maximized", false}};
  EXPECT_EQ(f.call("get_window_chrome"), expected);
  f.window.set_native_form(nullptr);
  f.form.set_fail_state_read(false);
  EXPECT_EQ(f.call("get_window_chrome"), expected);
}

TEST(SetThemeCommand, ReachesTheBorder) {
  Fixture f;
  // The border needs a native handle to be drawn on, so the test sets it before the first theme.
  f.ctx.window_handle = kHandle;
  EXPECT_EQ(f.call("set_theme", {"dark"}), json::Value());
  EXPECT_EQ(f.background.size(), 1u);  // a fade started
  // Falsy animate values jump at once.
  for (const json::Value& off :
       {json::Value(false), json::Value(0), json::Value(""), json::Value()}) {
    f.call("set_theme", {"light", off});
    f.call("set_theme", {"dark", off});
  }
  EXPECT_EQ(f.background.size(), 1u);
  // Four falsy values with two themes each make eight style calls, one for each jump. The first
  // fade adds none, because its background work is never run here.
  EXPECT_EQ(f.native.style_calls().size(), 8u);
  // The last jump left the border dark, so falling back to light is a real change; without an
  // animate value it fades, which starts the second piece of background work.
  f.call("set_theme", {json::Value(3)});  // not a theme name: light
  EXPECT_EQ(f.background.size(), 2u);
}

}  // namespace
}  // namespace vz
