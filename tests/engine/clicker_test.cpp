// The clicker on one thread: timing, the key combinations, what it
// reports, and the output worker run directly on the test's thread
// with a fake clock that moves by itself (auto mode) and a hook that changes
// the clicker while the worker sleeps.
#include "engine/clicker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/clicker_rig.h"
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

// In auto mode a sleep moves the fake clock on by itself, so the worker's loop can run to its end
// on the test's own thread without real waiting.
struct Rig : test::ClickerRig {
  Rig() { clock.set_auto_advance(true); }

  // Seconds of fake time since the rig was made.
  double at(const FakeInput::Output& output) const {
    return std::chrono::duration<double>(output.time - start).count();
  }
  std::vector<double> sleep_lengths() const {
    std::vector<double> lengths;
    for (const auto& sleep : clock.sleeps()) lengths.push_back(sleep.duration.count());
    return lengths;
  }
  // Runs the worker of a fresh activation on this thread. `on_sleep(n)` runs
  // as the n-th sleep (from 1) begins; the worker is switched off at the
  // `stop_at`-th sleep.
  void run_worker(int stop_at, std::function<void(int)> on_sleep = {}) {
    int sleeps = 0;
    // The hook runs as each sleep begins. The caller's on_sleep goes first, so at the last sleep
    // it still sees the worker switched on.
    clock.on_sleep([&, on_sleep](platform::Clock::Duration) {
      ++sleeps;
      if (on_sleep) on_sleep(sleeps);
      // The count starts at 1, so a stop_at of 0 never matches, and the worker has to end by
      // itself, as the limit tests need.
      if (sleeps == stop_at) clicker.activated = false;
    });
    // The flag is set directly and not through set_activation: no thread is started, nothing is
    // reported and the generation stays the same, so the worker can be run here with the current
    // one.
    clicker.activated = true;
    run_output_worker(clicker.generation());
    // The hook refers to local variables of this function, so it must be removed before they go
    // out of scope.
    clock.on_sleep({});
  }

  // The clock belongs to the base class and exists before this member is initialised, so the start
  // is the time at which the rig was made.
  const platform::Clock::TimePoint start = clock.now();
};

// ---------------------------------------------------------------------------
// Timing

struct IntervalCase {
  double value;
  const char* unit;
  double seconds;
};

TEST(ClickerInterval, ConvertsEachUnitWithAOneMillisecondFloor) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values of the four real units are converted and raised to at least 0.001 s: 1.5 minutes are 90
  // s, and 0.5 ms becomes 0.001. "hold" and any unknown unit, a wrongly cased or an empty one
  // included, give 0.1 whatever the value. 1e306 hours times 3600 is more than a double can hold
  // and gives infinity, which the worker has to cope with.
  const IntervalCase cases[] = {
      {100, "milliseconds", 0.1},
      {1.5, "minutes", 90},
      {2, "hours", 7200},
      {2.5, "seconds", 2.5},
      {0, "milliseconds", 0.001},
      {-5, "milliseconds", 0.001},
      {0, "seconds", 0.001},
      {-5, "seconds", 0.001},
      {0, "minutes", 0.001},
      {-5, "hours", 0.001},
      {0.5, "milliseconds", 0.001},
      {7, "hold", 0.1},
      {-5, "hold", 0.1},
      {1e6, "hold", 0.1},
      {3, "weeks", 0.1},
      {100, "Milliseconds", 0.1},
      {100, "", 0.1},
      {1e306, "hours", inf},
  };
  Rig rig;
  for (const auto& c : cases) {
    rig.clicker.timing_value.store({c.value, ""});
    rig.clicker.timing_unit.store(c.unit);
    EXPECT_DOUBLE_EQ(rig.clicker.get_interval(), c.seconds) << c.value << " " << c.unit;
  }
}

TEST(ClickerInterval, AWholeNumberFromTheFileCountsByItsValue) {
  Rig rig;
  // The second part holds the number as text; the interval is worked out from the first part, 250
  // ms, and the text does not change it.
  rig.clicker.timing_value.store({250.0, "250"});
  rig.clicker.timing_unit.store("milliseconds");
  EXPECT_DOUBLE_EQ(rig.clicker.get_interval(), 0.25);
}

