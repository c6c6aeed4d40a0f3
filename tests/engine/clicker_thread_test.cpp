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

#include "../support/clicker_rig.h"
#include "../support/eventually.h"
#include "engine/clicker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::FakeInput;
using Kind = FakeInput::Kind;

using test::kFailed;
using test::kOff;
using test::kOn;

using test::eventually;

std::size_t count_of(const std::vector<test::Report>& reports, const test::Report& report) {
  return static_cast<std::size_t>(std::count(reports.begin(), reports.end(), report));
}

// ---------------------------------------------------------------------------
// The listener, poll by poll

// One poll's worth of keyboard: the keys down during it (all others up) and
// what else changes as it begins.
struct Frame {
  std::set<std::string> down;
  std::function<void()> then = {};
};

struct ListenerRig : test::ClickerRig {
  std::set<std::string> keys;  // every key a frame has named
  std::vector<std::size_t> queries_at_sleep;

  ListenerRig() {
    clock.set_auto_advance(true);
    // Output workers start and end at once (nothing to hold), so every sleep
    // on the clock is the listener's.
    clicker.timing_unit.store("hold");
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
    run_listener();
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
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff}));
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

// A trigger as the user sets it: start key, second key, stop key, mode.
struct Trigger {
  KeyField toggle, second = std::nullopt;
  bool hold_mode = false;
  KeyField off_first = std::nullopt;
};

void apply(Clicker& c, const Trigger& trigger) {
  c.toggle_key.store(trigger.toggle);
  c.second_key.store(trigger.second);
  c.double_mode = trigger.second.has_value();
  c.different_turn_off = trigger.off_first.has_value();
  c.turn_off_key.store(trigger.off_first);
  c.hold_mode = trigger.hold_mode;
}

