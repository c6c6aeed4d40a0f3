// The start-up window task: finding the handle (form first, then the title),
// its waits and fall-backs, the order of showing and styling, and the repaint
// nudge; also the browser-control ready hook.
#include "window/startup_styling.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using platform::FakeClock;
using platform::FakeForm;
using platform::FakeNativeWindowSystem;
using platform::FakeShellWindow;
using platform::Rect;

// Any non-zero value would do: 0 stands for "no handle" throughout these tests.
constexpr platform::NativeHandle kHandle = 0x500;

// A shell whose first window is the test's window; only what the task uses.
class TaskShell : public platform::Shell {
 public:
  TaskShell(platform::ShellWindow& window, platform::NativeWindowSystem& native)
      : window_(window), native_(native) {}
  platform::ShellWindow& create_window(const platform::WindowOptions&,
                                       page::CommandTarget&) override {
    return window_;
  }
  platform::ShellWindow* first_window() override { return &window_; }
  // The task runs at once on the calling thread, so run() has finished its work by the time it
  // returns.
  void run(std::function<void()> task) override { task(); }
  platform::NativeWindowSystem& native() override { return native_; }

 private:
  platform::ShellWindow& window_;
  platform::NativeWindowSystem& native_;
};

// Records, for each native call, whether the window had been shown by then.
class ShownAwareNative : public FakeNativeWindowSystem {
 public:
  explicit ShownAwareNative(FakeShellWindow& window) : window_(window) {}
  // This override and the two below count first and then hand over to the base class, so a styling
  // call is still recorded in style_calls() and can still be made to fail.
  platform::Status set_dark_frame(platform::NativeHandle handle, bool dark) override {
    styled_while_hidden += window_.shown() ? 0 : 1;
    return FakeNativeWindowSystem::set_dark_frame(handle, dark);
  }
  platform::Status set_corner_preference(platform::NativeHandle handle,
                                         platform::CornerPreference corners) override {
    styled_while_hidden += window_.shown() ? 0 : 1;
    return FakeNativeWindowSystem::set_corner_preference(handle, corners);
  }
  platform::Status set_border_color(platform::NativeHandle handle,
                                    const platform::Rgb& colour) override {
    styled_while_hidden += window_.shown() ? 0 : 1;
    return FakeNativeWindowSystem::set_border_color(handle, colour);
  }
  // Number of styling calls made while the window was not yet shown. Zero means showing came
  // before styling, an order that style_calls() alone cannot reveal.
  int styled_while_hidden = 0;

 private:
  FakeShellWindow& window_;
};

// Members are initialised in the order they are declared, and the later ones hold on to the
// earlier ones: native refers to window, ctx is built from native and clock, and shell from window
// and native. Keep that order when adding or moving a member.
struct Fixture {
  FakeShellWindow window;
  ShownAwareNative native{window};
  FakeClock clock;
  WindowContext ctx{native, clock};
  FakeForm form{kHandle};
  TaskShell shell{window, native};

  Fixture() {
    // No other thread moves the fake time here, so the clock has to advance itself for the task's
    // sleeps to end.
    clock.set_auto_advance(true);
    // Background work runs inline, so scripts sent to the page can be counted as soon as run()
    // returns.
    ctx.start_background = [](std::function<void()> work) { work(); };
    native.set_monitors({{Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 728}}});
    // The rectangle reaches past the work area on the right (1112 against 1024) and at the bottom
    // (785 against 728), which gives the clamp something to correct in every test that finds the
    // handle.
    native.set_window_rect(kHandle, Rect{104, 104, 1112, 785});  // 1008 x 681
    window.set_native_form(&form);
  }
  void run() { apply_window_styling(ctx, shell, window); }
  // Counts the sleeps of exactly 0.05 s, the pause between two attempts. Comparing this with the
  // clock's total sleep count shows whether the task slept for some other length as well.
  int attempt_sleeps() {
    int n = 0;
    for (const auto& s : clock.sleeps()) n += s.duration.count() == 0.05 ? 1 : 0;
    return n;
  }
};

