// How each output is sent: random pauses, press lengths, double and triple
// clicks, clicks at chosen points and the pointer back after. The output
// worker runs on the test's thread with a fake clock that moves by itself,
// so every time below is exact.
#include "engine/output_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "../support/clicker_rig.h"
#include "engine/clicker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::FakeInput;
using platform::ScreenPoint;
using platform::ScreenRect;
using Kind = FakeInput::Kind;
using Outputs = std::vector<FakeInput::Output>;

// Two monitors side by side and one left of the primary, as a desk might have.
const std::vector<ScreenRect> kDesk = {
    {0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {-1280, -200, 1280, 1024}};

// Prepares what the tests here share: a clock that advances by itself, a fixed random seed, the
// three monitors of kDesk and a pointer at (500, 400), which is where it should return after
// clicks at chosen points. Settings have to be stored before a run starts, since the worker then
// occupies the test's thread until the activation ends.
struct Rig : test::ClickerRig {
  Rig() {
    // The worker sleeps on the test's own thread, so nobody else could move the clock; without
    // this a sleep would not end.
    clock.set_auto_advance(true);
    // A fixed seed makes the random pauses and presses the same on each run, so the statistical
    // checks cannot fail by chance now and then.
    clicker.seed_random(29);
    input.set_monitors(kDesk);
    input.set_pointer({500, 400});
  }

  double at(const FakeInput::Output& output) const {
    return std::chrono::duration<double>(output.time - start).count();
  }
  // Runs the worker of a fresh activation on this thread until `done` says
  // the outputs so far are enough; the pause after the last is still taken.
  void run_until(const std::function<bool(const FakeInput::Output&)>& done) {
    // The handler runs in the middle of an output, on this same thread. Clearing the flag there
    // lets the worker finish the output in hand, such as a release or the move back, before it
    // stops.
    input.on_output([&](const FakeInput::Output& output) {
      if (done(output)) clicker.activated = false;
    });
    clicker.activated = true;
    run_output_worker(clicker.generation());
    // The handler refers to `done`, which is gone once this function returns, so it must be
    // removed.
    input.on_output({});
  }
  // Until `n` outputs of `kind` have been made.
  void run_outputs(std::size_t n, Kind kind) {
    std::size_t seen = 0;
    // The count grows only for outputs of the wanted kind because && stops at the first false
    // part. The other kinds, such as moves, pass by uncounted.
    run_until([&](const FakeInput::Output& output) { return output.kind == kind && ++seen == n; });
  }
  // Lists every sleep the clock saw. These are the pauses between outputs only when the output
  // itself takes no time; a press with a length adds its own steps.
  std::vector<double> sleep_lengths() const {
    std::vector<double> lengths;
    for (const auto& sleep : clock.sleeps()) lengths.push_back(sleep.duration.count());
    return lengths;
  }

  // Set after the base class has built the clock and before the constructor body runs, so all
  // times count from the rig's creation.
  const platform::Clock::TimePoint start = clock.now();
};

Outputs of_kind(const Outputs& outputs, Kind kind) {
  Outputs picked;
  std::copy_if(outputs.begin(), outputs.end(), std::back_inserter(picked),
               [&](const FakeInput::Output& output) { return output.kind == kind; });
  return picked;
}

// ---------------------------------------------------------------------------
// Pauses

TEST(OutputStylePause, JitteredPausesStayWithinTheirBoundsAndAverageTheInterval) {
  struct Case {
    double interval_ms, jitter_ms;
  };
  // The middle case puts the lower bound at exactly zero, the shortest pause there can be.
  for (const Case c : {Case{100, 30}, Case{10, 10}, Case{800, 150}}) {
    SCOPED_TRACE(c.interval_ms);
    Rig rig;
    rig.clicker.output_action.store("a");
    rig.clicker.timing_value.store({c.interval_ms, ""});
    rig.clicker.interval_jitter_ms = c.jitter_ms;
    rig.run_outputs(2000, Kind::TapKey);
    const std::vector<double> pauses = rig.sleep_lengths();
    // There are as many pauses as outputs because the one after the last tap is still taken, and a
    // tap takes no time of its own.
    ASSERT_EQ(pauses.size(), 2000u);
    const double low = (c.interval_ms - c.jitter_ms) / 1000,
                 high = (c.interval_ms + c.jitter_ms) / 1000;
    for (double pause : pauses) {
      // The tiny allowance covers rounding when milliseconds become seconds.
      ASSERT_GE(pause, low - 1e-12);
      ASSERT_LE(pause, high + 1e-12);
    }
    const double mean = std::accumulate(pauses.begin(), pauses.end(), 0.0) / 2000;
    // The jitter must not lean to one side. For 100 ms the mean of 2000 pauses has to lie between
    // 95 and 105 ms.
    EXPECT_NEAR(mean, c.interval_ms / 1000, 0.05 * c.interval_ms / 1000);
    // Not constant, and spread over the whole range: both outer tenths are used.
    EXPECT_GT(std::set<double>(pauses.begin(), pauses.end()).size(), 1900u);
    // For 100 ms with 30 ms of jitter the range is 70 to 130 ms and a tenth of it is 6 ms, so some
    // pause must be below 76 ms and some other above 124 ms.
    const double tenth = (high - low) / 10;
    EXPECT_TRUE(
        std::any_of(pauses.begin(), pauses.end(), [&](double p) { return p < low + tenth; }));
    EXPECT_TRUE(
        std::any_of(pauses.begin(), pauses.end(), [&](double p) { return p > high - tenth; }));
    // Each output follows the pause before it: send plus pause, never overlapping.
    const Outputs taps = rig.input.outputs();
    for (std::size_t i = 1; i < taps.size(); ++i) {
      // Pause i - 1 is the one slept between output i - 1 and output i.
      ASSERT_NEAR(rig.at(taps[i]) - rig.at(taps[i - 1]), pauses[i - 1], 1e-6);
    }
  }
}

TEST(OutputStylePause, APauseNeverGoesBelowNothing) {
  Rig rig;
  rig.clicker.output_action.store("a");
  rig.clicker.timing_value.store({10, ""});
  // The offset may exceed the interval: 10 - 50 gives -40 ms, which must become 0, while the
  // longest pause is 10 + 50 = 60 ms.
  rig.clicker.interval_jitter_ms = 50.0;
  rig.run_outputs(500, Kind::TapKey);
  const std::vector<double> pauses = rig.sleep_lengths();
  // Pauses of 0 are not slept at all: fewer sleeps than outputs, none negative.
  EXPECT_LT(pauses.size(), 500u);
  EXPECT_GT(pauses.size(), 100u);
  for (double pause : pauses) {
    EXPECT_GT(pause, 0.0);
    EXPECT_LE(pause, 0.06 + 1e-12);
  }
}

TEST(OutputStylePause, TheSameSeedGivesTheSamePausesAndStartValuesDrawNothing) {
  const auto run = [](std::uint64_t seed, double jitter) {
    Rig rig;
    // Replaces the seed set by the rig, and does so before the worker draws its first number.
    rig.clicker.seed_random(seed);
    rig.clicker.output_action.store("left_click");
    rig.clicker.interval_jitter_ms = jitter;
    rig.run_outputs(50, Kind::Click);
    return rig.sleep_lengths();
  };
  EXPECT_EQ(run(7, 20), run(7, 20));
  EXPECT_NE(run(7, 20), run(8, 20));
  // Start values: today's cadence, the interval itself after every click.
  EXPECT_EQ(run(7, 0), std::vector<double>(50, 0.1));
}

TEST(OutputStyleRules, OffsetsAndSpacingFollowTheirRules) {
  RandomSource random(1);
  EXPECT_EQ(pause_seconds(0.25, 0, random), 0.25);
  EXPECT_EQ(press_seconds(40, 0, random), 0.04);
  // A negative length is raised to zero, since a press cannot end before it begins.
  EXPECT_EQ(press_seconds(-3, 0, random), 0.0);
  for (int i = 0; i < 1000; ++i) {
    const double press = press_seconds(5, 20, random);
    ASSERT_GE(press, 0.0);
    // 5 ms with 20 ms of jitter runs from -15 to 25 ms. The part below zero is cut off and the top
    // stays at 0.025 s.
    ASSERT_LE(press, 0.025);
  }
  // Click counts are held between 1 and 3, so 0 becomes a single click and 9 a triple one.
  EXPECT_EQ(clicks_in_range(0), 1u);
  EXPECT_EQ(clicks_in_range(2), 2u);
  EXPECT_EQ(clicks_in_range(9), 3u);
  // Every press of the output falls within 80 % of the double-click time.
  for (std::uint64_t clicks : {2u, 3u}) {
    for (double time : {0.2, 0.4, 0.5, 0.9}) {
      const ClickSpacing spacing = click_spacing(clicks, time);
      EXPECT_GT(spacing.gap, 0.0);
      EXPECT_GT(spacing.longest_press, 0.0);
      // The last press starts after clicks - 1 rounds of press and gap. Three clicks in 0.2 s must
      // satisfy 2 * (press + gap) <= 0.16, so one round may take at most 0.08 s.
      EXPECT_LE(static_cast<double>(clicks - 1) * (spacing.longest_press + spacing.gap),
                0.8 * time + 1e-12);
    }
  }
  EXPECT_EQ(click_spacing(2, 0.4).gap, kClickGapSeconds);
}

// ---------------------------------------------------------------------------
// Presses

TEST(OutputStylePress, EachPressLastsItsLengthAndThePauseFollowsTheRelease) {
  struct Case {
    const char* action;
    Kind press, release;
  };
  for (const Case c : {Case{"left_click", Kind::PressButton, Kind::ReleaseButton},
                       Case{"a", Kind::PressKey, Kind::ReleaseKey}}) {
    SCOPED_TRACE(c.action);
    Rig rig;
    rig.clicker.output_action.store(c.action);
    rig.clicker.press_ms = 40.0;
    rig.clicker.press_jitter_ms = 10.0;
    // Counting releases instead of presses ends the run on a complete pair, which gives 2 * 200 =
    // 400 outputs.
    rig.run_outputs(200, c.release);
    const Outputs outputs = rig.input.outputs();
    ASSERT_EQ(outputs.size(), 400u);
    std::set<double> lengths;
    for (std::size_t i = 0; i < outputs.size(); i += 2) {
      ASSERT_EQ(outputs[i].kind, c.press);
      ASSERT_EQ(outputs[i + 1].kind, c.release);
      const double length = rig.at(outputs[i + 1]) - rig.at(outputs[i]);
      // 40 ms with 10 ms of jitter means a press of 30 to 50 ms.
      ASSERT_GE(length, 0.030 - 1e-6);
      ASSERT_LE(length, 0.050 + 1e-6);
      // Rounded to whole microseconds, so floating-point noise does not pass for different
      // lengths.
      lengths.insert(std::round(length * 1e6));
      // The next press comes one interval after this release.
      if (i + 2 < outputs.size()) {
        // The interval is counted from the release, so a 40 ms press makes the whole cycle about
        // 140 ms.
        ASSERT_NEAR(rig.at(outputs[i + 2]) - rig.at(outputs[i + 1]), 0.1, 1e-6);
      }
    }
    EXPECT_GT(lengths.size(), 50u);
    EXPECT_TRUE(rig.input.held().empty());
    EXPECT_TRUE(rig.clicker.wait_output_released(0ms));
  }
}

TEST(OutputStylePress, APressEndsAtOnceWhenItsActivationEnds) {
  Rig rig;
  rig.clicker.output_action.store("right_click");
  rig.clicker.press_ms = 3000.0;
  // Switched off 0.2 s into the press: released within one step of 50 ms.
  rig.clock.on_sleep([&](platform::Clock::Duration) {
    // Runs on each step of the held press. The flag is only noticed between steps, which is why
    // the release may come as late as 0.25 s.
    if (rig.clock.elapsed().count() >= 0.2) rig.clicker.activated = false;
  });
  rig.clicker.activated = true;
  rig.run_output_worker(rig.clicker.generation());
  const Outputs outputs = rig.input.outputs();
  // One press and its release, and no second press after the switch-off.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseButton);
  EXPECT_LE(rig.at(outputs[1]), 0.25 + 1e-6);
  // Steps of the press, then the pause after the output.
  std::vector<double> sleeps = rig.sleep_lengths();
  ASSERT_FALSE(sleeps.empty());
  // The pause after the output is taken in full even though the activation has already ended; it
  // is removed below so that only the steps of the press are left.
  EXPECT_EQ(sleeps.back(), 0.1);
  sleeps.pop_back();
  for (double sleep : sleeps) EXPECT_LE(sleep, 0.05 + 1e-9);
  EXPECT_TRUE(rig.input.held().empty());
}

TEST(OutputStylePress, APressIsLetGoAtOnceWhenTheProgramEnds) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.press_ms = 800.0;
  rig.input.on_output([&](const FakeInput::Output& output) {
    // Stops the program from within the press itself, before any of its 800 ms have passed.
    if (output.kind == Kind::PressButton) rig.clicker.stop();
  });
  rig.clicker.activated = true;
  rig.run_output_worker(rig.clicker.generation());
  const Outputs outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseButton);
  EXPECT_EQ(rig.sleep_lengths(), std::vector<double>{0.1});  // the pause after it only
  EXPECT_TRUE(rig.clicker.wait_output_released(0ms));
}