// These are the values a user without settings starts from: no keys, no output, everything off,
// and 100 ms between outputs.
TEST(Clicker, AFreshObjectHoldsTheStartValues) {
  Rig rig;
  Clicker& c = rig.clicker;
  EXPECT_FALSE(c.toggle_key.load().has_value());
  EXPECT_FALSE(c.second_key.load().has_value());
  EXPECT_FALSE(c.turn_off_key.load().has_value());
  EXPECT_FALSE(c.turn_off_second_key.load().has_value());
  EXPECT_FALSE(c.output_action.load().has_value());
  EXPECT_FALSE(c.double_mode || c.different_turn_off || c.hold_mode || c.activated);
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.timing_value.load(), (TimingValue{100.0, ""}));
  EXPECT_EQ(c.timing_unit.load(), "milliseconds");
  EXPECT_EQ(c.generation(), 0u);
  EXPECT_DOUBLE_EQ(c.get_interval(), 0.1);
}

// ---------------------------------------------------------------------------
// Key combinations

struct Combo {
  // One setup of the combination keys. The defaults leave double mode and the separate turn-off
  // keys off, so a case names only what it changes.
  const char* what;
  KeyField toggle, second;
  bool double_mode = false;
  bool separate = false;
  KeyField off_first = std::nullopt, off_second = std::nullopt;
};

// "queries" lists the keys the listener is expected to ask about, in order. That shows not only
// the answer but also that no key is looked up needlessly.
struct ComboCase {
  Combo combo;
  std::set<std::string> down;
  bool pressed;
  std::vector<std::string> queries;  // in order
};

void apply(Clicker& c, const Combo& combo) {
  c.toggle_key.store(combo.toggle);
  c.second_key.store(combo.second);
  c.double_mode = combo.double_mode;
  c.different_turn_off = combo.separate;
  c.turn_off_key.store(combo.off_first);
  c.turn_off_second_key.store(combo.off_second);
}

// Each case gets a fresh rig, so keys held down in one case cannot leak into the next. The test is
// a plain function pointer, which a lambda without captures converts to.
void check_combo(const std::vector<ComboCase>& cases, bool (*test)(Clicker&)) {
  for (const auto& c : cases) {
    Rig rig;
    apply(rig.clicker, c.combo);
    rig.input.clear_records();  // setting a key looks at the keys too
    for (const auto& key : c.down) rig.input.set_down(key, true);
    EXPECT_EQ(test(rig.clicker), c.pressed) << c.combo.what;
    EXPECT_EQ(rig.input.queries(), c.queries) << c.combo.what;
  }
}

TEST(ClickerCombination, InputCombination) {
  const KeyField none;
  // An empty text counts as no key. In double mode without a second key the first one is enough.
  // With both set, the second is asked about only when the first is down. Without a first key
  // nothing is asked and the answer is no, even if the second is down.
  const std::vector<ComboCase> cases = {
      {{"no key", none, none}, {"f6"}, false, {}},
      {{"empty key", "", none}, {"f6"}, false, {}},
      {{"single down", "f6", none}, {"f6"}, true, {"f6"}},
      {{"single up", "f6", none}, {}, false, {"f6"}},
      {{"double, no second", "f6", none, true}, {"f6"}, true, {"f6"}},
      {{"double, empty second", "f6", "", true}, {"f6"}, true, {"f6"}},
      {{"double, both down", "ctrl", "a", true}, {"ctrl", "a"}, true, {"ctrl", "a"}},
      {{"double, first up", "ctrl", "a", true}, {"a"}, false, {"ctrl"}},
      {{"double, second up", "ctrl", "a", true}, {"ctrl"}, false, {"ctrl", "a"}},
      {{"second ignored outside double", "ctrl", "a", false}, {"ctrl"}, true, {"ctrl"}},
      {{"double, only second set", none, "a", true}, {"a"}, false, {}},
      {{"double, empty first", "", "a", true}, {"a"}, false, {}},
  };
  check_combo(cases, [](Clicker& c) { return c.listener().input_pressed_now(); });
}