TEST(ClickerListener, MouseButtonsStartAndStopLikeKeys) {
  struct Case {
    Trigger trigger;
    std::vector<Frame> frames;
    Seen seen;
  };
  for (const char* button : {"mouse middle", "mouse back", "mouse forward"}) {
    const std::string b = button;
    const Case cases[] = {
        // Start key, toggle: one press on, the next off.
        {{b}, {{{}}, {{b}}, {{b}}, {{}}, {{b}}, {{}}}, {F, T, T, T, F, F}},
        // Start key, hold-to-run: on exactly while held.
        {{b, std::nullopt, true}, {{{}}, {{b}}, {{b}}, {{}}}, {F, T, T, F}},
        // Second key of a combination, and its first key.
        {{"ctrl", b},
         {{{b}}, {{"ctrl", b}}, {{}}, {{"ctrl"}}, {{"ctrl", b}}, {{}}},
         {F, T, T, T, F, F}},
        {{b, "f6", true}, {{{b}}, {{b, "f6"}}, {{b}}, {{}}}, {F, T, F, F}},
        // A separate stop key.
        {{"f6", std::nullopt, false, b}, {{{"f6"}}, {{}}, {{"f6"}}, {{b}}, {{}}}, {T, T, T, F, F}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(b + " with " + *c.trigger.toggle);
      ListenerRig rig;
      apply(rig.clicker, c.trigger);
      EXPECT_EQ(rig.run(c.frames), c.seen);
    }
  }
}

TEST(ClickerListener, KeysHeldBesideATriggerDoNotBlockIt) {
  // Sprinting with Shift, crouching with Ctrl: a combination is all its keys
  // down, whatever else is.
  for (const char* extra : {"shift", "ctrl", "alt", "mouse back"}) {
    for (const char* start : {"f6", "mouse middle", "mouse forward"}) {
      if (std::string(extra) == start) continue;
      SCOPED_TRACE(std::string(start) + " with " + extra + " held");
      const std::string s = start, x = extra;
      {
        ListenerRig rig;
        apply(rig.clicker, Trigger{s});
        EXPECT_EQ(rig.run({{{x}}, {{x, s}}, {{x}}, {{x, s}}, {{x}}}), (Seen{F, T, T, F, F}));
      }
      {
        ListenerRig rig;
        apply(rig.clicker, Trigger{s, std::nullopt, true});
        EXPECT_EQ(rig.run({{{x}}, {{x, s}}, {{x, s}}, {{x}}}), (Seen{F, T, T, F}));
      }
      {
        // An extra key beside a two-key combination.
        ListenerRig rig;
        apply(rig.clicker, Trigger{"right alt", s});
        EXPECT_EQ(rig.run({{{x}}, {{x, "right alt", s}}, {{x}}, {{x, "right alt", s}}, {{}}}),
                  (Seen{F, T, T, F, F}));
      }
    }
  }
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
  std::vector<Frame> frames;             // frame 1 sets the key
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
// The limits, the delay and the corner stop, step by step on a fake clock

// The worker and the watch of one activation, on threads of their own,
// moved through time by the test in steps of 50 ms.
struct LimitRig : test::ClickerRig {
  const platform::Clock::TimePoint start = clock.now();

  LimitRig() { clicker.output_action.store("left_click"); }
  double now() const { return std::chrono::duration<double>(clock.elapsed()).count(); }
  double at(const FakeInput::Output& output) const {
    return std::chrono::duration<double>(output.time - start).count();
  }
  // Switches on and waits until its `threads` are asleep.
  void switch_on(int threads) {
    clicker.set_activation(true);
    ASSERT_TRUE(clock.wait_until_asleep(threads));
  }
  // Moves time on by 50 ms and waits until the threads it woke are asleep
  // again: `threads` while the output is on (a stop ends them instead).
  void step(int threads) {
    clock.advance(platform::Clock::Duration(0.05));
    ASSERT_TRUE(eventually(
        [&] { return clock.wait_until_asleep(threads, 0ms) || !clicker.activated.load(); }));
  }
  // Steps until the output is off or `seconds` have passed; the time it went off.
  double run_until_off(double seconds, int threads) {
    while (clicker.activated && now() < seconds - 1e-9) step(threads);
    return now();
  }
};

TEST(ClickerLimitsLive, TheTimeLimitCountsFromTheFirstOutputAndStopsLikeAHotkey) {
  struct Case {
    double delay, limit;
    const char* reason;
  };
  const Case cases[] = {
      {0, 1.0, "Stopped after 1 second"},
      {0.5, 0.25, "Stopped after 0.25 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    LimitRig rig;
    rig.clicker.timing_value.store({100, ""});
    rig.clicker.start_delay_seconds.store(c.delay);
    rig.clicker.stop_after_seconds.store(c.limit);
    rig.switch_on(2);  // the worker and the watch
    EXPECT_DOUBLE_EQ(rig.run_until_off(5, 2), c.delay + c.limit);
    ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
    EXPECT_EQ(rig.events.reports(),
              (std::vector<test::Report>{kOn, kOff, test::stopped(c.reason)}));
    // A click every 100 ms from the end of the delay, none after the limit.
    const std::size_t sent = rig.input.output_count();
    EXPECT_GE(sent, static_cast<std::size_t>(c.limit * 10));
    EXPECT_LE(sent, static_cast<std::size_t>(c.limit * 10) + 1);
    EXPECT_NEAR(rig.at(rig.input.outputs().front()), c.delay, 1e-9);
    for (int i = 0; i < 10; ++i) rig.step(0);
    EXPECT_EQ(rig.input.output_count(), sent);
  }
}

TEST(ClickerLimitsLive, TheTimeLimitEndsAHeldOutput) {
  LimitRig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.stop_after_seconds.store(0.5);
  rig.clicker.stop_after_outputs.store(1);  // a held output is one, and stays held
  rig.switch_on(1);  // the watch; the worker waits for the end of the activation
  ASSERT_TRUE(rig.input.wait_until_held("a"));
  EXPECT_DOUBLE_EQ(rig.run_until_off(5, 1), 0.5);
  ASSERT_TRUE(rig.input.wait_until_nothing_held());
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseKey);
  EXPECT_DOUBLE_EQ(rig.at(outputs[1]), 0.5);
  EXPECT_TRUE(rig.clicker.wait_output_released(1s));
  ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
  EXPECT_EQ(rig.events.reports(),
            (std::vector<test::Report>{kOn, kOff, test::stopped("Stopped after 0.5 seconds")}));
}

TEST(ClickerLimitsLive, TheCornerStopNeedsThePointerToRestThereForAQuarterSecond) {
  LimitRig rig;
  rig.clicker.timing_value.store({1, ""});
  rig.clicker.timing_unit.store("hours");  // the worker sleeps: the watch alone moves
  rig.clicker.corner_stop.store(true);
  rig.input.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
  rig.input.set_pointer({960, 500});
  rig.switch_on(2);

  // In a corner for 200 ms, then out: still on.
  rig.input.set_pointer({0, 0});
  for (int i = 0; i < 4; ++i) rig.step(2);
  rig.input.set_pointer({1919, 500});  // an edge, not a corner
  for (int i = 0; i < 10; ++i) rig.step(2);
  EXPECT_TRUE(rig.clicker.activated);
  // The pointer cannot be read: never a corner.
  rig.input.set_pointer({0, 0});
  rig.input.fail_pointer(true);
  for (int i = 0; i < 10; ++i) rig.step(2);
  EXPECT_TRUE(rig.clicker.activated);
  rig.input.fail_pointer(false);
  rig.input.set_pointer({960, 500});
  rig.step(2);

  // Into the second monitor's far corner, where it rests.
  rig.input.set_pointer({3199, 1023});
  const double arrived = rig.now();
  const double off = rig.run_until_off(5, 2);
  EXPECT_GE(off - arrived, 0.25 - 1e-9);
  EXPECT_LE(off - arrived, 0.30 + 1e-9);
  ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
  EXPECT_EQ(rig.events.reports(),
            (std::vector<test::Report>{kOn, kOff, test::stopped("Stopped: pointer in a corner")}));
}

// With the corner stop on, no click is sent from the moment the pointer is in
// a corner: the output stays on while it rests there, then stops as ever.
// Single and double clicks alike; a point of the click style counts where
// the pointer is moved for the click.
TEST(ClickerLimitsLive, NoClickLandsInACornerWhileThePointerRestsThere) {
  struct Case {
    const char* what;
    std::uint64_t clicks;
    std::vector<platform::ScreenPoint> points;
  };
  const Case cases[] = {
      {"single clicks", 1, {}},
      {"double clicks", 2, {}},
      {"clicks at a point", 1, {{700, 400}}},
  };
  const auto in_corner = [](const FakeInput::Output& o) {
    return o.pointer.x <= 1 && o.pointer.y <= 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitRig rig;
    rig.clicker.timing_value.store({50, ""});
    rig.clicker.corner_stop.store(true);
    rig.clicker.clicks_per_output.store(c.clicks);
    rig.clicker.positions.store(c.points);
    rig.clicker.return_pointer.store(false);
    rig.input.set_pointer({960, 500});
    rig.switch_on(2);
    for (int i = 0; i < 4; ++i) rig.step(2);
    auto clicks = [&] {
      std::vector<FakeInput::Output> out;
      for (const auto& o : rig.input.outputs())
        if (o.kind == Kind::Click || o.kind == Kind::PressButton) out.push_back(o);
      return out;
    };
    const auto first = clicks();
    ASSERT_GE(first.size(), 3u) << "no clicks before the corner";
    EXPECT_FALSE(std::any_of(first.begin(), first.end(), in_corner));

    const std::size_t before = first.size();
    rig.input.set_pointer({0, 0});
    if (!c.points.empty()) rig.clicker.positions.store({{0, 0}});  // the point itself in a corner
    const double arrived = rig.now();
    const double off = rig.run_until_off(5, 2);
    EXPECT_GE(off - arrived, 0.25 - 1e-9) << "the rest before the stop is as before";
    const auto after = clicks();
    EXPECT_EQ(after.size(), before) << "clicks went on in the corner";
    for (const auto& o : after) EXPECT_FALSE(in_corner(o)) << "a click landed in the corner";
    ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
    EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{
                                        kOn, kOff, test::stopped("Stopped: pointer in a corner")}));
  }
}