// ---------------------------------------------------------------------------
// Double and triple clicks

TEST(OutputStyleClicks, EachOutputIsThatManyClicksWithinTheDoubleClickTime) {
  struct Case {
    std::uint64_t clicks;
    double press_ms;
    // When the system names no double-click time, the spacing is expected to assume 400 ms.
    std::optional<std::chrono::milliseconds> system_time;
  };
  // The last two rows ask for presses that cannot fit. Three clicks of 300 ms need over 600 ms
  // where 0.8 * 400 = 320 ms are allowed, and 2 * 80 ms fills the 160 ms allowed at 200 ms with no
  // room for a gap, so the presses have to be shortened.
  const Case cases[] = {{2, 0, std::nullopt},
                        {3, 0, std::nullopt},
                        {2, 20, 500ms},
                        {3, 300, std::nullopt},
                        {3, 80, 200ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clicks) + " clicks, press " + std::to_string(c.press_ms));
    Rig rig;
    rig.input.set_double_click_time(c.system_time);
    const double double_click = c.system_time ? c.system_time->count() / 1000.0 : 0.4;
    rig.clicker.output_action.store("left_click");
    rig.clicker.clicks_per_output = c.clicks;
    rig.clicker.press_ms = c.press_ms;
    rig.clicker.timing_value.store({1000, ""});
    // Without a press length a click is a single output; with one it becomes a press and a
    // release.
    const Kind press = c.press_ms > 0 ? Kind::PressButton : Kind::Click;
    rig.run_outputs(4 * c.clicks, press);
    rig.clicker.activated = false;
    const Outputs presses = of_kind(rig.input.outputs(), press);
    ASSERT_EQ(presses.size(), 4 * c.clicks);
    for (std::size_t first = 0; first < presses.size(); first += c.clicks) {
      const double start = rig.at(presses[first]);
      // Every click of the output within 80 % of the double-click time, in order.
      EXPECT_LE(rig.at(presses[first + c.clicks - 1]) - start, 0.8 * double_click + 1e-6);
      for (std::size_t i = first + 1; i < first + c.clicks; ++i) {
        EXPECT_GT(rig.at(presses[i]), rig.at(presses[i - 1]));
      }
      // The next output one interval (1 s) after this one's last release.
      if (first + c.clicks < presses.size()) {
        // Only a lower bound, since the time is taken from the first press and includes the
        // output's own length on top of the interval.
        EXPECT_GE(rig.at(presses[first + c.clicks]) - start, 1.0);
      }
    }
    if (c.press_ms > 0) {
      // The run ends on the last press, yet its release must still follow.
      EXPECT_EQ(of_kind(rig.input.outputs(), Kind::ReleaseButton).size(), 4 * c.clicks);
    }
    EXPECT_TRUE(rig.input.held().empty());
  }
}

