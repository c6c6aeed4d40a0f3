// What the page tells the program of its own state: that a key field listens
// (pause_hotkeys), that it has unsaved changes (set_unsaved_changes), its
// theme for the toolkit's pop-ups; and the close the user asks of the window
// system, which then asks the page.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_window.h"
#include "window/close_question.h"

namespace vz {
namespace {

using platform::FakeClock;
using platform::FakeInput;
using platform::FakeNativeWindowSystem;
using platform::FakeShellWindow;

struct Fixture {
  FakeClock clock;
  FakeInput input{&clock};
  Clicker clicker{input, clock};
  FakeNativeWindowSystem native;
  WindowContext ctx{native, clock};
  FakeShellWindow window;
  Commands commands{clicker, CommandServices{.window = &ctx}};

  Fixture() {
    ctx.shell_window = &window;
    window.on_close_requested([this] { return answer_close_request(ctx, window); });
  }
  ~Fixture() { clicker.stop(); }
  std::string call(const std::string& method, json::Array params = {}) {
    return json::write_compact(commands.call(method, params).value());
  }
};

TEST(PauseHotkeys, PausesUntilEndedOrThirtySecondsHavePassed) {
  Fixture f;
  EXPECT_FALSE(f.clicker.hotkeys_paused());
  EXPECT_EQ(f.call("pause_hotkeys", {true}), R"({"paused":true})");
  EXPECT_TRUE(f.clicker.hotkeys_paused());
  EXPECT_EQ(f.call("pause_hotkeys", {false}), R"({"paused":false})");
  EXPECT_FALSE(f.clicker.hotkeys_paused());

  // The page never ends it: it runs out after 30 s; asking again starts the
  // 30 s afresh.
  f.call("pause_hotkeys", {true});
  f.clock.advance(std::chrono::seconds(20));
  f.call("pause_hotkeys", {1});
  f.clock.advance(std::chrono::seconds(20));
  EXPECT_TRUE(f.clicker.hotkeys_paused());
  f.clock.advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(f.clicker.hotkeys_paused());
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(f.clicker.hotkeys_paused());

  EXPECT_THROW(f.commands.call("pause_hotkeys", {}), std::invalid_argument);
}

TEST(CloseQuestion, AUserCloseWithUnsavedChangesAsksThePageAndKeepsTheWindow) {
  Fixture f;
  // Nothing unsaved: the window closes at once, the page is not asked.
  EXPECT_TRUE(f.window.request_close());
  EXPECT_TRUE(f.window.scripts().empty());

  EXPECT_EQ(f.call("set_unsaved_changes", {true}), R"({"ok":true})");
  FakeShellWindow kept;  // a window not yet closed, asked the same way
  f.ctx.shell_window = &kept;
  kept.on_close_requested([&] { return answer_close_request(f.ctx, kept); });
  EXPECT_FALSE(kept.request_close());
  EXPECT_FALSE(kept.destroyed());
  EXPECT_EQ(kept.scripts(),
            std::vector<std::string>{
                "window.orvelUI && window.orvelUI.requestClose && window.orvelUI.requestClose()"});
  // The page's answer: "Close without saving" (or a save) closes it.
  f.call("close_window");
  EXPECT_TRUE(kept.destroyed());

  // Saved meanwhile: closes at once.
  FakeShellWindow saved;
  saved.on_close_requested([&] { return answer_close_request(f.ctx, saved); });
  f.call("set_unsaved_changes", {false});
  EXPECT_TRUE(saved.request_close());
  EXPECT_TRUE(saved.scripts().empty());
}

TEST(CloseQuestion, APageThatCannotBeAskedDoesNotKeepTheWindowOpen) {
  Fixture f;
  f.call("set_unsaved_changes", {true});
  f.window.fail("run_script");
  EXPECT_TRUE(f.window.request_close());
  EXPECT_TRUE(f.window.destroyed());
}

TEST(PopupTheme, TheToolkitsPopupsFollowThePagesTheme) {
  Fixture f;
  EXPECT_EQ(f.native.popups_dark(), std::nullopt);
  f.call("set_theme", {"dark", false});
  EXPECT_EQ(f.native.popups_dark(), true);
  f.call("set_theme", {"light"});
  EXPECT_EQ(f.native.popups_dark(), false);
  f.call("set_theme", {42});  // not a theme: the light one
  EXPECT_EQ(f.native.popups_dark(), false);
}

TEST(CloseQuestion, WithoutAWindowContextTheCommandSaysSo) {
  FakeClock clock;
  FakeInput input{&clock};
  Clicker clicker{input, clock};
  Commands commands{clicker, CommandServices{}};
  EXPECT_EQ(json::write_compact(commands.call("set_unsaved_changes", {true}).value()),
            R"({"ok":false})");
  clicker.stop();
}

}  // namespace
}  // namespace vz