// Clicks held back for a menu outside the window: none is sent while held,
// output stays on and says it is paused, and clicks go on once the hold is
// ended or has run out (10 s here); keys are not held back.
TEST(ClickerLimitsLive, ClicksHeldBackForAMenuGoOnWhenItEndsOrRunsOut) {
  const auto presses = [](const FakeInput& input) {
    std::size_t n = 0;
    for (const auto& o : input.outputs())
      if (o.kind == Kind::Click || o.kind == Kind::TapKey) ++n;
    return n;
  };
  struct Case {
    const char* action;
    bool ended;  // the hold is ended (else it runs out)
    bool held;   // outputs are held back
  };
  for (const Case c :
       {Case{"left_click", true, true}, Case{"left_click", false, true}, Case{"a", true, false}}) {
    SCOPED_TRACE(std::string(c.action) + (c.ended ? ", ended" : ", runs out"));
    LimitRig rig;
    rig.clicker.output_action.store(c.action);
    rig.clicker.timing_value.store({50, ""});
    rig.switch_on(1);
    for (int i = 0; i < 3; ++i) rig.step(1);
    const std::size_t before = presses(rig.input);
    ASSERT_GE(before, 3u);
    rig.clicker.hold_clicks_for(10s);
    for (int i = 0; i < 20; ++i) rig.step(1);  // 1 s
    EXPECT_EQ(presses(rig.input) == before, c.held);
    EXPECT_TRUE(rig.clicker.activated.load());
    if (!c.held) continue;
    ASSERT_TRUE(eventually([&] { return rig.events.count() >= 2; }));
    EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, test::kPaused}));
    if (c.ended) {
      rig.clicker.hold_clicks_for(0ms);
    } else {
      for (int i = 0; i < 175; ++i) rig.step(1);  // to 9.75 s: still held
      EXPECT_EQ(presses(rig.input), before);
      for (int i = 0; i < 5; ++i) rig.step(1);
    }
    for (int i = 0; i < 3; ++i) rig.step(1);
    EXPECT_GE(presses(rig.input), before + 2) << "the clicks did not go on";
    ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3; }));
    EXPECT_EQ(rig.events.reports()[2], test::kResumed);
  }
}