// The styling calls expected for a fresh context, in order. Each entry carries its argument as an
// int: 1 for a dark frame, the enum value for the corners, and the colour #3a86c8 as 0x3a86c8 for
// the border.
const std::vector<FakeNativeWindowSystem::StyleCall> kStyling = {
    {kHandle, "dark frame", 1},
    {kHandle, "corners", static_cast<int>(platform::CornerPreference::Round)},
    {kHandle, "border", 0x3a86c8}};
// Passed with each nudge, this names the corner that stays in place: the window's left and top are
// the same after growing and shrinking.
constexpr unsigned kTopLeft = platform::kEdgeNorth | platform::kEdgeWest;

TEST(StartupTask, HandleOnTheFirstAttemptShowsAndStylesAtOnce) {
  Fixture f;
  f.run();
  EXPECT_EQ(f.clock.sleep_count(), 0u);
  EXPECT_EQ(f.ctx.window_handle.load(), kHandle);
  EXPECT_TRUE(f.window.shown());
  EXPECT_EQ(f.native.style_calls(), kStyling);
  EXPECT_EQ(f.native.styled_while_hidden, 0);
  EXPECT_EQ(f.native.find_window_calls(), 0);

  // Clamp into the work area, then the nudge: one pixel wider and back.
  const auto pos = f.native.place_calls();
  // The size is asserted rather than expected, because the lines below index into the list.
  ASSERT_EQ(pos.size(), 3u);
  // The clamp keeps the size and moves the edges: 1024 - 1008 = 16 for the left and 728 - 681 = 47
  // for the top.
  EXPECT_EQ(pos[0], FakeNativeWindowSystem::moved(kHandle, Rect{16, 47, 1024, 728}));
  EXPECT_EQ(pos[1], FakeNativeWindowSystem::sized(kHandle, 1009, 681, kTopLeft));
  EXPECT_EQ(pos[2], FakeNativeWindowSystem::sized(kHandle, 1008, 681, kTopLeft));
  EXPECT_EQ(f.native.rect_of(kHandle), (Rect{16, 47, 1024, 728}));

  // The maximize handler waits for the GUI thread; the watcher is armed and
  // has told the page the first state.
  EXPECT_TRUE(f.native.installed_handlers().empty());
  // Draining the form's queue stands in for the GUI thread. Exactly one piece of work was waiting,
  // and running it installs the handler.
  EXPECT_EQ(f.form.drain(), 1);
  EXPECT_EQ(f.native.installed_handlers().size(), 1u);
  EXPECT_EQ(f.form.resize_handlers(), 1);
  EXPECT_EQ(f.window.script_count(), 1u);
}