TEST(OutputStyleClicks, KeysAreOnePressPerOutputWhateverTheClickCount) {
  Rig rig;
  rig.clicker.output_action.store("space");
  rig.clicker.clicks_per_output = 3u;
  rig.clicker.positions.store({{10, 10}});
  rig.run_outputs(5, Kind::TapKey);
  EXPECT_EQ(rig.input.output_count(), 5u);  // no moves, one tap each
}

// ---------------------------------------------------------------------------
// Points

TEST(OutputStylePoints, ClicksGoToThePointsInTurnAndThePointerComesBack) {
  // One point on each monitor of the desk, including one with negative coordinates.
  const std::vector<ScreenPoint> points = {{10, 20}, {3000, 700}, {-1000, -150}};
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.positions.store(points);
  // The user moves the pointer between two outputs: it goes back to the new place.
  std::size_t clicks = 0;
  rig.run_until([&](const FakeInput::Output& output) {
    // After four clicks, a move to (500, 400) can only be the fourth return, since no chosen point
    // lies there. Moving the pointer at that moment stands for the user's hand between two
    // outputs.
    if (output.kind == Kind::Move && clicks == 4 && output.pointer == ScreenPoint{500, 400}) {
      rig.input.set_pointer({77, 88});
    }
    return output.kind == Kind::Click && ++clicks == 7;
  });
  const Outputs outputs = rig.input.outputs();
  const Outputs clicked = of_kind(outputs, Kind::Click);
  ASSERT_EQ(clicked.size(), 7u);
  for (std::size_t i = 0; i < clicked.size(); ++i) {
    // After the third point the turn starts over, so the fourth click is at the first point again.
    EXPECT_EQ(clicked[i].pointer, points[i % 3]) << i;
  }
  // Move there, click, move back; each output one interval after the last.
  ASSERT_EQ(outputs.size(), 21u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(outputs[3 * i].kind, Kind::Move);
    EXPECT_EQ(outputs[3 * i + 2].kind, Kind::Move);
    // The first four outputs return to the old place. From the fifth on, the pointer is read anew
    // before each output and goes back to (77, 88).
    EXPECT_EQ(outputs[3 * i + 2].pointer, (i < 4 ? ScreenPoint{500, 400} : ScreenPoint{77, 88}));
    // Moves take no time here, so click i falls exactly i intervals after the start.
    EXPECT_NEAR(rig.at(outputs[3 * i + 1]), 0.1 * static_cast<double>(i), 1e-9);
  }
}

