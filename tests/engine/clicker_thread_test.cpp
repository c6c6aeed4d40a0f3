// The clicker's threads: the trigger listener (driven poll by poll on the
// test's thread through a fake clock, with real worker threads behind it),
// and the listener and workers running freely on the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clicker_access.h"
#include "commands/page_clicker_events.h"
#include "engine/clicker.h"
#include "page_scripts.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::FakeInput;
using platform::FakeShellWindow;
using Kind = FakeInput::Kind;

using test::kError;
using test::kOff;
using test::kOn;

// Waits (real time) until `condition` holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t count_of(const std::vector<std::string>& scripts, const std::string& script) {
  return static_cast<std::size_t>(std::count(scripts.begin(), scripts.end(), script));
}

// ---------------------------------------------------------------------------
// The listener, poll by poll

// One poll's worth of keyboard: the keys down during it (all others up) and
// what else changes as it begins.
struct Frame {
  std::set<std::string> down;
  std::function<void()> then = {};
};

struct ListenerRig {
  FakeClock clock;
  FakeInput input{&clock};
  FakeShellWindow page;
  PageClickerEvents events{page};
  Clicker clicker{input, clock};
  std::set<std::string> keys;  // every key a frame has named
  std::vector<std::size_t> queries_at_sleep;

  ListenerRig() {
    clock.set_auto_advance(true);
    clicker.set_events(&events);
    // Output workers start and end at once (nothing to hold), so every sleep
    // on the clock is the listener's.
    clicker.timing_unit.store("hold");
  }
  ~ListenerRig() {
    clicker.stop();
    clock.release_all();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
  }

  void begin(const Frame& frame) {
    for (const auto& key : frame.down) keys.insert(key);
    for (const auto& key : keys) input.set_down(key, frame.down.count(key) > 0);
    if (frame.then) frame.then();
  }

  // Runs key_listener on this thread. Frame 0 holds for the first pass; at
  // the listener's n-th sleep the activation is noted and frame n+1 begins.
  // After the last frame every key goes up and `running` false. Returns the
  // activation noted at each sleep.
  std::vector<bool> run(const std::vector<Frame>& frames) {
    std::vector<bool> seen;
    std::size_t next = 1;
    input.clear_records();  // only the listener's own queries count
    begin(frames.at(0));
    clock.on_sleep([&](platform::Clock::Duration) {
      seen.push_back(clicker.activated);
      queries_at_sleep.push_back(input.query_count());
      if (next < frames.size()) {
        begin(frames[next++]);
      } else {
        begin(Frame{{}});
        clicker.running = false;
      }
    });
    ClickerTestAccess::key_listener(clicker);
    clock.on_sleep({});
    return seen;
  }

  void expect_polls_of_ten_milliseconds() const {
    for (const auto& sleep : clock.sleeps()) EXPECT_DOUBLE_EQ(sleep.duration.count(), 0.01);
    std::size_t before = 0;
    for (std::size_t count : queries_at_sleep) {
      EXPECT_LE(count - before, 4u);
      before = count;
    }
  }
};

using Seen = std::vector<bool>;
constexpr bool T = true, F = false;

TEST(ClickerListener, WithoutAnInputKeyNothingActivates) {
  ListenerRig rig;
  EXPECT_EQ(rig.run({{{"f6"}}, {{"f6"}}, {{}}, {{"f6"}}}), (Seen{F, F, F, F}));
  EXPECT_EQ(rig.input.query_count(), 0u);
  EXPECT_EQ(rig.clicker.generation(), 0u);
}

TEST(ClickerListener, TheSameKeyTogglesOnAndOffOncePerPress) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  const Seen seen = rig.run({{{}}, {{"f6"}}, {{"f6"}}, {{"f6"}}, {{}}, {{}}, {{"f6"}}, {{}}, {{}}});
  EXPECT_EQ(seen, (Seen{F, T, T, T, T, T, F, F, F}));
  EXPECT_EQ(rig.clicker.generation(), 2u);
  EXPECT_EQ(rig.page.scripts(), (std::vector<std::string>{kOn, kOff}));
  rig.expect_polls_of_ten_milliseconds();
}

