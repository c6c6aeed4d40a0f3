// Window-state events: the page hears the maximized state once at start and
// then at every change, and nothing else.
#include "window/window_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/page_scripts.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using platform::FakeForm;
using platform::FakeNativeWindowSystem;
using platform::FakeShellWindow;
using platform::WindowState;

// The tests below compare against these two strings, so the exact text is pinned once, in
// ScriptDispatchesTheEvent.
const std::string kTrue = window_state_script(true);
const std::string kFalse = window_state_script(false);

struct Fixture {
  FakeNativeWindowSystem native;
  WindowContext ctx{native};
  FakeForm form;
  FakeShellWindow window;
  Fixture() {
    // Events are sent at once, on the emitting thread.
    ctx.start_background = [](std::function<void()> work) { work(); };
  }
};

TEST(WindowState, ScriptDispatchesTheEvent) {
  EXPECT_EQ(
      kTrue,
      "window.dispatchEvent(new CustomEvent('orvel:window-state',{detail:{maximized:true}}))");
  EXPECT_EQ(
      kFalse,
      "window.dispatchEvent(new CustomEvent('orvel:window-state',{detail:{maximized:false}}))");
}

// What counts is maximized or not, so Minimized is the same as Normal here. Minimizing a maximized
// window therefore sends false, while minimizing a normal one sends nothing new. The four resizes
// of the edge drag all repeat the first state and add no script.
TEST(WindowState, SendsTheFirstStateAndThenOnlyChanges) {
  const struct {
    const char* name;
    WindowState start;
    std::vector<WindowState> resizes;
    std::vector<std::string> scripts;
  } cases[] = {
      {"start-up in the normal state", WindowState::Normal, {}, {kFalse}},
      {"start-up maximized", WindowState::Maximized, {}, {kTrue}},
      {"maximize then restore",
       WindowState::Normal,
       {WindowState::Maximized, WindowState::Normal},
       {kFalse, kTrue, kFalse}},
      {"edge drag",
       WindowState::Normal,
       {WindowState::Normal, WindowState::Normal, WindowState::Normal, WindowState::Normal},
       {kFalse}},
      {"minimizing a normal window", WindowState::Normal, {WindowState::Minimized}, {kFalse}},
      {"minimizing a maximized window",
       WindowState::Normal,
       {WindowState::Maximized, WindowState::Minimized},
       {kFalse, kTrue, kFalse}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.form.set_state(c.start);
    watch_window_state(f.ctx, &f.form, f.window);
    // One subscription per watch: a second handler would run the emit twice for each resize.
    EXPECT_EQ(f.form.resize_handlers(), 1) << c.name;
    for (WindowState s : c.resizes) f.form.resize_to(s);
    EXPECT_EQ(f.window.scripts(), c.scripts) << c.name;
  }
}

// Without a subscription later changes could not be reported, so the first state is not sent
// either, and last_window_state stays empty. A missing form is handled the same way.
TEST(WindowState, FailedSubscriptionSkipsTheFirstEmitToo) {
  Fixture f;
  f.form.set_fail_subscribe(true);
  watch_window_state(f.ctx, &f.form, f.window);
  EXPECT_EQ(f.window.script_count(), 0u);
  EXPECT_FALSE(f.ctx.last_window_state.has_value());

  Fixture no_form;
  watch_window_state(no_form.ctx, nullptr, no_form.window);
  EXPECT_EQ(no_form.window.script_count(), 0u);
}

// A state that cannot be read leaves nothing to compare or send, and the subscription stays in
// place, so the next resize that can be read is handled normally.
TEST(WindowState, AnUnreadableStateSendsNothingAndAFailedScriptIsIgnored) {
  Fixture f;
  f.form.set_fail_state_read(true);
  watch_window_state(f.ctx, &f.form, f.window);
  EXPECT_EQ(f.window.script_count(), 0u);

  f.form.set_fail_state_read(false);
  f.window.fail("run_script");
  f.form.resize_to(WindowState::Maximized);
  // The state is remembered although its script failed, so a lost event is not sent again; the
  // page catches up at the next change, here the return to Normal.
  ASSERT_EQ(f.ctx.last_window_state, std::optional<bool>(true));
  f.window.fail("run_script", false);
  f.form.resize_to(WindowState::Maximized);
  f.form.resize_to(WindowState::Normal);
  EXPECT_EQ(f.window.scripts().back(), kFalse);
}

}  // namespace
}  // namespace vz