TEST(OutputStylePoints, WithoutReturnThePointerStaysAtEachPoint) {
  Rig rig;
  rig.clicker.output_action.store("middle_click");
  rig.clicker.positions.store({{1, 1}, {2, 2}});
  rig.clicker.return_pointer = false;
  rig.clicker.clicks_per_output = 2u;
  rig.run_outputs(4, Kind::Click);
  const Outputs outputs = rig.input.outputs();
  // Four clicks at two per output make two outputs, each one move and two clicks. Both clicks of a
  // pair go to the same point, and the turn passes on only with the next output.
  ASSERT_EQ(outputs.size(), 6u);
  const std::vector<ScreenPoint> where = {{1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {2, 2}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].kind, i % 3 == 0 ? Kind::Move : Kind::Click) << i;
    EXPECT_EQ(outputs[i].pointer, where[i]) << i;
  }
}

TEST(OutputStylePoints, APointWhoseMonitorHasGoneEndsTheActivationWithTheError) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.positions.store({{10, 20}, {3000, 700}});
  std::size_t clicks = 0;
  // The second monitor is unplugged after the first click.
  rig.run_until([&](const FakeInput::Output& output) {
    // Only the primary monitor is left, so the next point, (3000, 700), is on no monitor.
    if (output.kind == Kind::Click && ++clicks == 1) rig.input.set_monitors({kDesk[0]});
    // The handler never ends the run; the error has to do that, or the worker would go on forever.
    return false;
  });
  EXPECT_FALSE(rig.clicker.activated);
  // Switching off is reported before the failure.
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{test::kOff, test::kFailed}));
  const Outputs outputs = rig.input.outputs();
  ASSERT_EQ(outputs.size(), 3u);  // the first output only; the pointer is back
  EXPECT_EQ(outputs.back().pointer, (ScreenPoint{500, 400}));
}