TEST(ClickerCombination, TurnOffCombinationFallsBackKeyByKey) {
  const KeyField none;
  // With separate turn-off keys each place is filled on its own: the turn-off key if it is set,
  // otherwise the input key in the same place. With input "ctrl" + "a" and only "esc" set for
  // turning off, the combination is "esc" + "a"; with only "q" as the second it is "ctrl" + "q".
  // Without the separate switch the turn-off keys are ignored.
  const std::vector<ComboCase> cases = {
      {{"same as input", "f6", none}, {"f6"}, true, {"f6"}},
      {{"turn-off key ignored when not separate", "f6", none, false, false, "esc"},
       {"esc"},
       false,
       {"f6"}},
      {{"separate key", "f6", none, false, true, "esc"}, {"esc"}, true, {"esc"}},
      {{"separate key, input down", "f6", none, false, true, "esc"}, {"f6"}, false, {"esc"}},
      {{"separate, both empty", "f6", none, false, true, none, none}, {"f6"}, true, {"f6"}},
      {{"separate, empty text", "f6", none, false, true, "", ""}, {"f6"}, true, {"f6"}},
      {{"separate without input key", none, none, false, true, "esc"}, {"esc"}, true, {"esc"}},
      {{"no key at all", none, none, false, true}, {"f6"}, false, {}},
      {{"double, own first with input second", "ctrl", "a", true, true, "esc", none},
       {"esc", "a"},
       true,
       {"esc", "a"}},
      {{"double, input first with own second", "ctrl", "a", true, true, none, "q"},
       {"ctrl", "q"},
       true,
       {"ctrl", "q"}},
      {{"double, input first with own second, input second down", "ctrl", "a", true, true, none,
        "q"},
       {"ctrl", "a"},
       false,
       {"ctrl", "q"}},
      {{"double, both own", "ctrl", "a", true, true, "esc", "q"}, {"esc", "q"}, true, {"esc", "q"}},
      {{"double, own first up", "ctrl", "a", true, true, "esc", "q"}, {"q"}, false, {"esc"}},
      {{"own second ignored outside double", "ctrl", none, false, true, none, "q"},
       {"ctrl"},
       true,
       {"ctrl"}},
      {{"double, no second anywhere", "ctrl", none, true, true, "esc", none},
       {"esc"},
       true,
       {"esc"}},
      {{"double, fallbacks not separate", "ctrl", "a", true, false, "esc", "q"},
       {"ctrl", "a"},
       true,
       {"ctrl", "a"}},
  };
  check_combo(cases, [](Clicker& c) { return c.listener().turn_off_pressed_now(); });
}

TEST(ClickerCombination, AFailingKeyQueryIsRaised) {
  Rig rig;
  rig.clicker.toggle_key.store("nosuchkey");
  rig.input.fail_name("nosuchkey");
  // A failed query is not taken as "key up": the exception reaches the caller. The turn-off check
  // fails the same way, because it falls back to the same key.
  EXPECT_THROW(rig.clicker.listener().input_pressed_now(), platform::InputError);
  EXPECT_THROW(rig.clicker.listener().turn_off_pressed_now(), platform::InputError);
}

// ---------------------------------------------------------------------------
// Activation without a worker

TEST(ClickerActivation, SwitchingOffBumpsTheGenerationAndTellsThePage) {
  Rig rig;
  // Switching off what is already off is not skipped: each call raises the generation and reports
  // again, hence 2 and two reports.
  rig.clicker.set_activation(false);
  rig.clicker.set_activation(false);
  EXPECT_FALSE(rig.clicker.activated);
  EXPECT_EQ(rig.clicker.generation(), 2u);
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOff, kOff}));
  // No worker was started, so a wait of zero length already finds no thread.
  EXPECT_TRUE(rig.clicker.wait_threads_ended(0ms));
}

TEST(ClickerActivation, WithoutAReceiverNothingIsRaised) {
  Rig rig;
  // A missing receiver drops only the report. The first call still raises the generation, which is
  // why the count is 2 at the end with a single report.
  rig.clicker.set_events(nullptr);
  EXPECT_NO_THROW(rig.clicker.set_activation(false));
  EXPECT_TRUE(rig.events.reports().empty());
  rig.clicker.set_events(&rig.events);
  EXPECT_NO_THROW(rig.clicker.set_activation(false));
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOff}));
  EXPECT_EQ(rig.clicker.generation(), 2u);
}

// ---------------------------------------------------------------------------
// Repeating worker