TEST(ClickerLimitsLive, NothingWatchesThePointerOrTheTimeUnlessAsked) {
  LimitRig rig;
  rig.clicker.timing_value.store({1, ""});
  rig.clicker.timing_unit.store("hours");
  rig.input.set_pointer({0, 0});
  rig.switch_on(1);  // the worker alone
  for (int i = 0; i < 20; ++i) rig.step(1);
  EXPECT_EQ(rig.clock.sleepers(), 1);
  EXPECT_EQ(rig.input.pointer_reads(), 0u);
  EXPECT_TRUE(rig.clicker.activated);
  // Switched off, a corner stop that was on looks no more.
  rig.clicker.set_activation(false);
  rig.clicker.corner_stop.store(true);
  rig.clock.release_all();
  EXPECT_TRUE(rig.clicker.wait_threads_ended(10s));
  EXPECT_EQ(rig.input.pointer_reads(), 0u);
}

TEST(ClickerLimitsLive, TheCounterFollowsTheDelayTheOutputsAndTheLimits) {
  LimitRig rig;
  rig.clicker.timing_value.store({0.5, ""});
  rig.clicker.timing_unit.store("seconds");
  rig.clicker.start_delay_seconds.store(1.0);
  rig.clicker.stop_after_outputs.store(3);
  rig.clicker.stop_after_seconds.store(10);
  EXPECT_FALSE(rig.clicker.counter().on);
  rig.switch_on(2);
  Clicker::Counter counter = rig.clicker.counter();
  EXPECT_TRUE(counter.on);
  EXPECT_EQ(counter.outputs, 0u);
  EXPECT_DOUBLE_EQ(counter.delay_left, 1.0);
  EXPECT_TRUE(counter.output_limit && counter.time_limit);
  EXPECT_EQ(counter.outputs_left, 3u);
  EXPECT_DOUBLE_EQ(counter.seconds_left, 10.0);

  while (rig.now() < 1.25 - 1e-9) rig.step(2);
  ASSERT_TRUE(eventually([&] { return rig.clicker.counter().outputs == 1; }));
  counter = rig.clicker.counter();
  EXPECT_DOUBLE_EQ(counter.delay_left, 0.0);
  EXPECT_DOUBLE_EQ(counter.seconds_on, 0.25);
  EXPECT_EQ(counter.outputs_left, 2u);
  EXPECT_DOUBLE_EQ(counter.seconds_left, 9.75);

  EXPECT_DOUBLE_EQ(rig.run_until_off(5, 2), 2.0);  // outputs at 1.0, 1.5 and 2.0
  counter = rig.clicker.counter();
  EXPECT_FALSE(counter.on);
  EXPECT_EQ(counter.outputs, 3u);
  EXPECT_EQ(counter.outputs_left, 0u);
  EXPECT_DOUBLE_EQ(counter.seconds_on, 1.0);  // kept: from the first output to the stop
}

// The counter's presses are the presses that were sent: two for each double
// click, three for each triple, one for a key whatever the clicks per output.
TEST(ClickerLive, TheCounterCountsEveryPressBesideTheOutputs) {
  struct Case {
    const char* action;
    std::uint64_t clicks_per_output, presses_each;
  };
  const Case cases[] = {
      {"left_click", 1, 1}, {"left_click", 2, 2}, {"right_click", 3, 3}, {"a", 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " x" + std::to_string(c.clicks_per_output));
    test::LiveClickerRig rig;
    rig.clicker.output_action.store(c.action);
    rig.clicker.clicks_per_output.store(c.clicks_per_output);
    rig.clicker.timing_value.store({5, ""});
    rig.clicker.stop_after_outputs.store(4);
    rig.clicker.set_activation(true);
    ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }, 30s));
    std::size_t presses = 0;
    for (const auto& output : rig.input.outputs()) {
      if (output.kind == Kind::Click || output.kind == Kind::PressButton ||
          output.kind == Kind::TapKey || output.kind == Kind::PressKey)
        ++presses;
    }
    const Clicker::Counter counter = rig.clicker.counter();
    EXPECT_EQ(counter.outputs, 4u);
    EXPECT_EQ(counter.presses, presses);
    EXPECT_EQ(counter.presses, 4 * c.presses_each);
  }
}