TEST(OutputStylePoints, AFailedClickStillBringsThePointerBack) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.positions.store({{10, 20}});
  rig.input.on_output([&](const FakeInput::Output& output) {
    // The mouse starts failing after the move to the point and before the click, so the way back
    // is tried with a click that has already failed.
    if (output.kind == Kind::Move) rig.input.fail_mouse();
  });
  rig.clicker.activated = true;
  rig.run_output_worker(rig.clicker.generation());
  const Outputs outputs = rig.input.outputs();
  // The failed click is not recorded; what remains is the move there and the move back.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].kind, Kind::Move);
  EXPECT_EQ(outputs[1].pointer, (ScreenPoint{500, 400}));
  EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{test::kOff, test::kFailed}));
}

TEST(OutputStylePoints, WhereThePointerCannotBePlacedClicksGoWhereItIs) {
  Rig rig;
  rig.input.set_can_place_pointer(false);
  rig.clicker.output_action.store("left_click");
  rig.clicker.positions.store({{10, 20}});
  rig.run_outputs(3, Kind::Click);
  EXPECT_EQ(rig.input.output_count(), 3u);
  EXPECT_TRUE(of_kind(rig.input.outputs(), Kind::Move).empty());
  EXPECT_FALSE(rig.clicker.can_place_pointer());
  EXPECT_EQ(rig.clicker.pointer_position(), std::nullopt);
  // A point far off every monitor is accepted, since points have no effect where the pointer
  // cannot be placed.
  EXPECT_EQ(rig.clicker.check_positions({{99999, 99999}}), std::nullopt);
}