TEST(ClickerWorker, SendsAtOnceThenAfterEachPause) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  // The first output comes before any sleep, so three outputs fall at 0, 0.1 and 0.2 s, and the
  // third sleep is the one during which the worker is switched off.
  rig.run_worker(3);
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].kind, Kind::Click);
    EXPECT_EQ(outputs[i].name, "left");
    EXPECT_NEAR(rig.at(outputs[i]), 0.1 * static_cast<double>(i), 1e-9);
  }
  EXPECT_EQ(rig.sleep_lengths(), (std::vector<double>{0.1, 0.1, 0.1}));
  // The rig cleared the flag directly, so no switch-off is reported; a report here would have to
  // come from the worker itself.
  EXPECT_TRUE(rig.events.reports().empty());
}

TEST(ClickerWorker, EachOutputActionIsSentItsOwnWay) {
  struct Case {
    const char* action;
    Kind kind;
    const char* name;
  };
  // Just these three names are mouse clicks. Anything else is tapped as a key of that name, spaces
  // included, as in "page down".
  const Case cases[] = {{"left_click", Kind::Click, "left"},
                        {"right_click", Kind::Click, "right"},
                        {"middle_click", Kind::Click, "middle"},
                        {"a", Kind::TapKey, "a"},
                        {"page down", Kind::TapKey, "page down"}};
  for (const auto& c : cases) {
    Rig rig;
    rig.clicker.output_action.store(c.action);
    rig.run_worker(1);
    const auto outputs = rig.input.outputs();
    ASSERT_EQ(outputs.size(), 1u) << c.action;
    EXPECT_EQ(outputs[0].kind, c.kind) << c.action;
    EXPECT_EQ(outputs[0].name, c.name) << c.action;
  }
  // Any other "_click" is a key name, which no key has: an output error.
  Rig rig;
  rig.clicker.output_action.store("side_click");
  rig.run_worker(1);
  EXPECT_TRUE(rig.input.outputs().empty());
  // The switch-off is reported before the error, so the page shows the error last.
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOff, kFailed}));
}

TEST(ClickerWorker, PicksUpChangesOnTheNextPass) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({100, ""});
  // A change made during a sleep does not alter that sleep. The new output and delay count from
  // the next pass: "b" goes out at 0.1 s, is followed by a pause of 0.25 s, and the third output
  // therefore comes at 0.35 s.
  rig.run_worker(3, [&](int sleep) {
    if (sleep == 1) {
      rig.clicker.output_action.store("b");
      rig.clicker.timing_value.store({250, ""});
    }
    if (sleep == 2) {
      rig.clicker.timing_value.store({0.5, ""});
      rig.clicker.timing_unit.store("seconds");
    }
  });
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].name, "a");
  EXPECT_EQ(outputs[1].name, "b");
  EXPECT_EQ(outputs[2].name, "b");
  EXPECT_NEAR(rig.at(outputs[1]), 0.1, 1e-9);
  EXPECT_NEAR(rig.at(outputs[2]), 0.35, 1e-9);
  EXPECT_EQ(rig.sleep_lengths(), (std::vector<double>{0.1, 0.25, 0.5}));
}