TEST(ClickerLive, AClickUnderWayAsOutputGoesOffIsCounted) {
  // The desktop takes the whole click (its release included), so the
  // counter must say so: what it counts is what arrived.
  test::LiveClickerRig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.press_ms.store(200);
  rig.clicker.timing_unit.store("seconds");
  rig.input.on_output([&](const platform::FakeInput::Output& output) {
    if (output.kind == platform::FakeInput::Kind::PressButton) rig.clicker.set_activation(false);
  });
  rig.clicker.set_activation(true);
  ASSERT_TRUE(eventually([&] {
    for (const auto& output : rig.input.outputs()) {
      if (output.kind == platform::FakeInput::Kind::ReleaseButton) return true;
    }
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return rig.clicker.counter().outputs == 1; }));
  EXPECT_FALSE(rig.clicker.counter().on);
}

// ---------------------------------------------------------------------------
// Free-running threads on the real clock

struct LiveRig : test::LiveClickerRig {
  ~LiveRig() {
    for (const auto& key : {"f6", "esc"}) input.set_down(key, false);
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
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff}));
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
  ASSERT_TRUE(eventually([&] { return rig.events.count() >= 2; }));
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff}));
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
    ASSERT_TRUE(eventually([&] { return count_of(rig.events.reports(), kFailed) == press; }));
    std::this_thread::sleep_for(80ms);  // still held: nothing more
    rig.release("f6");
    std::this_thread::sleep_for(40ms);
    // The worker may report its failure before the listener reports the
    // activation (the thread starts first): only the counts are fixed.
    const auto reports = rig.events.reports();
    EXPECT_EQ(reports.size(), 3 * press);
    EXPECT_EQ(count_of(reports, kOn), press);
    EXPECT_EQ(count_of(reports, kOff), press);
    EXPECT_EQ(count_of(reports, kFailed), press);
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
  ASSERT_TRUE(eventually([&] { return count_of(rig.events.reports(), kFailed) >= 3; }));
  rig.release("f6");
  ASSERT_TRUE(eventually([&] { return !rig.clicker.activated.load(); }));
  const auto reports = rig.events.reports();
  // A failing worker's switch-off may meet the listener's switch-on halfway
  // and start the next worker itself, so only the errors are counted.
  EXPECT_GE(count_of(reports, kOn), 1u);
  EXPECT_GE(count_of(reports, kOff), 3u);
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
  EXPECT_EQ(rig.events.count(), static_cast<std::size_t>(kThreads * kCalls));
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

// A limit reached while the input combination is held in hold-to-run ends
// the output like a release would, and it stays off until the combination
// is released and pressed again.
TEST(ClickerLive, ALimitReachedInHoldToRunWaitsForTheKeyToBeReleased) {
  for (const bool events : {false, true}) {
    SCOPED_TRACE(events ? "key events" : "polling");
    LiveRig rig;
    rig.input.set_key_events(events);
    rig.clicker.toggle_key.store("f6");
    rig.clicker.hold_mode = true;
    rig.clicker.output_action.store("left_click");
    rig.clicker.timing_value.store({1, ""});
    rig.clicker.stop_after_outputs.store(5);
    rig.clicker.start_key_listener();

    for (std::size_t round = 1; round <= 2; ++round) {
      rig.press("f6");
      ASSERT_TRUE(rig.input.wait_for_outputs(5 * round));
      ASSERT_TRUE(eventually([&] { return rig.events.count() >= 3 * round; }));
      EXPECT_FALSE(rig.clicker.activated);
      const std::uint64_t generation = rig.clicker.generation();
      std::this_thread::sleep_for(100ms);  // still held
      EXPECT_EQ(rig.input.output_count(), 5 * round);
      EXPECT_EQ(rig.clicker.generation(), generation);
      rig.release("f6");
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(rig.clicker.generation(), generation);
    }
    const std::vector<test::Report> once = {kOn, kOff, test::stopped("Stopped after 5 clicks")};
    std::vector<test::Report> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(rig.events.reports(), twice);
  }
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
  // A switch is reported just after its generation is counted.
  ASSERT_TRUE(eventually([&] { return rig.events.count() >= 2; }));
  EXPECT_EQ(rig.clicker.generation(), 2u);
  EXPECT_FALSE(rig.clicker.activated);
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOn, kOff}));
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
    test::SteadyClock clock;
    InputWithAMomentInTheWait input;
    test::RecordingClickerEvents events;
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
