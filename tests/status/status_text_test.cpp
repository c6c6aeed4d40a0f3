// The status's words: the tooltip for each kind of output, pace and key set,
// the count's grouping, the title, and the menu that fits each state.
#include "status/status_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fake/fake_input.h"

namespace vz::status {
namespace {

// Each case fills OutputSnapshot by position: on, output, held down, seconds between outputs,
// hold-to-run, start keys, stop keys, count sent. The two bools and the two key lists are easily
// swapped without a compile error, so a new field or a changed order in the struct means going
// through every row.
TEST(StatusText, TooltipSaysWhatIsSentHowOftenHowManyAndHowToStop) {
  struct Case {
    const char* name;
    OutputSnapshot state;
    const char* tooltip;
  };
  const std::vector<std::string> f6{"F6"};
  const std::vector<std::string> ctrl_f7{"CTRL", "F7"};
  // A count of 0 is printed as "0 sent", while nullopt leaves the count out. Some fields give way
  // to others: a held output shows no pace although 0.1 is set, an infinite interval reads "once",
  // and while off the 77 is dropped and the start keys are named instead of the stop keys.
  const Case cases[] = {
      {"on, counted",
       {true, "left_click", false, 0.1, false, f6, f6, 1234},
       "Output on: left click every 100 ms, 1,234 sent, F6 to stop"},
      {"on, not counted",
       {true, "right_click", false, 2.5, false, f6, f6, std::nullopt},
       "Output on: right click every 2.5 s, F6 to stop"},
      {"a key, a stop combination of its own",
       {true, "a", false, 5400, false, f6, ctrl_f7, 0},
       "Output on: the A key every 90 min, 0 sent, CTRL + F7 to stop"},
      {"held",
       {true, "middle_click", true, 0.1, false, ctrl_f7, ctrl_f7, std::nullopt},
       "Output on: middle click held down, CTRL + F7 to stop"},
      {"hold-to-run",
       {true, "space", false, 0.001, true, f6, f6, std::nullopt},
       "Output on: the SPACE key every 1 ms, release F6 to stop"},
      {"once",
       {true, "left_click", false, std::numeric_limits<double>::infinity(), false, f6, f6, 1},
       "Output on: left click once, 1 sent, F6 to stop"},
      {"no output, no key",
       {true, std::nullopt, false, 0.1, false, {}, {}, std::nullopt},
       "Output on: no output chosen"},
      {"off", {false, "left_click", false, 0.1, false, f6, f6, 77}, "Output off: F6 to start"},
      {"off, hold-to-run",
       {false, "left_click", false, 0.1, true, ctrl_f7, ctrl_f7, std::nullopt},
       "Output off: hold CTRL + F7 to run"},
      {"off, no key", {false, "left_click", false, 0.1, false, {}, {}, std::nullopt}, "Output off"},
  };
  for (const Case& c : cases) EXPECT_EQ(tooltip_text(c.state), c.tooltip) << c.name;
}

TEST(StatusText, PaceAndCountReadLikeThePage) {
  // The rows sit on the unit changes: 119.99 is still seconds and 120 becomes 2 min; 5400 stays 90
  // min and 7200 becomes 2 h. The last, 3.6e12 / 3600 = 1e9 hours, must come out in plain digits,
  // without an exponent or grouping commas.
  const std::pair<double, const char*> paces[] = {
      {0.001, "1 ms"},      {0.1, "100 ms"},          {0.2505, "250.5 ms"}, {1, "1 s"},
      {119.99, "119.99 s"}, {120, "2 min"},           {5400, "90 min"},     {7200, "2 h"},
      {36000, "10 h"},      {3.6e12, "1000000000 h"},
  };
  for (const auto& [seconds, text] : paces) EXPECT_EQ(pace_text(seconds), text) << seconds;
  // 999 and 1000 stand on either side of the first comma; the last value is the largest a uint64
  // holds.
  const std::pair<std::uint64_t, const char*> counts[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(count_text(n), text) << n;
}

TEST(StatusText, TitleCarriesTheStateAndStaysTheProgramsNameWhileOff) {
  EXPECT_EQ(window_title("VazizIvivize", true), "VazizIvivize - on");
  EXPECT_EQ(window_title("VazizIvivize", false), "VazizIvivize");
}

TEST(StatusText, MenuOffersStopWhileOnAndStartOnlyWhereAStartCanLast) {
  using Items = std::vector<platform::StatusMenuItem>;
  OutputSnapshot state;
  state.on = false;
  EXPECT_EQ(menu_items(state), (Items{{kShowWindow, "Show window", true},
                                      {kStartOutput, "Start output", true},
                                      {kQuit, "Quit", true}}));
  // Start is greyed out rather than removed, so the entry at index 1 is the start or stop one in
  // every state.
  state.hold_mode = true;  // output follows the held keys alone
  EXPECT_EQ(menu_items(state)[1], (platform::StatusMenuItem{kStartOutput, "Start output", false}));
  // Being on outweighs hold-to-run: Stop is offered and enabled in both modes.
  state.on = true;
  EXPECT_EQ(menu_items(state)[1], (platform::StatusMenuItem{kStopOutput, "Stop output", true}));
  state.hold_mode = false;
  EXPECT_EQ(menu_items(state)[1], (platform::StatusMenuItem{kStopOutput, "Stop output", true}));
}

TEST(StatusText, SnapshotReadsTheKeysTheListenerUses) {
  platform::FakeInput input;
  Clicker clicker(input);
  clicker.toggle_key.store("ctrl");
  clicker.second_key.store("f7");
  clicker.output_action.store("left_click");
  // With the timing unit left at its default, 250 is read as milliseconds, which gives the 0.25
  // seconds expected below.
  clicker.timing_value.store({250, "250"});
  // The second key counts only in double mode.
  EXPECT_EQ(snapshot_of(clicker).start_keys, (std::vector<std::string>{"CTRL"}));
  clicker.double_mode.store(true);
  EXPECT_EQ(snapshot_of(clicker).start_keys, (std::vector<std::string>{"CTRL", "F7"}));
  // A separate turn-off key stands in for the first key only; the second
  // falls back on the start combination's own.
  clicker.different_turn_off.store(true);
  clicker.turn_off_key.store("f9");
  EXPECT_EQ(snapshot_of(clicker).stop_keys, (std::vector<std::string>{"F9", "F7"}));
  // The turn-off key still holds "f9" here; with the switch off it is ignored and the stop keys
  // are the start combination again.
  clicker.different_turn_off.store(false);
  EXPECT_EQ(snapshot_of(clicker).stop_keys, (std::vector<std::string>{"CTRL", "F7"}));
  // The second argument is passed through as the count sent, even though nothing has been
  // activated.
  const OutputSnapshot s = snapshot_of(clicker, 5);
  EXPECT_DOUBLE_EQ(s.interval_seconds, 0.25);
  EXPECT_EQ(s.sent, 5u);
  EXPECT_FALSE(s.on);
  EXPECT_FALSE(s.holds);
}

}  // namespace
}  // namespace vz::status