// Nothing to send (no output, an empty one, a click without a mouse): the
// worker sleeps through its passes, stays on and reports nothing.
TEST(ClickerWorker, WithNothingToSendItSleepsThroughItsPassesAndStaysOn) {
  const struct {
    const char* what;
    KeyField action;
    bool has_mouse;
  } cases[] = {
      {"no output", KeyField(), true},
      {"empty output", KeyField(""), true},
      {"a click without a mouse", KeyField("right_click"), false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.input.set_has_mouse(c.has_mouse);
    rig.clicker.output_action.store(c.action);
    bool stayed_on = true;
    // Looked at in every sleep, because at the end the flag is off in any case: run_worker clears
    // it at the fourth sleep.
    rig.run_worker(4, [&](int) { stayed_on = stayed_on && rig.clicker.activated; });
    EXPECT_TRUE(stayed_on) << c.what;
    EXPECT_EQ(rig.input.output_count(), 0u) << c.what;
    EXPECT_EQ(rig.clock.sleep_count(), 4u) << c.what;
    EXPECT_TRUE(rig.events.reports().empty()) << c.what;
  }
}

TEST(ClickerWorker, AnOutputThatCannotBeSentSwitchesOffThenShowsTheError) {
  struct Case {
    const char* action;
    bool mouse_fails;
    const char* unit;
  };
  // Key and mouse failures are each tried while repeating and while holding, since the two ways of
  // sending must end alike.
  const Case cases[] = {{"nosuchkey", false, "milliseconds"},
                        {"left_click", true, "milliseconds"},
                        {"nosuchkey", false, "hold"},
                        {"middle_click", true, "hold"}};
  for (const auto& c : cases) {
    Rig rig;
    rig.input.fail_name("nosuchkey");
    rig.input.fail_mouse(c.mouse_fails);
    rig.clicker.output_action.store(c.action);
    rig.clicker.timing_unit.store(c.unit);
    // No sleep hook is set to stop it, so this call returns only because the worker switches
    // itself off after the failure.
    rig.clicker.activated = true;
    const std::uint64_t generation = rig.clicker.generation();
    rig.run_output_worker(generation);
    const std::string what = std::string(c.action) + " / " + c.unit;
    EXPECT_FALSE(rig.clicker.activated) << what;
    // The failure goes through a proper switch-off, which raises the generation by one, so any
    // other worker of that activation ends too.
    EXPECT_EQ(rig.clicker.generation(), generation + 1) << what;
    EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOff, kFailed})) << what;
    EXPECT_EQ(rig.input.output_count(), 0u) << what;
    EXPECT_EQ(rig.clock.sleep_count(), 0u) << what;
    // Nothing was pressed, or the press failed, so nobody waiting for the release may be left
    // waiting.
    EXPECT_TRUE(rig.clicker.wait_output_released(0ms)) << what;
  }
}

TEST(ClickerWorker, AFailureStillSwitchesOffWithoutAReceiver) {
  for (bool receiver : {false, true}) {
    Rig rig;
    // Without a receiver there is nobody to show the error to, but the clicker must still end up
    // off.
    if (!receiver) rig.clicker.set_events(nullptr);
    rig.input.fail_name("nosuchkey");
    rig.clicker.output_action.store("nosuchkey");
    rig.clicker.activated = true;
    EXPECT_NO_THROW(rig.run_output_worker(rig.clicker.generation()));
    EXPECT_FALSE(rig.clicker.activated);
    EXPECT_EQ(rig.events.reports(),
              receiver ? (std::vector<test::Report>{kOff, kFailed}) : std::vector<test::Report>{});
  }
}

TEST(ClickerWorker, SwitchingTheUnitToHoldKeepsItRepeatingAtATenthOfASecond) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({50, ""});
  rig.run_worker(3, [&](int sleep) {
    // Whether to hold or repeat was decided when the worker started, so a later change to "hold"
    // only changes the pause. The sleep of 0.05 s is already under way; after it the "hold"
    // interval of 0.1 s applies.
    if (sleep == 1) rig.clicker.timing_unit.store("hold");
  });
  EXPECT_EQ(rig.input.output_count(), 3u);
  EXPECT_TRUE(rig.input.held().empty());
  EXPECT_EQ(rig.sleep_lengths(), (std::vector<double>{0.05, 0.1, 0.1}));
}

TEST(ClickerWorker, AStaleGenerationSendsNothing) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.activated = true;
  // A number other than the current generation marks a worker whose activation is over, so it
  // leaves before its first output. The second run has the right number, but the program is no
  // longer running.
  rig.run_output_worker(rig.clicker.generation() + 1);
  rig.clicker.running = false;
  rig.run_output_worker(rig.clicker.generation());
  EXPECT_EQ(rig.input.output_count(), 0u);
  EXPECT_EQ(rig.clock.sleep_count(), 0u);
}

