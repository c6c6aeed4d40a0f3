// What keeps the clicker from acting on the program itself: the page pausing
// the hotkeys while it listens for a key, outputs held back while they would
// land on the program's own window, and the hotkeys kept from other programs.
// The listener runs on key events (as on X11) or is polled (as on Windows);
// workers run freely on the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/eventually.h"
#include "../support/recording_clicker_events.h"
#include "engine/clicker.h"
#include "engine/own_window.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::FakeInput;
using platform::FakeShellWindow;
using platform::KeyCombination;
using Kind = FakeInput::Kind;

using test::eventually;
using test::kPaused;
using test::kResumed;

class SteadyClock final : public platform::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now() + offset.load(); }
  void sleep_for(Duration seconds) override {
    if (seconds.count() > 0) std::this_thread::sleep_for(seconds);
  }
  // Moves this clock's time ahead of the real one.
  std::atomic<std::chrono::steady_clock::duration> offset{
      std::chrono::steady_clock::duration::zero()};
};

// The program's window as the clicker asks it, answered by the fake shell
// window where the test puts the pointer and the focus.
class WindowAsOwn final : public OwnWindow {
 public:
  explicit WindowAsOwn(FakeShellWindow& window) : window_(window) {}
  bool pointer_over() override { return window_.pointer_over(); }
  bool has_focus() override { return window_.has_focus(); }

 private:
  FakeShellWindow& window_;
};

struct Rig {
  SteadyClock clock;
  FakeInput input;
  test::RecordingClickerEvents events;
  FakeShellWindow window;
  WindowAsOwn own{window};
  Clicker clicker{input, clock};

  explicit Rig(bool key_events = true) {
    input.set_key_events(key_events);
    clicker.set_events(&events);
    clicker.set_own_window(&own);
    clicker.toggle_key.store("f9");
  }
  ~Rig() {
    for (const auto& key : {"f9", "esc", "ctrl", "f7"}) input.set_down(key, false);
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
  }
  void start() {
    clicker.start_key_listener();
    if (input.has_key_events()) {
      ASSERT_TRUE(eventually([&] { return input.key_waits() >= 1; }));
    }
  }
  void tap(const char* key) {
    input.set_down(key, true);
    std::this_thread::sleep_for(30ms);
    input.set_down(key, false);
    std::this_thread::sleep_for(30ms);
  }
  std::size_t count(const test::Report& report) const { return events.count_of(report); }
};

// ---------------------------------------------------------------------------
// The page pauses the hotkeys while a key field listens

TEST(HotkeyPause, WhileTheKeyFieldListensTheHotkeyNeitherStartsNorStopsOutput) {
  for (bool key_events : {true, false}) {
    SCOPED_TRACE(key_events ? "key events" : "polled");
    Rig rig(key_events);
    rig.clicker.timing_unit.store("hold");  // nothing held: workers end at once
    rig.start();
    rig.clicker.pause_hotkeys();
    rig.tap("f9");
    EXPECT_EQ(rig.clicker.generation(), 0u) << "F9 started output while a key was chosen";

    // A key held as the pause ends counts only once it has been up.
    rig.input.set_down("f9", true);
    std::this_thread::sleep_for(30ms);
    rig.clicker.resume_hotkeys();
    std::this_thread::sleep_for(30ms);
    rig.input.set_down("esc", true);  // another key event while F9 is still down
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rig.clicker.generation(), 0u);
    rig.input.set_down("esc", false);
    rig.input.set_down("f9", false);
    std::this_thread::sleep_for(30ms);
    rig.tap("f9");
    EXPECT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));

    // Paused while output runs: F9 does not stop it either.
    rig.clicker.pause_hotkeys();
    rig.tap("f9");
    EXPECT_TRUE(rig.clicker.activated.load());
    rig.clicker.resume_hotkeys();
    rig.tap("f9");
    EXPECT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  }
}