// The task asks the form up to 80 times and then searches by title up to 40 times, sleeping 0.05 s
// after each miss. A hit ends the search without a further sleep, so the third title search
// succeeds after 80 + 2 = 82 sleeps, the last after 80 + 39 = 119, and a complete failure takes
// 120.
TEST(StartupTask, SearchesAndWaitsAsLongAsTheAttemptsAllow) {
  struct Case {
    const char* name;
    int form_ready_at;   // attempt at which the form answers a handle; 0: never
    int title_found_at;  // title search call that finds it; 0: never
    int sleeps;
    int find_calls;
    bool found;
  };
  const Case cases[] = {
      {"form on the fifth attempt", 5, 0, 4, 0, true},
      {"form on the last attempt", 80, 0, 79, 0, true},
      {"title on the third search", 0, 3, 82, 3, true},
      {"title on the last search", 0, 40, 119, 40, true},
      {"nothing at all", 0, 0, 120, 40, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    int attempts = 0;
    f.form.set_handle(0);
    f.clock.on_sleep([&](platform::Clock::Duration) {
      // The sleep after attempt n comes before attempt n + 1, hence the + 1. For the fifth attempt
      // the handle is set during the fourth sleep: 4 + 1 = 5. With 0 the condition is never met,
      // since the left side starts at 2.
      if (++attempts + 1 == c.form_ready_at) f.form.set_handle(kHandle);
    });
    // Calls are numbered from 1, so a title_found_at of 0 matches none of them.
    f.native.set_find_window(
        [&](int call) { return call == c.title_found_at ? kHandle : platform::NativeHandle{0}; });
    f.run();
    EXPECT_EQ(f.attempt_sleeps(), c.sleeps) << c.name;
    EXPECT_EQ(static_cast<int>(f.clock.sleep_count()), c.sleeps) << c.name;
    EXPECT_EQ(f.native.find_window_calls(), c.find_calls) << c.name;
    // The window must appear even when no handle was found; otherwise the user would be left with
    // a running program and nothing on screen.
    EXPECT_TRUE(f.window.shown()) << c.name;
    EXPECT_EQ(f.ctx.window_handle.load(), c.found ? kHandle : 0) << c.name;
    EXPECT_EQ(f.native.style_calls().empty(), !c.found) << c.name;
    EXPECT_EQ(f.native.place_calls().empty(), !c.found) << c.name;
  }
  // The worst case shows the window after 4 s of form attempts and 2 s of title searches.
  Fixture worst;
  worst.form.set_handle(0);
  worst.run();
  // 80 and 40 sleeps of 0.05 s make 6 s. The tolerance absorbs the rounding of adding up doubles.
  EXPECT_NEAR(worst.clock.elapsed().count(), 6.0, 1e-6);
  // The title search is the one kind of native call allowed here: without a handle there is
  // nothing to style, clamp or nudge.
  for (const auto& line : worst.native.log()) EXPECT_EQ(line, "find VazizIvivize");
}

// The form is needed for two things, queuing to the GUI thread and reporting resizes. Without it
// the handler is installed directly and the page is told no window state, while styling and
// placing need just the handle.
TEST(StartupTask, WithoutAFormTheTitleSearchStillStylesButNoEventsAreSent) {
  Fixture f;
  f.window.set_native_form(nullptr);
  f.native.set_find_window([](int) { return kHandle; });
  f.run();
  EXPECT_EQ(f.ctx.window_handle.load(), kHandle);
  EXPECT_EQ(f.native.style_calls(), kStyling);
  EXPECT_EQ(f.native.place_calls().size(), 3u);
  // The maximize handler is installed from the task's own thread.
  const auto handlers = f.native.installed_handlers();
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(f.window.script_count(), 0u);
}

// An exception from the form is treated like an answer of 0, so the loop goes on and uses up all
// 80 attempts. The first title search then succeeds without another sleep, which leaves the count
// at 80.
TEST(StartupTask, AFailingFormAttemptCountsAsNoHandle) {
  Fixture f;
  f.form.set_throw_on_handle(true);
  f.native.set_find_window([](int) { return kHandle; });
  f.run();
  EXPECT_EQ(f.attempt_sleeps(), 80);
  EXPECT_EQ(f.ctx.window_handle.load(), kHandle);
}

TEST(StartupTask, AStylingFaultSkipsOnlyTheRestOfTheStyling) {
  Fixture f;
  // The first styling call succeeds and the second, for the corners, fails. The failed call is
  // recorded too, so two calls are seen below and the border is never tried.
  f.native.set_fail_style_after(1);
  // Clears earlier log output, so the last line read below comes from this run.
  log::reset_for_test();
  f.run();
  // Logged with what was being done and why it failed.
  const std::string line = log::last_line_for_test();
  EXPECT_NE(line.find("styling the window's frame"), std::string::npos) << line;
  EXPECT_NE(line.find("setting the corners failed"), std::string::npos) << line;
  EXPECT_EQ(f.native.style_calls().size(), 2u);
  EXPECT_EQ(f.native.place_calls().size(), 3u);
  // The steps after styling still ran: the handler's installation is waiting in the form's queue,
  // which this test does not drain.
  EXPECT_EQ(f.form.queued(), 1);
  EXPECT_EQ(f.window.script_count(), 1u);
}

TEST(StartupTask, AFaultInShowingEndsTheTask) {
  Fixture f;
  f.window.fail("show");
  f.run();
  // The handle is stored before the window is shown, so it survives the fault, while styling,
  // placing and queuing come after it and do not happen.
  EXPECT_EQ(f.ctx.window_handle.load(), kHandle);
  EXPECT_TRUE(f.native.style_calls().empty());
  EXPECT_TRUE(f.native.place_calls().empty());
  EXPECT_EQ(f.form.queued(), 0);
}

// The rectangle is 1180 - 300 = 880 wide and 840 - 200 = 640 high, so the nudge asks for 881 and
// then 880 at the same height.
TEST(NudgeRepaint, GrowsByOnePixelAndBackWithoutMovingOrActivating) {
  FakeNativeWindowSystem native;
  native.set_window_rect(kHandle, Rect{300, 200, 1180, 840});
  nudge_repaint(native, kHandle);
  const auto pos = native.place_calls();
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[0], FakeNativeWindowSystem::sized(kHandle, 881, 640, kTopLeft));
  EXPECT_EQ(pos[1], FakeNativeWindowSystem::sized(kHandle, 880, 640, kTopLeft));
  EXPECT_EQ(native.rect_of(kHandle), (Rect{300, 200, 1180, 840}));

  FakeNativeWindowSystem unreadable;
  unreadable.set_fail_window_rect(true);
  nudge_repaint(unreadable, kHandle);
  // A handle of 0 is ignored; native still has just the two calls from the first nudge when it is
  // counted below.
  nudge_repaint(native, 0);
  EXPECT_TRUE(unreadable.place_calls().empty());
  EXPECT_EQ(native.place_calls().size(), 2u);
}