TEST(ClickerWorker, LongDelaysAreSleptInStepsAndEndWithTheActivation) {
  const double inf = std::numeric_limits<double>::infinity();
  // 1e306 hours turn into an infinite interval. A single sleep of that length, or of an hour,
  // would keep a switched-off worker asleep, so the delay is cut into steps of at most one second
  // and the activation is checked between them.
  for (double hours : {1.0, 1e306}) {
    Rig rig;
    rig.clicker.output_action.store("a");
    rig.clicker.timing_value.store({hours, ""});
    rig.clicker.timing_unit.store("hours");
    if (hours > 1) {
      ASSERT_EQ(rig.clicker.get_interval(), inf);
    }
    // One output is sent and then three steps of its long pause begin; the worker ends in the
    // third, far short of the hour.
    rig.run_worker(3);
    EXPECT_EQ(rig.input.output_count(), 1u) << hours;
    const auto lengths = rig.sleep_lengths();
    ASSERT_EQ(lengths.size(), 3u) << hours;
    for (double length : lengths) {
      EXPECT_GT(length, 0.0);
      EXPECT_LE(length, 1.0);
    }
  }
}

TEST(ClickerWorker, ASteppedDelayStillLastsItsWholeLength) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({1.6, ""});
  rig.clicker.timing_unit.store("seconds");
  int sleeps_at_second_output = 0;
  // The output count already includes the output being reported, so 2 means the second one. Here
  // the hook notes how many sleeps led up to it and ends the worker.
  rig.input.on_output([&](const FakeInput::Output&) {
    if (rig.input.output_count() == 2) {
      sleeps_at_second_output = static_cast<int>(rig.clock.sleep_count());
      rig.clicker.activated = false;
    }
  });
  rig.clicker.activated = true;
  rig.run_output_worker(rig.clicker.generation());
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  // Several shorter sleeps must add up to the full 1.6 s; the tolerance allows for rounding in the
  // sum.
  EXPECT_NEAR(rig.at(outputs[1]), 1.6, 1e-6);
  EXPECT_GT(sleeps_at_second_output, 1);
}

TEST(ClickerWorker, DelaysUpToOneSecondAreOneSleep) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({1, ""});
  rig.clicker.timing_unit.store("seconds");
  // Exactly one second is still slept in one piece; only longer delays are cut into steps.
  rig.run_worker(2);
  EXPECT_EQ(rig.sleep_lengths(), (std::vector<double>{1.0, 1.0}));
}

// ---------------------------------------------------------------------------
// Limits and the start delay, on the worker

TEST(ClickerLimits, TheOutputLimitStopsRightAfterTheLastOutput) {
  struct Case {
    std::uint64_t limit;
    const char* action;
    double milliseconds;
    const char* reason;
  };
  // The reason counts clicks for mouse outputs and key presses for the rest, and uses the singular
  // for 1.
  const Case cases[] = {
      {5, "left_click", 1, "Stopped after 5 clicks"},
      {1, "right_click", 100, "Stopped after 1 click"},
      {3, "a", 500, "Stopped after 3 key presses"},
      {1, "page down", 1, "Stopped after 1 key press"},
      {500, "middle_click", 1, "Stopped after 500 clicks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Rig rig;
    rig.clicker.output_action.store(c.action);
    rig.clicker.timing_value.store({c.milliseconds, ""});
    rig.clicker.stop_after_outputs.store(c.limit);
    // The test does not switch this worker off, so reaching the next line shows that the limit
    // ended it. Five outputs have four pauses between them, hence limit - 1 sleeps.
    rig.run_worker(0);  // never switched off by the test
    EXPECT_EQ(rig.input.output_count(), c.limit);
    // No pause after the last output: it is the stop's.
    EXPECT_EQ(rig.clock.sleep_count(), c.limit - 1);
    EXPECT_FALSE(rig.clicker.activated);
    EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{kOff, test::stopped(c.reason)}));
  }
}

TEST(ClickerLimits, OnlyOutputsActuallySentCount) {
  Rig rig;
  rig.clicker.stop_after_outputs.store(2);
  rig.input.set_has_mouse(false);
  rig.clicker.output_action.store("left_click");
  // Clicks without a mouse, then no output at all, then a key: only the keys count.
  rig.run_worker(0, [&](int sleep) {
    if (sleep == 3) rig.clicker.output_action.store(std::nullopt);
    if (sleep == 5) rig.clicker.output_action.store("b");
  });
  EXPECT_EQ(rig.input.output_count(), 2u);
  EXPECT_EQ(rig.events.reports(),
            (std::vector<test::Report>{kOff, test::stopped("Stopped after 2 key presses")}));
}