TEST(HotkeyPause, APauseNeverEndedRunsOutAfterThirtySeconds) {
  Rig rig;
  rig.clicker.timing_unit.store("hold");
  rig.start();
  rig.clicker.pause_hotkeys();
  EXPECT_TRUE(rig.clicker.hotkeys_paused());
  rig.clock.offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(29s);
  EXPECT_TRUE(rig.clicker.hotkeys_paused());
  rig.tap("f9");
  EXPECT_EQ(rig.clicker.generation(), 0u);
  rig.clock.offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(31s);
  EXPECT_FALSE(rig.clicker.hotkeys_paused());
  rig.tap("f9");
  EXPECT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
}

TEST(HotkeyPause, InHoldToRunTheReleaseStillEndsTheOutput) {
  Rig rig;
  rig.clicker.hold_mode = true;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_unit.store("hold");
  rig.start();
  rig.input.set_down("f9", true);
  ASSERT_TRUE(rig.input.wait_until_held("left"));
  rig.clicker.pause_hotkeys();
  rig.input.set_down("f9", false);
  EXPECT_TRUE(rig.input.wait_until_nothing_held());
  EXPECT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  rig.clicker.resume_hotkeys();
}

// ---------------------------------------------------------------------------
// Outputs that would land on the program's own window

TEST(OwnWindow, NoClickWhileThePointerIsOverTheWindowAndTheyResumeOnceItLeaves) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_value.store({10, ""});
  rig.window.set_pointer_over(true);
  rig.window.set_focus(true);  // the focus does not matter to a click
  rig.clicker.set_activation(true);
  ASSERT_TRUE(eventually([&] { return rig.count(kPaused) == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.input.output_count(), 0u);

  rig.window.set_pointer_over(false);
  ASSERT_TRUE(rig.input.wait_for_outputs(3));
  EXPECT_EQ(rig.count(kResumed), 1u);
  rig.window.set_pointer_over(true);
  ASSERT_TRUE(eventually([&] { return rig.count(kPaused) == 2; }));
  const std::size_t sent = rig.input.output_count();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(rig.input.output_count(), sent + 1);  // at most one already under way
  rig.clicker.set_activation(false);
  // Told once per change, never while off.
  EXPECT_EQ(rig.count(kPaused), 2u);
  EXPECT_EQ(rig.count(kResumed), 1u);
  EXPECT_EQ(rig.events.reports().back(), test::kOff);
}

TEST(OwnWindow, NoKeyWhileTheWindowHasTheFocus) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({10, ""});
  rig.window.set_focus(true);
  rig.window.set_pointer_over(true);  // the pointer does not matter to a key
  rig.clicker.set_activation(true);
  ASSERT_TRUE(eventually([&] { return rig.count(kPaused) == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.input.output_count(), 0u);
  rig.window.set_focus(false);
  ASSERT_TRUE(rig.input.wait_for_outputs(3));
  EXPECT_EQ(rig.input.outputs()[0].kind, Kind::TapKey);
  EXPECT_EQ(rig.count(kResumed), 1u);
}

TEST(OwnWindow, AHeldOutputIsLetGoFirstAndPressedAgainOnceThePointerLeaves) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_until_held("left"));
  rig.window.set_pointer_over(true);
  ASSERT_TRUE(rig.input.wait_until_nothing_held(2s));
  ASSERT_TRUE(eventually([&] { return rig.count(kPaused) == 1; }));
  // Let go before the page hears of the pause.
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseButton);
  rig.window.set_pointer_over(false);
  ASSERT_TRUE(rig.input.wait_until_held("left", 2s));
  EXPECT_TRUE(eventually([&] { return rig.count(kResumed) == 1; }));
  rig.clicker.set_activation(false);
  EXPECT_TRUE(rig.input.wait_until_nothing_held());
}

TEST(OwnWindow, AskedOncePerOutputAndNeverWhileOff) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_value.store({50, ""});
  rig.start();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.window.pointer_queries() + rig.window.focus_queries(), 0u) << "asked while off";
  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_for_outputs(4));
  rig.clicker.set_activation(false);
  std::this_thread::sleep_for(100ms);
  const std::size_t outputs = rig.input.output_count();
  EXPECT_EQ(rig.window.focus_queries(), 0u);
  EXPECT_GE(rig.window.pointer_queries(), outputs);
  EXPECT_LE(rig.window.pointer_queries(), outputs + 1);
}