TEST(OutputStylePoints, AHeldClickIsHeldAtTheFirstPoint) {
  Rig rig;
  rig.clicker.output_action.store("left_click");
  rig.clicker.timing_unit.store("hold");
  rig.clicker.positions.store({{3000, 700}, {10, 10}});
  rig.input.on_output([&](const FakeInput::Output& output) {
    // Ends the activation as soon as the button is down; the worker still has to release it and
    // move the pointer back.
    if (output.kind == Kind::PressButton) rig.clicker.activated = false;
  });
  rig.clicker.activated = true;
  rig.run_output_worker(rig.clicker.generation());
  const Outputs outputs = rig.input.outputs();
  // Move, press, release, move back. The button must be released before the return, or the held
  // click would drag across the screen.
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[1].kind, Kind::PressButton);
  EXPECT_EQ(outputs[1].pointer, (ScreenPoint{3000, 700}));
  EXPECT_EQ(outputs[2].kind, Kind::ReleaseButton);
  EXPECT_EQ(outputs[3].pointer, (ScreenPoint{500, 400}));
}

TEST(OutputStylePoints, PointsOnNoMonitorAreNamedWithTheMonitorsThereAre) {
  Rig rig;
  // The outermost pixels count as inside: 1920 + 2560 - 1 = 4479 and 1440 - 1 = 1439.
  EXPECT_EQ(rig.clicker.check_positions({{0, 0}, {-1280, -200}, {4479, 1439}}), std::nullopt);
  // Points are numbered from 1 in the message. (-5, 900) has a column of the left monitor, but
  // that one ends at row -200 + 1024 - 1 = 823.
  EXPECT_EQ(rig.clicker.check_positions({{0, 0}, {-5, 900}}),
            "Point 2 (-5, 900) is on no monitor. The monitors cover (0, 0) to (1919, 1079), "
            "(1920, 0) to (4479, 1439), (-1280, -200) to (-1, 823).");
  EXPECT_EQ(check_points({{1920, 1080}}, {kDesk[0]}),
            "Point 1 (1920, 1080) is on no monitor. The monitors cover (0, 0) to (1919, 1079).");
  EXPECT_EQ(check_points({{1, 1}}, {}),
            "Point 1 (1, 1) is on no monitor. The monitors cover nothing this program can see.");
  // With no points there is nothing to refuse, even when no monitor is known.
  EXPECT_EQ(check_points({}, {}), std::nullopt);
}

}  // namespace
}  // namespace vz