TEST(ClickerLimits, TheFirstOutputComesAfterTheStartDelay) {
  struct Case {
    double delay;
    std::vector<double> sleeps;  // the delay's sleeps, then the first pause
  };
  // Delays up to one second are one sleep. A longer one goes in steps of 0.25 s with the rest at
  // the end: 1.1 s is four steps and 0.1. The last 0.1 in each row is the ordinary pause after the
  // first output.
  const Case cases[] = {
      {0.5, {0.5, 0.1}},
      {1.0, {1.0, 0.1}},
      {1.1, {0.25, 0.25, 0.25, 0.25, 0.1, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    Rig rig;
    rig.clicker.output_action.store("left_click");
    rig.clicker.start_delay_seconds.store(c.delay);
    // Stopping at the last listed sleep ends the worker in the pause after its first output, so
    // exactly one output is expected.
    rig.run_worker(static_cast<int>(c.sleeps.size()));
    const auto outputs = rig.input.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NEAR(rig.at(outputs[0]), c.delay, 1e-9);
    const std::vector<double> lengths = rig.sleep_lengths();
    ASSERT_EQ(lengths.size(), c.sleeps.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_NEAR(lengths[i], c.sleeps[i], 1e-9);
  }
}

TEST(ClickerLimits, StoppedDuringTheDelayNothingIsSentOrPressed) {
  for (const char* unit : {"milliseconds", "hold"}) {
    SCOPED_TRACE(unit);
    Rig rig;
    rig.clicker.output_action.store("left_click");
    rig.clicker.timing_unit.store(unit);
    rig.clicker.start_delay_seconds.store(3.0);
    // The steps are 0.25 s long, so at most two of them, 0.5 s of the 3 s, have passed when the
    // worker ends. A holding worker waits out the delay before it presses, so nothing is held
    // either.
    rig.run_worker(2);  // switched off in the delay's second step
    EXPECT_EQ(rig.input.output_count(), 0u);
    EXPECT_TRUE(rig.input.held().empty());
    EXPECT_TRUE(rig.events.reports().empty());
    EXPECT_LE(rig.clock.elapsed().count(), 0.5 + 1e-9);  // it did not sleep on
  }
}

// ---------------------------------------------------------------------------
// Holding worker

// Runs a holding worker of a fresh activation on a thread of its own; the
// worker waits for the activation to end (no polling), so the test ends it.
struct HoldingWorker {
  explicit HoldingWorker(Rig& on) {
    // The flag is set and the generation read before the thread starts, so the worker cannot find
    // the activation still off or be given a later number. The thread refers to the rig, which
    // must therefore outlive this object.
    on.clicker.activated = true;
    const std::uint64_t generation = on.clicker.generation();
    thread = std::thread([&on, generation] { on.run_output_worker(generation); });
  }
  ~HoldingWorker() {
    // A std::thread that is destroyed while still joinable ends the program, so it is joined here
    // unless the test has done so. The activation has to be ended first, because the worker waits
    // for that.
    if (thread.joinable()) thread.join();
  }
  void join() { thread.join(); }
  std::thread thread;
};

TEST(ClickerHold, HoldsTheOutputUntilTheActivationEndsWithoutPolling) {
  struct Case {
    const char* action;
    Kind press, release;
    const char* name;
  };
  const Case cases[] = {{"a", Kind::PressKey, Kind::ReleaseKey, "a"},
                        {"right_click", Kind::PressButton, Kind::ReleaseButton, "right"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Rig rig;
    rig.clicker.output_action.store(c.action);
    rig.clicker.timing_unit.store("hold");
    HoldingWorker worker(rig);
    ASSERT_TRUE(rig.input.wait_until_held(c.name));
    // Real time, to give the worker a chance to release early or to use the clock; afterwards the
    // output must still be held and the sleep count still zero.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(rig.input.held(), std::set<std::string>{c.name});
    // A wait of zero length only asks for the present state: not released while the key is down,
    // and released once the worker has ended.
    EXPECT_FALSE(rig.clicker.wait_output_released(0ms));
    rig.clicker.activated = false;
    worker.join();
    const auto outputs = rig.input.outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].kind, c.press);
    EXPECT_EQ(outputs[1].kind, c.release);
    EXPECT_EQ(outputs[1].name, c.name);
    EXPECT_EQ(rig.clock.sleep_count(), 0u);
    EXPECT_TRUE(rig.clicker.wait_output_released(0ms));
  }
}

TEST(ClickerHold, ReleasesWhenTheProgramEndsOrAnotherActivationTakesOver) {
  // The three ways are a full stop, clearing the running flag alone, and a switch-off that raises
  // the generation. Each must wake the waiting worker and make it release its output.
  for (int way = 0; way < 3; ++way) {
    Rig rig;
    rig.clicker.output_action.store("shift");
    rig.clicker.timing_unit.store("hold");
    HoldingWorker worker(rig);
    ASSERT_TRUE(rig.input.wait_until_held("shift"));
    if (way == 0) {
      rig.clicker.stop();
    } else if (way == 1) {
      rig.clicker.running = false;
    } else {
      rig.clicker.set_activation(false);  // bumps the generation
    }
    EXPECT_TRUE(rig.clicker.wait_output_released(5s)) << way;
    worker.join();
    // One press and one release: a holding worker does not repeat the press and does not release
    // twice.
    EXPECT_EQ(rig.input.output_count(), 2u) << way;
    EXPECT_TRUE(rig.input.held().empty()) << way;
  }
}

TEST(ClickerHold, AnActivationAlreadyOverPressesAndReleasesAtOnce) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.activated = true;
  // The generation is already out of date. A repeating worker would send nothing here, but a
  // holding one presses and then finds its wait over at once, so the output is released and not
  // left down.
  rig.run_output_worker(rig.clicker.generation() + 1);
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].kind, Kind::PressKey);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseKey);
  EXPECT_EQ(rig.clock.sleep_count(), 0u);
}