TEST(ClickerListener, HoldModeRunsExactlyWhileTheKeyIsDown) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  rig.clicker.hold_mode = true;
  EXPECT_EQ(rig.run({{{}}, {{"f6"}}, {{"f6"}}, {{"f6"}}, {{}}, {{}}}), (Seen{F, T, T, T, F, F}));
  EXPECT_EQ(rig.clicker.generation(), 2u);
  rig.expect_polls_of_ten_milliseconds();
}

TEST(ClickerListener, DoubleModeNeedsBothKeys) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("ctrl");
  rig.clicker.second_key.store("a");
  rig.clicker.double_mode = true;
  const Seen seen = rig.run(
      {{{"ctrl"}}, {{"a"}}, {{"ctrl", "a"}}, {{}}, {{"a"}}, {{"ctrl"}}, {{"ctrl", "a"}}, {{}}});
  EXPECT_EQ(seen, (Seen{F, F, T, T, T, T, F, F}));
  EXPECT_EQ(rig.clicker.generation(), 2u);
  rig.expect_polls_of_ten_milliseconds();
}

TEST(ClickerListener, DoubleModeWithoutASecondKeyIsSingleKey) {
  for (const KeyField& second : {KeyField(), KeyField("")}) {
    ListenerRig rig;
    rig.clicker.toggle_key.store("f6");
    rig.clicker.second_key.store(second);
    rig.clicker.double_mode = true;
    EXPECT_EQ(rig.run({{{"f6"}}, {{}}, {{"f6"}}, {{}}}), (Seen{T, T, F, F}));
  }
}

TEST(ClickerListener, DoubleModeWithoutAFirstKeyNeverActivates) {
  ListenerRig rig;
  rig.clicker.second_key.store("a");
  rig.clicker.double_mode = true;
  EXPECT_EQ(rig.run({{{"a"}}, {{"a"}}}), (Seen{F, F}));
  EXPECT_EQ(rig.clicker.generation(), 0u);
}

struct TurnOffCase {
  const char* what;
  bool double_mode;
  KeyField toggle, second, off_first, off_second;
  std::vector<Frame> frames;
  Seen seen;
};