// A new context has no window handle, so a restore before the task has found one does nothing.
// Once it is stored, a restore makes the nudge's two calls.
TEST(NudgeRepaint, RestoreNudgesOnlyAWindowTheTaskFound) {
  FakeNativeWindowSystem native;
  native.set_window_rect(kHandle, Rect{0, 0, 880, 640});
  WindowContext ctx{native};
  on_window_restored(ctx);
  EXPECT_TRUE(native.place_calls().empty());
  ctx.window_handle = kHandle;
  on_window_restored(ctx);
  EXPECT_EQ(native.place_calls().size(), 2u);
}

// After a successful initialisation the answer replaces the stored flag, and an exception counts
// as false. After a failed one the question is not asked and the flag keeps its value, which is
// why that case is run with both starting values.
TEST(BrowserReady, RecordsWhetherNativeDraggingIsOn) {
  const struct {
    const char* name;
    bool before;
    bool success;
    int answer;  // 1 true, 0 false, -1 throws
    bool after;
    bool asked;
  } cases[] = {
      {"supported", false, true, 1, true, true},
      {"read back false", false, true, 0, false, true},
      {"runtime too old", true, true, -1, false, true},
      {"failed initialisation keeps false", false, false, 1, false, false},
      {"failed initialisation keeps true", true, false, 0, true, false},
  };
  for (const auto& c : cases) {
    FakeNativeWindowSystem native;
    WindowContext ctx{native};
    ctx.native_chrome_ok = c.before;
    bool asked = false;
    on_browser_ready(ctx, c.success, [&] {
      asked = true;
      if (c.answer < 0) throw std::runtime_error("no such property");
      return c.answer == 1;
    });
    EXPECT_EQ(ctx.native_chrome_ok.load(), c.after) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

}  // namespace
}  // namespace vz