// ---------------------------------------------------------------------------
// Keeping the hotkeys from other programs

TEST(KeptHotkeys, TheListenerKeepsTheCombinationsInForceOnlyWithTheOptionOn) {
  for (bool key_events : {true, false}) {
    SCOPED_TRACE(key_events ? "key events" : "polled");
    Rig rig(key_events);
    rig.start();
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(rig.input.keep_requests().empty()) << "asked with the option off";

    rig.clicker.keep_hotkeys = true;
    EXPECT_TRUE(rig.input.wait_until_kept({{"f9", ""}}));
    // Two keys, and a separate stop combination.
    rig.clicker.double_mode = true;
    rig.clicker.toggle_key.store("ctrl");
    rig.clicker.second_key.store("f7");
    EXPECT_TRUE(rig.input.wait_until_kept({{"ctrl", "f7"}}));
    rig.clicker.different_turn_off = true;
    rig.clicker.turn_off_key.store("esc");
    EXPECT_TRUE(rig.input.wait_until_kept({{"ctrl", "f7"}, {"esc", "f7"}}));
    // Hold to run has no stop combination.
    rig.clicker.hold_mode = true;
    EXPECT_TRUE(rig.input.wait_until_kept({{"ctrl", "f7"}}));

    // Let through while the page chooses a key, so the page can take it.
    rig.clicker.pause_hotkeys();
    EXPECT_TRUE(rig.input.wait_until_kept({}));
    rig.clicker.resume_hotkeys();
    EXPECT_TRUE(rig.input.wait_until_kept({{"ctrl", "f7"}}));

    rig.clicker.keep_hotkeys = false;
    EXPECT_TRUE(rig.input.wait_until_kept({}));
    rig.clicker.keep_hotkeys = true;
    EXPECT_TRUE(rig.input.wait_until_kept({{"ctrl", "f7"}}));
    // Nothing is kept once the program ends.
    rig.clicker.stop();
    EXPECT_TRUE(rig.clicker.wait_threads_ended(10s));
    EXPECT_EQ(rig.input.kept(), std::vector<KeyCombination>{});
  }
}

TEST(KeptHotkeys, WhilePausedTheListenerSleepsOnlyUntilThePauseRunsOut) {
  Rig rig;
  rig.clicker.keep_hotkeys = true;
  rig.start();
  ASSERT_TRUE(rig.input.wait_until_kept({{"f9", ""}}));
  const std::size_t before = rig.input.key_waits();
  rig.clicker.pause_hotkeys();
  ASSERT_TRUE(rig.input.wait_until_kept({}));
  ASSERT_TRUE(eventually([&] { return rig.input.key_waits() > before; }));
  // Idle it sleeps for good; paused, until the pause runs out (then it
  // keeps the hotkeys again without a key press to wake it).
  const std::vector<double> waits = rig.input.key_wait_timeouts();
  EXPECT_EQ(waits.front(), std::numeric_limits<double>::infinity());
  EXPECT_GT(waits.back(), 29.0);
  EXPECT_LE(waits.back(), 30.0);
  rig.clock.offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(31s);
  rig.clicker.keep_hotkeys = true;  // any wake-up now finds the pause over
  EXPECT_TRUE(rig.input.wait_until_kept({{"f9", ""}}));
}

TEST(KeptHotkeys, ACombinationThatCannotBeKeptIsReportedAndStillWorks) {
  Rig rig;
  rig.input.set_keep_result(platform::KeepResult::Unsupported);
  rig.clicker.toggle_key.store("ctrl");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.keep_hotkeys = true;
  rig.start();
  ASSERT_TRUE(rig.input.wait_until_kept({{"ctrl", ""}}));
  EXPECT_TRUE(eventually(
      [&] { return rig.clicker.kept_hotkeys_result() == platform::KeepResult::Unsupported; }));
  rig.tap("ctrl");
  EXPECT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
}

}  // namespace
}  // namespace vz