TEST(ClickerListener, ASeparateTurnOffCombinationEndsTheOutput) {
  const KeyField none;
  const std::vector<TurnOffCase> cases = {
      {"esc turns off, f6 does nothing once on",
       false,
       "f6",
       none,
       "esc",
       none,
       {{{"f6"}}, {{}}, {{"f6"}}, {{}}, {{"esc"}}, {{}}},
       {T, T, T, T, F, F}},
      {"both turn-off keys empty: the input combination",
       false,
       "f6",
       none,
       none,
       none,
       {{{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {T, T, F, F}},
      {"both turn-off keys empty text: the input combination",
       false,
       "f6",
       none,
       "",
       "",
       {{{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {T, T, F, F}},
      {"only the second set: input first key with it",
       true,
       "ctrl",
       "a",
       none,
       "q",
       {{{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{}}, {{"ctrl", "q"}}, {{}}},
       {T, T, T, T, F, F}},
      {"only the first set: it with the input second key",
       true,
       "ctrl",
       "a",
       "esc",
       none,
       {{{"ctrl", "a"}}, {{}}, {{"esc"}}, {{"esc", "a"}}, {{}}},
       {T, T, T, F, F}},
      {"both set",
       true,
       "ctrl",
       "a",
       "esc",
       "q",
       {{{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{"esc", "a"}}, {{"esc", "q"}}, {{}}},
       {T, T, T, T, F, F}},
  };
  for (const auto& c : cases) {
    ListenerRig rig;
    rig.clicker.double_mode = c.double_mode;
    rig.clicker.different_turn_off = true;
    rig.clicker.toggle_key.store(c.toggle);
    rig.clicker.second_key.store(c.second);
    rig.clicker.turn_off_key.store(c.off_first);
    rig.clicker.turn_off_second_key.store(c.off_second);
    EXPECT_EQ(rig.run(c.frames), c.seen) << c.what;
    EXPECT_EQ(rig.clicker.generation(), 2u) << c.what;
  }
}

TEST(ClickerListener, AfterSwitchingOnItWaitsForTheReleaseBeforeLookingAgain) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  // Switched off behind the listener's back while F6 is still held: the
  // listener is waiting for the release and does not switch on again.
  const Seen seen = rig.run({{{"f6"}},
                             {{"f6"}, [&] { rig.clicker.set_activation(false); }},
                             {{"f6"}},
                             {{"f6"}},
                             {{}},
                             {{}},
                             {{"f6"}},
                             {{}}});
  EXPECT_EQ(seen, (Seen{T, F, F, F, F, F, T, T}));
  EXPECT_EQ(rig.clicker.generation(), 3u);
}

TEST(ClickerListener, TheWaitForReleaseOutlastsTheEndOfTheProgram) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  const Seen seen =
      rig.run({{{"f6"}}, {{"f6"}, [&] { rig.clicker.running = false; }}, {{"f6"}}, {{"f6"}}, {{}}});
  // Still polling while F6 stays down; ends at the first check after release.
  EXPECT_EQ(seen.size(), 5u);
}

TEST(ClickerListener, SwitchingHoldModeOnEndsAToggledOutputAtTheNextPoll) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  const Seen seen = rig.run({{{"f6"}}, {{}}, {{}, [&] { rig.clicker.hold_mode = true; }}, {{}}});
  EXPECT_EQ(seen, (Seen{T, T, F, F}));
}

TEST(ClickerListener, TheLookThatSeesTheReleaseAlsoAppliesAFieldChangedMeanwhile) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  // Hold mode is switched on as F6 goes up: the look that ends the wait for
  // the release also ends the toggled output (with key events, there may be
  // no other look until the next key event).
  const Seen seen = rig.run({{{"f6"}}, {{}, [&] { rig.clicker.hold_mode = true; }}, {{}}});
  EXPECT_EQ(seen, (Seen{T, F, F}));
}

TEST(ClickerListener, HoldModeSwitchesOnAgainAfterAResetWhileHeld) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  rig.clicker.hold_mode = true;
  const Seen seen =
      rig.run({{{"f6"}}, {{"f6"}, [&] { rig.clicker.set_activation(false); }}, {{"f6"}}, {{}}});
  EXPECT_EQ(seen, (Seen{T, T, T, F}));
  EXPECT_EQ(rig.clicker.generation(), 4u);
}

TEST(ClickerListener, AFailingKeyQueryDropsThePassAndTheLoopGoesOn) {
  ListenerRig rig;
  rig.input.fail_name("nosuchkey");
  rig.clicker.toggle_key.store("nosuchkey");
  const Seen seen = rig.run({{{"nosuchkey"}},
                             {{"nosuchkey"}},
                             {{}, [&] { rig.clicker.toggle_key.store("f6"); }},
                             {{"f6"}},
                             {{}}});
  EXPECT_EQ(seen, (Seen{F, F, F, T, T}));
}

TEST(ClickerListener, AFailingQueryEndsAWaitForRelease) {
  ListenerRig rig;
  rig.clicker.toggle_key.store("f6");
  const Seen seen = rig.run({{{"f6"}},
                             {{"f6"}, [&] { rig.input.fail_name("f6"); }},
                             {{"f6"}, [&] { rig.input.fail_name("f6", false); }},
                             {{}}});
  // Had the wait gone on, the held F6 would not have switched the output off.
  EXPECT_EQ(seen, (Seen{T, T, F, F}));
}

// A key combination set while the listener runs is armed once all its keys
// have been seen up: the page sets a key while it is still held down.
struct ArmingCase {
  const char* what;
  bool hold_mode;
  std::function<void(Clicker&)> before;  // the settings the listener starts with
  std::function<void(Clicker&)> set;     // the key being set
  std::vector<Frame> frames;                  // frame 1 sets the key
  Seen seen;
};

TEST(ClickerListener, AKeySetWhileHeldIsIgnoredUntilReleased) {
  const auto start_key = [](Clicker& c) { c.toggle_key.store("f6"); };
  const auto second_key = [](Clicker& c) {
    c.double_mode = true;
    c.toggle_key.store("ctrl");
  };
  const auto second_key_set = [](Clicker& c) { c.second_key.store("a"); };
  const auto stop_key = [](Clicker& c) {
    c.different_turn_off = true;
    c.toggle_key.store("f5");
  };
  const auto stop_key_set = [](Clicker& c) { c.turn_off_key.store("esc"); };
  const auto nothing = [](Clicker&) {};
  const std::vector<ArmingCase> cases = {
      {"start key, held, toggle",
       false,
       nothing,
       start_key,
       {{{}}, {{"f6"}}, {{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {F, F, F, F, T, T}},
      {"start key, not held, toggle",
       false,
       nothing,
       start_key,
       {{{}}, {{}}, {{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {F, F, T, T, F, F}},
      {"start key, held, hold mode",
       true,
       nothing,
       start_key,
       {{{}}, {{"f6"}}, {{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {F, F, F, F, T, F}},
      {"start key, not held, hold mode",
       true,
       nothing,
       start_key,
       {{{}}, {{}}, {{"f6"}}, {{}}, {{"f6"}}, {{}}},
       {F, F, T, F, T, F}},
      {"second key, combination held, toggle",
       false,
       second_key,
       second_key_set,
       {{{}}, {{"ctrl", "a"}}, {{"ctrl"}}, {{}}, {{"ctrl", "a"}}, {{}}},
       {F, F, F, F, T, T}},
      {"second key, first key still held, toggle",
       false,
       second_key,
       second_key_set,
       {{{}}, {{"ctrl"}}, {{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{}}},
       {F, F, F, F, T, T}},
      {"second key, not held, toggle",
       false,
       second_key,
       second_key_set,
       {{{}}, {{}}, {{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{}}},
       {F, F, T, T, F, F}},
      {"second key, combination held, hold mode",
       true,
       second_key,
       second_key_set,
       {{{}}, {{"ctrl", "a"}}, {{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{}}},
       {F, F, F, F, T, F}},
      {"second key, not held, hold mode",
       true,
       second_key,
       second_key_set,
       {{{}}, {{}}, {{"ctrl", "a"}}, {{}}, {{"ctrl", "a"}}, {{}}},
       {F, F, T, F, T, F}},
      // The output is on (F5) when the stop key is set.
      {"stop key, held, toggle",
       false,
       stop_key,
       stop_key_set,
       {{{"f5"}}, {{"esc"}}, {{"esc"}}, {{}}, {{"esc"}}, {{}}},
       {T, T, T, T, F, F}},
      {"stop key, not held, toggle",
       false,
       stop_key,
       stop_key_set,
       {{{"f5"}}, {{}}, {{"esc"}}, {{}}, {{"esc"}}, {{}}},
       {T, T, F, F, F, F}},
      // Setting the start key while the output is on does not switch it off.
      {"start key set while on, held, toggle",
       false,
       start_key,
       [](Clicker& c) { c.toggle_key.store("f7"); },
       {{{"f6"}}, {{"f7"}}, {{"f7"}}, {{}}, {{"f7"}}, {{}}},
       {T, T, T, T, F, F}},
      {"start key set while on, held, hold mode",
       true,
       start_key,
       [](Clicker& c) { c.toggle_key.store("f7"); },
       {{{"f6"}}, {{"f6", "f7"}}, {{"f7"}}, {{}}, {{"f7"}}, {{}}},
       {T, T, T, F, T, F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ListenerRig rig;
    rig.clicker.hold_mode = c.hold_mode;
    c.before(rig.clicker);
    std::vector<Frame> frames = c.frames;
    frames[1].then = [&] { c.set(rig.clicker); };
    EXPECT_EQ(rig.run(frames), c.seen);
  }
}

// ---------------------------------------------------------------------------
// Free-running threads on the real clock

class SteadyClock final : public platform::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration seconds) override {
    ++sleeps;
    if (seconds.count() > 0) std::this_thread::sleep_for(seconds);
  }
  std::atomic<int> sleeps{0};
};

struct LiveRig {
  SteadyClock clock;
  FakeInput input;
  FakeShellWindow page;
  PageClickerEvents events{page};
  Clicker clicker{input, clock};

  LiveRig() { clicker.set_events(&events); }
  ~LiveRig() {
    for (const auto& key : {"f6", "esc"}) input.set_down(key, false);
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
  }
  void press(const char* key) { input.set_down(key, true); }
  void release(const char* key) { input.set_down(key, false); }
};

TEST(ClickerLive, ToggleKeyStartsAndStopsARepeatingOutput) {
  LiveRig rig;
  rig.clicker.toggle_key.store("f6");
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({20, ""});
  rig.clicker.start_key_listener();

  rig.press("f6");
  ASSERT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
  rig.release("f6");
  ASSERT_TRUE(rig.input.wait_for_outputs(4));
  rig.press("f6");
  ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  rig.release("f6");

  const std::size_t sent = rig.input.output_count();
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(rig.input.output_count(), sent + 1);  // at most one already under way
  const auto outputs = rig.input.outputs();
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_GE(outputs[i].time - outputs[i - 1].time, 19ms);
  }
  EXPECT_EQ(rig.page.scripts(), (std::vector<std::string>{kOn, kOff}));
}

TEST(ClickerLive, HoldModeHoldsTheButtonWhileTheKeyIsDown) {
  LiveRig rig;
  rig.clicker.toggle_key.store("f6");
  rig.clicker.hold_mode = true;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.start_key_listener();

  rig.press("f6");
  ASSERT_TRUE(rig.input.wait_until_held("left"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.input.held(), std::set<std::string>{"left"});
  rig.release("f6");
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  ASSERT_TRUE(eventually([&] { return rig.page.script_count() >= 2; }));
  EXPECT_EQ(rig.page.scripts(), (std::vector<std::string>{kOn, kOff}));
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].kind, Kind::PressButton);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseButton);
}

TEST(ClickerLive, AnUnsendableOutputFailsOncePerPressInToggleMode) {
  LiveRig rig;
  rig.input.fail_name("nosuchkey");
  rig.clicker.toggle_key.store("f6");
  rig.clicker.output_action.store("nosuchkey");
  rig.clicker.start_key_listener();

  for (std::size_t press = 1; press <= 2; ++press) {
    rig.press("f6");
    ASSERT_TRUE(eventually([&] { return count_of(rig.page.scripts(), kError) == press; }));
    std::this_thread::sleep_for(80ms);  // still held: nothing more
    rig.release("f6");
    std::this_thread::sleep_for(40ms);
    // The worker may report its failure before the listener reports the
    // activation (the thread starts first): only the counts are fixed.
    const auto scripts = rig.page.scripts();
    EXPECT_EQ(scripts.size(), 3 * press);
    EXPECT_EQ(count_of(scripts, kOn), press);
    EXPECT_EQ(count_of(scripts, kOff), press);
    EXPECT_EQ(count_of(scripts, kError), press);
  }
  EXPECT_FALSE(rig.clicker.activated);
}

TEST(ClickerLive, AnUnsendableOutputFailsOverAndOverWhileHeldInHoldMode) {
  LiveRig rig;
  rig.input.fail_name("nosuchkey");
  rig.clicker.toggle_key.store("f6");
  rig.clicker.hold_mode = true;
  rig.clicker.output_action.store("nosuchkey");
  rig.clicker.start_key_listener();

  rig.press("f6");
  ASSERT_TRUE(eventually([&] { return count_of(rig.page.scripts(), kError) >= 3; }));
  rig.release("f6");
  ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  const auto scripts = rig.page.scripts();
  // A failing worker's switch-off may meet the listener's switch-on halfway
  // and start the next worker itself, so only the errors are counted.
  EXPECT_GE(count_of(scripts, kOn), 1u);
  EXPECT_GE(count_of(scripts, kOff), 3u);
}

TEST(ClickerLive, ANewActivationRetiresTheOldWorkers) {
  LiveRig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({50, ""});
  for (int i = 0; i < 3; ++i) rig.clicker.set_activation(true);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1000ms);
  rig.clicker.set_activation(false);
  // One worker makes about 20 outputs a second; three would make about 60.
  std::size_t late = 0;
  for (const auto& output : rig.input.outputs()) {
    if (output.time - start > 200ms) ++late;
  }
  EXPECT_GE(late, 6u);
  EXPECT_LE(late, 24u);
  EXPECT_TRUE(rig.clicker.wait_threads_ended(2s));
}

TEST(ClickerLive, AfterAnHourLongPauseIsCutShortTheOutputResumesAtOnce) {
  LiveRig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({1, ""});
  rig.clicker.timing_unit.store("hours");
  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_for_outputs(1));
  rig.clicker.set_activation(false);
  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_for_outputs(2, 2s));
  rig.clicker.set_activation(false);
  // The sleeping workers notice within a step, not an hour.
  EXPECT_TRUE(rig.clicker.wait_threads_ended(3s));
  EXPECT_EQ(rig.input.output_count(), 2u);
}

TEST(ClickerLive, ConcurrentActivationsGetDistinctGenerations) {
  LiveRig rig;
  rig.clicker.timing_value.store({5, ""});
  constexpr int kThreads = 4, kCalls = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < kCalls; ++i) rig.clicker.set_activation((i + t) % 2 == 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rig.clicker.generation(), static_cast<std::uint64_t>(kThreads * kCalls));
  EXPECT_EQ(rig.page.script_count(), static_cast<std::size_t>(kThreads * kCalls));
  rig.clicker.set_activation(false);
  EXPECT_TRUE(rig.clicker.wait_threads_ended(5s));
}

TEST(ClickerLive, EndingReleasesAHeldKeyAndTheExitPathWaitsForIt) {
  LiveRig rig;
  rig.clicker.output_action.store("shift");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_until_held("shift"));
  EXPECT_FALSE(rig.clicker.wait_output_released(20ms));

  const auto stopped = std::chrono::steady_clock::now();
  rig.clicker.stop();
  EXPECT_TRUE(rig.clicker.wait_output_released(200ms));
  EXPECT_TRUE(rig.input.held().empty());
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseKey);
  EXPECT_LT(outputs[1].time - stopped, 150ms);
}

TEST(ClickerLive, TheListenerEndsSoonAfterTheProgramDoes) {
  LiveRig rig;
  rig.clicker.toggle_key.store("f6");
  rig.clicker.start_key_listener();
  std::this_thread::sleep_for(30ms);
  rig.clicker.stop();
  EXPECT_TRUE(rig.clicker.wait_threads_ended(1s));
}

// ---------------------------------------------------------------------------
// The listener on key events (the fake reports each change as it happens)

struct EventRig : LiveRig {
  EventRig() {
    input.set_key_events(true);
    clicker.toggle_key.store("f6");
    clicker.timing_unit.store("hold");  // workers with nothing to hold end at once
  }
  // Starts the listener and waits until it sleeps on the facility.
  void start() {
    clicker.start_key_listener();
    ASSERT_TRUE(eventually([&] { return input.key_waits() >= 1; }));
  }
};

TEST(ClickerEvents, EveryTapTogglesEvenWhenOverBeforeTheListenerWakes) {
  EventRig rig;
  rig.start();
  for (std::uint64_t tap = 1; tap <= 20; ++tap) {
    // Down and up again before the listener has looked.
    rig.press("f6");
    rig.release("f6");
    ASSERT_TRUE(eventually([&] { return rig.clicker.generation() == tap; })) << tap;
  }
  EXPECT_FALSE(rig.clicker.activated);
  EXPECT_EQ(rig.clock.sleeps, 0);
}

TEST(ClickerEvents, InHoldModeATapSwitchesOnThenOff) {
  EventRig rig;
  rig.clicker.hold_mode = true;
  rig.start();
  rig.press("f6");
  rig.release("f6");
  // The page hears of a switch just after its generation is counted.
  ASSERT_TRUE(eventually([&] { return rig.page.script_count() >= 2; }));
  EXPECT_EQ(rig.clicker.generation(), 2u);
  EXPECT_FALSE(rig.clicker.activated);
  EXPECT_EQ(rig.page.scripts(), (std::vector<std::string>{kOn, kOff}));
}

TEST(ClickerEvents, IdleTheListenerSleepsUntilAKeyOrAFieldChanges) {
  EventRig rig;
  rig.start();
  std::this_thread::sleep_for(20ms);  // settled: asleep on the facility
  const std::size_t waits = rig.input.key_waits();
  const std::size_t queries = rig.input.query_count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.input.key_waits(), waits);
  EXPECT_EQ(rig.input.query_count(), queries);
  // A field change wakes it: hold mode switched on ends a toggled output.
  rig.press("f6");
  rig.release("f6");
  ASSERT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
  rig.clicker.hold_mode = true;
  EXPECT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  rig.clicker.stop();
  EXPECT_TRUE(rig.clicker.wait_threads_ended(2s));
  EXPECT_EQ(rig.clock.sleeps, 0);
}

TEST(ClickerEvents, AKeySetWhileHeldSwitchesOnOnlyAtItsNextPress) {
  for (bool hold_mode : {false, true}) {
    SCOPED_TRACE(hold_mode);
    EventRig rig;
    rig.clicker.toggle_key.store(std::nullopt);
    rig.clicker.hold_mode = hold_mode;
    rig.start();
    rig.press("f6");
    rig.clicker.toggle_key.store("f6");  // as the page does while the key is down
    std::this_thread::sleep_for(30ms);
    rig.release("f6");
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rig.clicker.generation(), 0u);
    rig.press("f6");
    EXPECT_TRUE(eventually([&] { return rig.clicker.activated.load(); }));
    rig.release("f6");
  }
}

// Runs `once` on the listener's thread as its first wait for key events ends:
// a key event and a key field's store land between the wait and the look at
// the keys that follows it.
class InputWithAMomentInTheWait : public FakeInput {
 public:
  std::function<void()> once;
  std::uint64_t wait_for_key_event(std::uint64_t seen,
                                   std::chrono::duration<double> timeout) override {
    const std::uint64_t latest = FakeInput::wait_for_key_event(seen, timeout);
    if (auto moment = std::exchange(once, nullptr)) moment();
    return latest;
  }
};

TEST(ClickerEvents, AKeySetWhileHeldIsNotArmedByAnOlderLookAtTheKeys) {
  for (bool hold_mode : {false, true}) {
    SCOPED_TRACE(hold_mode);
    SteadyClock clock;
    InputWithAMomentInTheWait input;
    FakeShellWindow page;
    PageClickerEvents events{page};
    Clicker clicker{input, clock};
    clicker.set_events(&events);
    input.set_key_events(true);
    clicker.timing_unit.store("hold");
    clicker.hold_mode = hold_mode;
    // The listener's look after this wait is at the keys before F6 went
    // down (all up), and comes after F6 was set while down.
    input.once = [&] {
      input.set_down("f6", true);
      clicker.toggle_key.store("f6");
    };
    input.wake_key_waiters();
    clicker.start_key_listener();
    ASSERT_TRUE(eventually([&] { return input.key_waits() >= 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clicker.generation(), 0u);
    input.set_down("f6", false);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clicker.generation(), 0u);
    input.set_down("f6", true);  // armed now: this press counts
    EXPECT_TRUE(eventually([&] { return clicker.activated.load(); }));
    input.set_down("f6", false);
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
  }
}

TEST(ClickerEvents, HoldModeReleasesTheHeldOutputAtTheKeysRelease) {
  EventRig rig;
  rig.clicker.hold_mode = true;
  rig.clicker.output_action.store("left_click");
  rig.start();
  rig.press("f6");
  ASSERT_TRUE(rig.input.wait_until_held("left"));
  const auto released = std::chrono::steady_clock::now();
  rig.release("f6");
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  // No poll in between: generous bounds for a loaded machine.
  EXPECT_LT(outputs[1].time - released, 1s);
  EXPECT_EQ(rig.clock.sleeps, 0);
}

}  // namespace
}  // namespace vz