TEST(ClickerHold, NothingIsPressedOnceTheProgramIsEnding) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.activated = true;
  // A stop before the press, unlike an outdated generation, prevents the press altogether, so no
  // release is needed either.
  rig.clicker.stop();
  rig.run_output_worker(rig.clicker.generation());
  EXPECT_EQ(rig.input.output_count(), 0u);
  EXPECT_TRUE(rig.clicker.wait_output_released(0ms));
}

TEST(ClickerHold, WithNoOutputOrNoMouseItEndsAtOnceAndStaysOn) {
  struct Case {
    KeyField action;
    bool mouse;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"left_click", false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.input.set_has_mouse(c.mouse);
    rig.clicker.output_action.store(c.action);
    rig.clicker.timing_unit.store("hold");
    rig.clicker.activated = true;
    // The worker runs on the test's thread and nothing switches it off, so returning at all shows
    // that it does not wait when there is nothing to hold. It leaves the activation on and reports
    // no error.
    rig.run_output_worker(rig.clicker.generation());
    EXPECT_TRUE(rig.clicker.activated);
    EXPECT_EQ(rig.input.output_count(), 0u);
    EXPECT_EQ(rig.clock.sleep_count(), 0u);
    EXPECT_TRUE(rig.events.reports().empty());
  }
}

TEST(ClickerHold, SwitchingTheUnitAwayFromHoldKeepsTheOutputHeld) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_unit.store("hold");
  HoldingWorker worker(rig);
  ASSERT_TRUE(rig.input.wait_until_held("a"));
  // The unit is read when the worker starts. Changing it during the hold must not turn the press
  // into repeated taps, so the count stays at one until the activation ends.
  rig.clicker.timing_unit.store("milliseconds");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rig.input.output_count(), 1u);
  rig.clicker.activated = false;
  worker.join();
  const auto outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].kind, Kind::PressKey);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseKey);
}

TEST(ClickerHold, AFailedReleaseIsNotReported) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_unit.store("hold");
  HoldingWorker worker(rig);
  ASSERT_TRUE(rig.input.wait_until_held("a"));
  // Set only after the press has gone through, so that just the release fails; a failed output is
  // not recorded, hence the count of 1.
  rig.input.fail_name("a");
  rig.clicker.activated = false;
  worker.join();
  EXPECT_EQ(rig.input.output_count(), 1u);
  EXPECT_TRUE(rig.events.reports().empty());
  // The hold counts as ended even though the release failed; otherwise a caller waiting for the
  // release would wait in vain.
  EXPECT_TRUE(rig.clicker.wait_output_released(0ms));
}

}  // namespace
}  // namespace vz
