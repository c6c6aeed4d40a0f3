// The clicker commands of Commands, the truth of JSON values, and the dispatch of
// commands by name.

#include "commands/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "commands/page_clicker_events.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"
#include "settings/config.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using json::Value;

const std::string kActivatedTrue = "window.orvelUI && window.orvelUI.setActivated(true)";
// The page script is compared letter by letter. Its && makes it do nothing while the page has no
// orvelUI object.
const std::string kActivatedFalse = "window.orvelUI && window.orvelUI.setActivated(false)";

// A result as the page reads it; a failure as "failed: " and its text.
std::string compact(const CommandResult& result) {
  return result.ok() ? json::write_compact(result.value()) : "failed: " + result.failure_text();
}

// Throws on bad JSON, so a slip in a test table fails that test instead of passing on as an empty
// value.
Value parse(const std::string& text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("test JSON does not parse: " + text);
  return *value;
}

class CommandsTest : public ::testing::Test {
 protected:
  // The events are attached before any test body runs, so each change of activation a test causes
  // is recorded as a script in the window.
  CommandsTest() { state.set_events(&events); }
  ~CommandsTest() override {
    // Stop first, then wake the threads asleep on the fake clock, then wait for them. Without the
    // release a worker in a long interval would sleep on, since fake time moves only when told to.
    state.stop();
    clock.release_all();
    EXPECT_TRUE(state.wait_threads_ended(10s));
  }

  // Asks for the configuration anew at each call, so it shows the present state. A missing member
  // throws, which keeps it apart from a member that is there and null.
  Value config(const char* key) {
    // Kept in a named variable because find returns a pointer into it; the member is copied out on
    // return, before this value goes.
    const Value all = commands.get_config().value();
    const Value* member = all.find(key);
    if (member == nullptr) throw std::runtime_error(std::string("no member ") + key);
    return *member;
  }

  // The order of declaration is the order of building: input needs the clock, events the window,
  // state the input and clock, and commands the state.
  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  platform::FakeShellWindow window;
  PageClickerEvents events{window};
  Clicker state{input, clock};
  // Empty services: no settings file, no input path. Tests that need one build a second Commands
  // on the same state.
  Commands commands{state, CommandServices{}};
};

TEST_F(CommandsTest, FreshConfig) {
  // The text is compared whole, so the order of the members counts too. An unset key is null for
  // both key and display, and the default timing is written with its decimal point.
  EXPECT_EQ(
      compact(commands.get_config()),
      R"({"toggleKey":{"key":null,"display":null},"secondKey":{"key":null,"display":null},)"
      R"("doubleMode":false,"differentTurnOff":false,)"
      R"("turnOffKey":{"key":null,"display":null},"turnOffSecondKey":{"key":null,"display":null},)"
      R"("holdMode":false,"outputAction":null,"outputDisplay":null,)"
      R"("timingValue":100.0,"timingUnit":"milliseconds"})");
}

TEST_F(CommandsTest, SetKeyStoresIntoTheNamedField) {
  struct Case {
    // A JSON value, not a string, so that targets which are not text can be tried as well.
    Value target;
    Shared<KeyField>* field;  // nullptr: nothing is stored
  };
  const Case cases[] = {
      {"main", &state.toggle_key},
      {"second", &state.second_key},
      {"turn_off_main", &state.turn_off_key},
      {"turn_off_second", &state.turn_off_second_key},
      {"output", &state.output_action},
      {"nonsense", nullptr},
      {"Main", nullptr},
      {Value(1), nullptr},
      {Value(nullptr), nullptr},
  };
  Shared<KeyField>* fields[] = {&state.toggle_key, &state.second_key, &state.turn_off_key,
                                &state.turn_off_second_key, &state.output_action};
  for (const auto& c : cases) {
    SCOPED_TRACE(compact(c.target));
    // Emptied before every case; otherwise the "ctrl" stored by the case before could hide a store
    // that did not happen.
    for (auto* f : fields) f->store(std::nullopt);
    // The answer is the same for every target, even one that stores nothing.
    EXPECT_EQ(compact(commands.set_key(c.target, "Control")), R"({"key":"ctrl","display":"CTRL"})");
    // Looks at all five fields, so a key that lands in the wrong one is caught, not just one that
    // is missing. For "second" only second_key may hold "ctrl".
    for (auto* f : fields) {
      EXPECT_EQ(f->load(), f == c.field ? KeyField("ctrl") : KeyField());
    }
  }
}

TEST_F(CommandsTest, SetKeyResults) {
  // A single space is the space key, while three spaces are trimmed to the empty name. The
  // no-break space is trimmed as white space too. The label is the upper case of the name, which
  // for "ß" is the two letters "SS".
  const std::pair<const char*, const char*> cases[] = {
      {"Control", R"({"key":"ctrl","display":"CTRL"})"},
      {"x", R"({"key":"x","display":"X"})"},
      {" ", R"({"key":"space","display":"SPACE"})"},
      {"   ", R"({"key":"","display":""})"},
      {"ß", R"({"key":"ß","display":"SS"})"},
      {"\u00a0", R"({"key":"","display":""})"},
  };
  for (const auto& [raw, result] : cases) {
    // The trace prints the raw key, which tells the failing case in the loop.
    SCOPED_TRACE(raw);
    // The target stores nothing, so only the reading of the key and its label are tested here.
    EXPECT_EQ(compact(commands.set_key("nonsense", raw)), result);
  }
}

TEST_F(CommandsTest, BlankKeyIsTheEmptyNameNotNull) {
  EXPECT_EQ(compact(commands.set_key("main", "   ")), R"({"key":"","display":""})");
  // The two commands differ here: set_key answers with an empty label, get_config with null for
  // the same empty name.
  EXPECT_EQ(compact(config("toggleKey")), R"({"key":"","display":null})");
  // KeyField can be without a value or hold an empty text, and these are not equal. A blank key
  // ends as the second, so code that asks only whether a value is there sees a key.
  EXPECT_EQ(state.toggle_key.load(), KeyField(""));
}

TEST_F(CommandsTest, OutputKeyShowsItsLabel) {
  commands.set_key("output", "a");
  EXPECT_EQ(state.output_action.load(), KeyField("a"));
  // The label is not stored with the key; it is seen through get_config, which makes "A" from the
  // stored "a".
  EXPECT_EQ(config("outputDisplay"), Value("A"));
  commands.set_key("output", " ");
  EXPECT_EQ(config("outputDisplay"), Value("SPACE"));
}

TEST_F(CommandsTest, NonTextKeyOrButtonEndsEarly) {
  // Both fields start filled, so the checks at the end can tell "left alone" from "cleared".
  state.toggle_key.store("f6");
  state.output_action.store("left_click");
  for (const Value& bad : {Value(nullptr), Value(5), Value(true), parse("[\"a\"]"), parse("{}")}) {
    SCOPED_TRACE(compact(bad));
    // A null value in a successful result: the page gets no failure for a value that is not text.
    // A list holding one text, ["a"], is refused as well and not unwrapped.
    EXPECT_TRUE(commands.set_key("main", bad).value().is_null());
    EXPECT_TRUE(commands.set_mouse("output", bad).value().is_null());
  }
  EXPECT_EQ(state.toggle_key.load(), KeyField("f6"));
  EXPECT_EQ(state.output_action.load(), KeyField("left_click"));
}

TEST_F(CommandsTest, SetMouse) {
  // The action is the button with "_click" added, and the label is the button in upper case with "
  // CLICK": "right" gives "right_click" and "RIGHT CLICK".
  EXPECT_EQ(compact(commands.set_mouse("output", "right")),
            R"({"action":"right_click","display":"RIGHT CLICK"})");
  EXPECT_EQ(state.output_action.load(), KeyField("right_click"));
  EXPECT_EQ(config("outputDisplay"), Value("RIGHT CLICK"));

  // Another target gives the same answer and stores nothing.
  EXPECT_EQ(compact(commands.set_mouse("main", "left")),
            R"({"action":"left_click","display":"LEFT CLICK"})");
  // The answer above named left_click, yet the output keeps right_click: an answer alone does not
  // prove that something was stored.
  EXPECT_EQ(state.output_action.load(), KeyField("right_click"));
  EXPECT_EQ(state.toggle_key.load(), KeyField());

  // Button names are not checked; the label comes from the whole button here,
  // from the part before the first underscore in get_config.
  EXPECT_EQ(compact(commands.set_mouse("output", "x_1")),
            R"({"action":"x_1_click","display":"X_1 CLICK"})");
  EXPECT_EQ(config("outputDisplay"), Value("X CLICK"));
  EXPECT_EQ(compact(commands.set_mouse("output", "ß")),
            R"({"action":"ß_click","display":"SS CLICK"})");
}

TEST_F(CommandsTest, MouseButtonsAreKeyNamesStoredAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"mouse middle", R"({"key":"mouse middle","display":"MOUSE MIDDLE"})"},
      {"Mouse Back", R"({"key":"mouse back","display":"MOUSE BACK"})"},
      {"mouse forward", R"({"key":"mouse forward","display":"MOUSE FORWARD"})"},
  };
  for (const auto& [raw, result] : cases) {
    SCOPED_TRACE(raw);
    // The name is put in lower case before it is stored, so "Mouse Back" and "mouse back" are one
    // key.
    EXPECT_EQ(compact(commands.set_key("main", raw)), result);
    // The configuration gives back the very pair that set_key answered with, so the page can show
    // either.
    EXPECT_EQ(compact(config("toggleKey")), result);
    // A second trigger field takes the same button: the ban on double use is between triggers and
    // the output, not among triggers.
    EXPECT_EQ(compact(commands.set_key("turn_off_second", raw)), result);
  }
  // set_mouse still stores nothing for a trigger.
  commands.set_mouse("main", "middle");
  // Still the last key of the loop above.
  EXPECT_EQ(state.toggle_key.load(), KeyField("mouse forward"));
}

TEST_F(CommandsTest, OneButtonCannotBeBothTriggerAndOutput) {
  struct Case {
    const char* what;
    // Functions and not values, so that each step runs inside the loop, after the reset, and not
    // while the table is built.
    std::function<CommandResult()> first;   // stored
    std::function<CommandResult()> second;  // refused
    Shared<KeyField>* refused_field;
    // Usually empty after the reset; the last case puts a key there first to show that a refusal
    // keeps it.
    KeyField left;  // what that field holds afterwards
  };
  const Case cases[] = {
      {"middle click output, then a middle trigger",
       [&] { return commands.set_mouse("output", "middle"); },
       [&] { return commands.set_key("main", "mouse middle"); }, &state.toggle_key, KeyField()},
      {"middle trigger, then a middle click output",
       [&] { return commands.set_key("second", "mouse middle"); },
       [&] { return commands.set_mouse("output", "middle"); }, &state.output_action, KeyField()},
      {"back as a stop key, then back as the output key",
       [&] { return commands.set_key("turn_off_main", "mouse back"); },
       [&] { return commands.set_key("output", "mouse back"); }, &state.output_action, KeyField()},
      {"forward as the output key, then as a trigger",
       [&] { return commands.set_key("output", "mouse forward"); },
       [&] { return commands.set_key("turn_off_second", "Mouse Forward"); },
       &state.turn_off_second_key, KeyField()},
      {"a trigger kept from before is not cleared by the refusal",
       [&] {
         // Stored here and not before the loop, because reset_inputs runs ahead of each case and
         // would clear it.
         state.toggle_key.store("f6");
         return commands.set_key("output", "mouse middle");
       },
       [&] { return commands.set_key("main", "mouse middle"); }, &state.toggle_key, KeyField("f6")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears all keys, the output and the modes, so no case sees a button from the one before. It
    // also means that the second key and the stop keys are checked against the output while the
    // modes that use them are off.
    commands.reset_inputs();
    c.first();
    const CommandResult refused = c.second();
    // The refusal comes back as a failed result, not as an exception and not as a null value.
    EXPECT_FALSE(refused.ok()) << "accepted";
    EXPECT_NE(refused.failure_text().find("cannot be both a trigger and the output"),
              std::string::npos)
        << refused.failure_text();
    EXPECT_EQ(c.refused_field->load(), c.left);
  }

  // Different buttons, or a button beside a key or a left/right click, are fine.
  commands.reset_inputs();
  // These steps build on each other. Middle is the output while back and forward become triggers;
  // once the output is the left click, middle is free again and can be a stop key. The last one,
  // "m", is an ordinary key.
  EXPECT_TRUE(commands.set_mouse("output", "middle").ok());
  EXPECT_TRUE(commands.set_key("main", "mouse back").ok());
  EXPECT_TRUE(commands.set_key("second", "mouse forward").ok());
  EXPECT_TRUE(commands.set_mouse("output", "left").ok());
  EXPECT_TRUE(commands.set_key("turn_off_main", "mouse middle").ok());
  EXPECT_TRUE(commands.set_key("output", "m").ok());
  EXPECT_EQ(state.output_action.load(), KeyField("m"));
  // A target that stores nothing refuses nothing.
  commands.set_key("turn_off_main", "esc");
  // The stop key was changed to "esc" just above, which frees the middle button; without that this
  // output would be refused.
  commands.set_mouse("output", "middle");
  // Middle is the output now, so a real trigger target would be refused this key.
  EXPECT_TRUE(commands.set_key("nonsense", "mouse middle").ok());
  // By name, as the page calls it, the refusal is the command's failure,
  // with the text the user is shown.
  EXPECT_EQ(compact(commands.call("set_key", {"main", "mouse middle"})),
            "failed: One button cannot be both a trigger and the output: the middle mouse button "
            "is the output. Choose another key or button, or another output first.");
  // Holds the key accepted further up; the refused call did not replace or clear it.
  EXPECT_EQ(state.toggle_key.load(), KeyField("mouse back"));
}

// Switching a mode on keeps the key fields it uses; switching it off clears
// them, and leaves the other fields alone. Any JSON value is read for its truth.
TEST_F(CommandsTest, ModeTogglesClearTheKeysTheModeUses) {
  struct Case {
    const char* command;
    const char* result;
    // Pointers to members, so one table can name the fields of both modes and the loop applies
    // them to this test's state.
    Watched<bool> Clicker::*flag;
    std::vector<Shared<KeyField> Clicker::*> cleared, kept;
  };
  // turn_off_second_key is listed under both modes: it is cleared when either of the two is
  // switched off.
  const Case modes[] = {
      {"toggle_double_mode",
       "doubleMode",
       &Clicker::double_mode,
       {&Clicker::second_key, &Clicker::turn_off_second_key},
       {&Clicker::turn_off_key}},
      {"toggle_turn_off_mode",
       "differentTurnOff",
       &Clicker::different_turn_off,
       {&Clicker::turn_off_key, &Clicker::turn_off_second_key},
       {&Clicker::second_key}},
  };
  // Numbers, texts and null go by their truth: 0, "" and null are off, and "no" is on because it
  // is a text that is not empty. The false values 0 and "" follow each other, so switching off a
  // mode that is already off is covered too, and it clears the keys again.
  const std::pair<Value, bool> values[] = {
      {Value(true), true}, {Value(false), false}, {Value(1), true},        {Value(0), false},
      {Value(""), false},  {Value("no"), true},   {Value(nullptr), false},
  };
  for (const Case& mode : modes) {
    for (const auto& [enabled, on] : values) {
      SCOPED_TRACE(std::string(mode.command) + " " + compact(enabled));
      // Filled anew in every round, since a round that switches off has emptied some of them.
      state.second_key.store("b");
      state.turn_off_key.store("c");
      state.turn_off_second_key.store("d");
      // Gives the text each field was filled with above; the two must be changed together.
      const auto before = [](Shared<KeyField> Clicker::*field) {
        return KeyField(field == &Clicker::second_key     ? "b"
                        : field == &Clicker::turn_off_key ? "c"
                                                          : "d");
      };
      // The answer has one member, named after the mode, and its value is a plain bool even when a
      // number or a text was sent.
      EXPECT_EQ(commands.call(mode.command, {enabled}),
                CommandResult(json::Object{{mode.result, on}}));
      EXPECT_EQ((state.*mode.flag).load(), on);
      for (auto field : mode.cleared) {
        // Switched on, the field keeps what it held; switched off, it is empty.
        EXPECT_EQ((state.*field).load(), on ? before(field) : KeyField());
      }
      for (auto field : mode.kept) EXPECT_EQ((state.*field).load(), before(field));
    }
  }
}

// This toggle takes no value and flips the mode. Switching on also ends the separate turn-off and
// clears its two keys, while the second key is left alone through both calls.
TEST_F(CommandsTest, ToggleHoldModeTwice) {
  state.different_turn_off.store(true);
  state.turn_off_key.store("esc");
  state.turn_off_second_key.store("q");
  state.second_key.store("b");

  EXPECT_EQ(compact(commands.toggle_hold_mode()), R"({"holdMode":true})");
  EXPECT_FALSE(state.different_turn_off.load());
  EXPECT_EQ(state.turn_off_key.load(), KeyField());
  EXPECT_EQ(state.turn_off_second_key.load(), KeyField());

  // Put back by hand, because the first toggle cleared it and the second must be seen to keep it.
  state.turn_off_key.store("esc");
  EXPECT_EQ(compact(commands.toggle_hold_mode()), R"({"holdMode":false})");
  // Switching hold mode off leaves the turn-off keys as they are.
  EXPECT_EQ(state.turn_off_key.load(), KeyField("esc"));
  EXPECT_EQ(state.second_key.load(), KeyField("b"));
}

TEST_F(CommandsTest, ResetsDuringOutputStopItAndKeepTheTiming) {
  // Both resets run through the same steps; whole tells which fields are expected to be cleared
  // and which kept.
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "reset_inputs" : "reset_output");
    state.toggle_key.store("f6");
    state.second_key.store("g");
    state.double_mode.store(true);
    state.hold_mode.store(true);
    state.output_action.store("left_click");
    // An interval of 250 seconds of fake time, so no second click can fall due before the test
    // moves the clock.
    commands.set_timing("250", "seconds");
    // The records of the first pass and of its activation would otherwise upset the counts of the
    // second.
    window.clear_records();
    input.clear_records();

    state.set_activation(true);
    ASSERT_TRUE(input.wait_for_outputs(1));  // the first click goes out at once
    // Waits until the worker is asleep in its interval. A reset before that would meet the worker
    // at an unknown point, and the result would depend on thread timing.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(compact(whole ? commands.reset_inputs() : commands.reset_output()), R"({"ok":true})");

    EXPECT_FALSE(state.activated.load());
    // One script from switching on and one from the reset. The assert stops the test before the
    // index below could run past the end.
    ASSERT_EQ(window.scripts().size(), 2u);
    EXPECT_EQ(window.scripts()[1], kActivatedFalse);
    EXPECT_EQ(state.output_action.load(), KeyField());
    // reset_output leaves the triggers and modes alone; reset_inputs clears them together with the
    // output.
    EXPECT_EQ(state.toggle_key.load(), whole ? KeyField() : KeyField("f6"));
    EXPECT_EQ(state.second_key.load(), whole ? KeyField() : KeyField("g"));
    EXPECT_EQ(state.double_mode.load(), !whole);
    EXPECT_EQ(state.hold_mode.load(), !whole);
    // Neither reset touches the timing.
    EXPECT_EQ(state.timing_value.load().value, 250.0);
    EXPECT_EQ(state.timing_unit.load(), "seconds");

    // The retired worker wakes up and sends nothing more.
    clock.advance(std::chrono::duration<double>(300));
    // The clock moved 300 seconds, past the 250 of the interval, so a worker still active would
    // have clicked. Waiting for its end before counting makes sure a late click is not missed.
    EXPECT_TRUE(state.wait_threads_ended(10s));
    EXPECT_EQ(input.output_count(), 1u);
  }
}

TEST_F(CommandsTest, ResetsWhileIdleTellThePageNothing) {
  commands.reset_inputs();
  commands.reset_output();
  // The page is told about a change of activation, and there was none.
  EXPECT_EQ(window.script_count(), 0u);
}

TEST_F(CommandsTest, ResetInputsClearsTheModes) {
  state.different_turn_off.store(true);
  state.turn_off_key.store("esc");
  state.turn_off_second_key.store("x");
  EXPECT_EQ(compact(commands.reset_inputs()), R"({"ok":true})");
  // The same text as for a fresh configuration: after the reset nothing is left of the separate
  // turn-off or its keys.
  EXPECT_EQ(
      compact(commands.get_config()),
      R"({"toggleKey":{"key":null,"display":null},"secondKey":{"key":null,"display":null},)"
      R"("doubleMode":false,"differentTurnOff":false,)"
      R"("turnOffKey":{"key":null,"display":null},"turnOffSecondKey":{"key":null,"display":null},)"
      R"("holdMode":false,"outputAction":null,"outputDisplay":null,)"
      R"("timingValue":100.0,"timingUnit":"milliseconds"})");
}

TEST_F(CommandsTest, ConfigAfterChanges) {
  commands.set_key("main", "F6");
  commands.toggle_double_mode(true);
  commands.set_key("second", "Control");
  commands.toggle_turn_off_mode(true);
  commands.set_key("turn_off_main", "Escape");
  commands.set_mouse("output", "middle");
  commands.set_timing(" 1.5 ", "minutes");
  // Each name is stored in its normal form, "Control" as "ctrl" and "Escape" as "esc". The second
  // stop key stays null although both modes that use it are on: a mode does not fill in a key.
  EXPECT_EQ(
      compact(commands.get_config()),
      R"({"toggleKey":{"key":"f6","display":"F6"},"secondKey":{"key":"ctrl","display":"CTRL"},)"
      R"("doubleMode":true,"differentTurnOff":true,)"
      R"("turnOffKey":{"key":"esc","display":"ESC"},"turnOffSecondKey":{"key":null,"display":null},)"
      R"("holdMode":false,"outputAction":"middle_click","outputDisplay":"MIDDLE CLICK",)"
      R"("timingValue":1.5,"timingUnit":"minutes"})");
  // The interval is in seconds whatever the unit: 1.5 minutes are 90.
  EXPECT_EQ(state.get_interval(), 90.0);
}

TEST_F(CommandsTest, WholeTimingFromTheFileIsReportedAsWritten) {
  // A timing has its number and, if it was written as a whole number, the text of it. With the
  // text "250" the configuration shows 250; with no text it shows the number as a decimal, as in
  // 100.0.
  state.timing_value.store(TimingValue{250.0, "250"});
  EXPECT_EQ(compact(config("timingValue")), "250");
  // Besides the number, the reset drops the whole-number text and puts the unit back.
  EXPECT_EQ(compact(commands.reset_timings()), R"({"ok":true})");
  EXPECT_EQ(compact(config("timingValue")), "100.0");
  EXPECT_EQ(state.timing_unit.load(), "milliseconds");
}

TEST_F(CommandsTest, SetTimingReadsNumbers) {
  struct Case {
    Value value;
    double expected;
  };
  // Whatever cannot be read as a finite number becomes 100. An underscore counts only between two
  // digits, so "1_2e1_0" is 12e10 while "1_" and "1._5" give 100. The long integer near the end, a
  // 1 with 400 zeros, is too large for a double and also gives 100.
  const Case cases[] = {
      // Texts that are numbers.
      {"250", 250},
      {" 1.5 ", 1.5},
      {"2e3", 2000},
      {"1_000", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"-5", -5},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"1_000.000_5", 1000.0005},
      {"1E-2", 0.01},
      {"1e+2", 100},
      {"1_2e1_0", 12e10},
      {"\t3\n", 3},
      {"\u00a012\u3000", 12},
      {"\u2028-0.25\u0085", -0.25},
      {"1e-999", 0},  // too small for a double: zero
      // Texts that are not (or not finite).
      {"", 100},
      {"   ", 100},
      {"abc", 100},
      {"12abc", 100},
      {"0x10", 100},
      {"1__0", 100},
      {"_1", 100},
      {"1_", 100},
      {"1._5", 100},
      {"1_.5", 100},
      {".", 100},
      {"e5", 100},
      {"1e", 100},
      {"1e_5", 100},
      {"1 2", 100},
      {"1,5", 100},
      {"--1", 100},
      {"+-1", 100},
      {"1.2.3", 100},
      {"\u0661\u0662", 100},  // Arabic-Indic digits
      {"\u200b5", 100},       // zero-width space is not white space
      {"inf", 100},
      {"-Infinity", 100},
      {"iNfInItY", 100},
      {"NaN", 100},
      {"+nan", 100},
      {"infinit", 100},
      {"1e999", 100},
      {"-1e999", 100},
      // JSON values other than text.
      {Value(5), 5},
      {Value(-3), -3},
      {Value(2.5), 2.5},
      {Value(true), 1},
      {Value(false), 0},
      {Value(json::Integer{"1" + std::string(400, '0')}), 100},
      {Value(nullptr), 100},
      {parse("[1]"), 100},
      {parse("{\"a\":1}"), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(compact(c.value));
    // 42 is no expected result, so a call that stores nothing shows up, and its text "42" must be
    // gone afterwards.
    state.timing_value.store(TimingValue{42.0, "42"});
    // The answer is ok even when the value could not be read; the page learns of the 100 only from
    // the configuration.
    EXPECT_EQ(compact(commands.set_timing(c.value, "seconds")), R"({"ok":true})");
    const TimingValue stored = state.timing_value.load();
    EXPECT_DOUBLE_EQ(stored.value, c.expected);
    // The text is dropped even for the whole number 5, so the configuration then shows it as a
    // decimal.
    EXPECT_EQ(stored.integer_text, "");
  }
}

TEST_F(CommandsTest, SetTimingUnits) {
  const std::pair<Value, const char*> cases[] = {
      {"seconds", "seconds"}, {"weeks", "seconds"},   {"hold", "hold"},
      {"Hours", "hold"},      {Value(1), "hold"},     {"hours", "hours"},
      {"", "hours"},          {"minutes", "minutes"}, {"milliseconds", "milliseconds"},
  };
  // The cases depend on their order: a unit that is not known leaves the one before it. "weeks"
  // keeps "seconds", and "Hours", with its capital, keeps "hold".
  for (const auto& [unit, expected] : cases) {
    SCOPED_TRACE(compact(unit));
    commands.set_timing(5, unit);
    EXPECT_EQ(state.timing_unit.load(), expected);
    // The value is stored even when the unit beside it is not taken.
    EXPECT_EQ(state.timing_value.load().value, 5.0);
  }
  // The other way round: a value that cannot be read becomes 100, and the unit is still taken.
  commands.set_timing("abc", "seconds");
  EXPECT_EQ(state.timing_value.load().value, 100.0);
  EXPECT_EQ(state.timing_unit.load(), "seconds");
  commands.set_timing("1e999", "hours");
  EXPECT_EQ(state.timing_value.load().value, 100.0);
  EXPECT_EQ(state.timing_unit.load(), "hours");
}

TEST_F(CommandsTest, SaveSettingsWritesTheFile) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("vz-commands-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  const auto path = dir / "config.json";
  CommandServices services;
  services.config_path = path;
  // A second Commands on the same state, with a file to write to; the fixture's own has none.
  Commands saving(state, services);
  saving.set_key("main", "F6");
  EXPECT_EQ(compact(saving.save_settings()), R"({"ok":true})");
  // Declared outside the block so the text outlives the file it is read from.
  std::stringstream text;
  {
    // Closed before the folder is removed: an open file keeps it in place on some systems.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open());
    text << file.rdbuf();
  }
  std::filesystem::remove_all(dir);
  const auto saved = json::parse(text.str(), json::ParseOptions{.allow_nonfinite = true});
  // Asserts, because the lines below go through the pointer and would crash on an empty result.
  ASSERT_TRUE(saved.has_value());
  ASSERT_NE(saved->find("toggle_key"), nullptr);
  EXPECT_EQ(*saved->find("toggle_key"), Value("f6"));

  // Without a known file the save is refused, not pretended.
  const Value refused = commands.save_settings().value();
  // A missing "ok" is compared as null, which fails the check instead of following a null pointer.
  EXPECT_EQ(refused.find("ok") ? *refused.find("ok") : Value(), Value(false));
  ASSERT_NE(refused.find("error"), nullptr);
  EXPECT_TRUE(refused.find("error")->is_string());
}

// ---------------------------------------------------------------------------
// Options

TEST_F(CommandsTest, OptionsStartAtValuesThatChangeNothing) {
  // Whole-number options are written without a decimal point and the others with one, so 0 and 0.0
  // differ in this text.
  EXPECT_EQ(compact(commands.get_options()),
            R"({"stop_after_outputs":0,"stop_after_seconds":0.0,"start_delay_seconds":0.0,)"
            R"("corner_stop":false,"interval_jitter_ms":0.0,"press_ms":0.0,"press_jitter_ms":0.0,)"
            R"("clicks_per_output":1,"positions":[],"return_pointer":true,"keep_hotkeys":false})");
}

TEST_F(CommandsTest, SetOptionStoresAnAcceptedValueAndRefusesTheRestWithNothingStored) {
  struct Case {
    const char* name;
    const char* value;   // JSON
    const char* answer;  // compact JSON
  };
  // Unlike set_timing, nothing is converted: the text "500" and true are refused as numbers, and 1
  // is refused as a bool. The number itself counts, not its spelling, so 5e2 is 500. Both ends of
  // a range belong to it: 60 is taken and 60.5 is not. 9007199254740991 is 2^53 - 1, the last
  // whole number a double can tell from its next neighbour.
  const Case cases[] = {
      {"stop_after_outputs", "500", R"({"ok":true,"value":500})"},
      {"stop_after_outputs", "0", R"({"ok":true,"value":0})"},
      {"stop_after_outputs", "5e2", R"({"ok":true,"value":500})"},
      {"stop_after_outputs", "9007199254740991", R"({"ok":true,"value":9007199254740991})"},
      {"stop_after_outputs", "9007199254740992",
       R"({"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"})"},
      {"stop_after_outputs", "-1",
       R"({"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"})"},
      {"stop_after_outputs", "2.5",
       R"({"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"})"},
      {"stop_after_outputs", "\"500\"",
       R"({"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"})"},
      {"stop_after_outputs", "true",
       R"({"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"})"},
      {"stop_after_seconds", "2.5", R"({"ok":true,"value":2.5})"},
      {"stop_after_seconds", "30", R"({"ok":true,"value":30.0})"},
      {"stop_after_seconds", "604800", R"({"ok":true,"value":604800.0})"},
      {"stop_after_seconds", "-0.001",
       R"({"error":"stop_after_seconds takes a number from 0 to 604800"})"},
      {"stop_after_seconds", "604800.001",
       R"({"error":"stop_after_seconds takes a number from 0 to 604800"})"},
      {"stop_after_seconds", "1e999",
       R"({"error":"stop_after_seconds takes a number from 0 to 604800"})"},
      {"stop_after_seconds", "null",
       R"({"error":"stop_after_seconds takes a number from 0 to 604800"})"},
      {"start_delay_seconds", "60", R"({"ok":true,"value":60.0})"},
      {"start_delay_seconds", "0.25", R"({"ok":true,"value":0.25})"},
      {"start_delay_seconds", "60.5",
       R"({"error":"start_delay_seconds takes a number from 0 to 60"})"},
      {"start_delay_seconds", "[]",
       R"({"error":"start_delay_seconds takes a number from 0 to 60"})"},
      {"corner_stop", "true", R"({"ok":true,"value":true})"},
      {"corner_stop", "1", R"({"error":"corner_stop takes true or false"})"},
      {"corner_stop", "\"true\"", R"({"error":"corner_stop takes true or false"})"},
      {"volume", "11", R"({"error":"unknown option: volume"})"},
      {"timing_unit", "\"seconds\"", R"({"error":"unknown option: timing_unit"})"},
      {"Corner_Stop", "true", R"({"error":"unknown option: Corner_Stop"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    commands.set_option("stop_after_outputs", 7);  // a known value, to see that a refusal keeps it
    commands.set_option("corner_stop", false);
    const Value before = commands.get_options().value();
    // Sent by name, as the page does. A refusal is a normal value with an "error" member, so
    // value() holds either way.
    const Value answer = commands.call("set_option", {c.name, parse(c.value)}).value();
    EXPECT_EQ(compact(answer), c.answer);
    if (answer.find("error") != nullptr) {
      // All options are compared, not only the named one, so a refusal that changed another option
      // would show as well.
      EXPECT_EQ(commands.get_options(), before);
    } else {
      // What was answered is what is stored: 30 comes back as 30.0 from both.
      EXPECT_EQ(*commands.get_options().value().find(c.name), *answer.find("value"));
    }
  }
  // A name that is not text has its own answer, since there is no name to put into "unknown
  // option".
  EXPECT_EQ(compact(commands.set_option(Value(5), true)),
            R"({"error":"the option's name must be text"})");
  // The options reach the clicker's own fields.
  commands.set_option("stop_after_seconds", 1.5);
  EXPECT_EQ(state.stop_after_seconds.load(), 1.5);
}

TEST_F(CommandsTest, TheCounterReportsTheLatestActivation) {
  // Before any start the counts are zero. What is left is null when no limit is set, which differs
  // from a limit that has run down to 0.
  EXPECT_EQ(
      compact(commands.get_counter()),
      R"({"on":false,"outputs":0,"clicks":0,"secondsOn":0.0,"delayLeft":0.0,"outputsLeft":null,)"
      R"("secondsLeft":null})");
  commands.set_option("stop_after_outputs", 3);
  commands.set_mouse("output", "left");
  // With an hour between outputs, the 1.5 seconds below cannot bring a second one.
  commands.set_timing(1, "hours");
  state.set_activation(true);
  ASSERT_TRUE(input.wait_for_outputs(1));
  // The worker must be asleep before the clock moves, so that the first output is done and the
  // numbers below are settled.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(platform::Clock::Duration(1.5));
  // One output of the three allowed was sent, so two are left. No time limit is set, hence
  // secondsLeft is null.
  EXPECT_EQ(compact(commands.call("get_counter", {})),
            R"({"on":true,"outputs":1,"clicks":1,"secondsOn":1.5,"delayLeft":0.0,"outputsLeft":2,)"
            R"("secondsLeft":null})");
  // Switched off by hand ahead of the limit, so outputsLeft stays at 2.
  state.set_activation(false);
  // Once off: what it sent and how long it ran, kept until the next start.
  EXPECT_EQ(compact(commands.get_counter()),
            R"({"on":false,"outputs":1,"clicks":1,"secondsOn":1.5,"delayLeft":0.0,"outputsLeft":2,)"
            R"("secondsLeft":null})");
}

TEST_F(CommandsTest, SettingsProblemsNameWhatTheLoadDidNotTake) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("vz-commands-problems-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // Clears what an earlier run may have left, which could otherwise pass for the files checked
  // below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto config = dir / "config.json";
  {
    // Two settings that cannot be used and one that can. The unnamed stream closes at the end of
    // the statement, so the text is on disk before the load.
    std::ofstream(config) << R"({"toggle_key": 5, "timing_unit": "days", "hold_mode": true})";
    // Cut off in the middle, so the file as a whole does not parse.
    std::ofstream(dir / "options.json") << R"({"corner_stop": tru)";
  }
  // Given only the path of config.json, the load also reads options.json beside it.
  load_all_settings(state, config);
  CommandServices services;
  services.config_path = config;
  Commands loaded(state, services);
  const Value problems = loaded.call("get_settings_problems", {}).value();
  ASSERT_TRUE(problems.is_array());
  ASSERT_EQ(problems.as_array().size(), 2u);
  EXPECT_EQ(compact(*problems.as_array()[0].find("file")), R"("config.json")");
  // Only the settings that were not taken are named; hold_mode is missing because it was good.
  EXPECT_EQ(compact(*problems.as_array()[0].find("settings")), R"(["toggle_key","timing_unit"])");
  EXPECT_EQ(compact(*problems.as_array()[1].find("file")), R"("options.json")");
  // The list is empty because no single setting can be blamed when the whole file does not parse.
  EXPECT_EQ(compact(*problems.as_array()[1].find("settings")), "[]");
  for (const Value& problem : problems.as_array()) {
    EXPECT_FALSE(problem.find("reason")->as_string().empty());
  }
  // One bad setting does not spoil the file: the good one beside it was loaded.
  EXPECT_TRUE(state.hold_mode.load());

  // Saved: both files are kept aside, and nothing is left to report.
  EXPECT_EQ(compact(loaded.save_settings()), R"({"ok":true})");
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json.broken"));
  EXPECT_TRUE(std::filesystem::exists(dir / "options.json.broken"));
  EXPECT_EQ(compact(loaded.get_settings_problems()), "[]");
  EXPECT_EQ(compact(commands.get_settings_problems()), "[]");  // no settings file known
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Dispatch by name

const std::set<std::string> kAllCommands = {
    "set_key",
    "set_mouse",
    "toggle_double_mode",
    "toggle_turn_off_mode",
    "toggle_hold_mode",
    "reset_inputs",
    "reset_output",
    "set_timing",
    "reset_timings",
    "get_config",
    "save_settings",
    "get_options",
    "get_input_path",
    "set_option",
    "get_settings_problems",
    "get_pointer_position",
    "get_counter",
    "list_profiles",
    "save_profile",
    "use_profile",
    "rename_profile",
    "delete_profile",
    "set_profile_armed",
    "start_resize",
    "do_resize",
    "end_resize",
    "minimize_window",
    "close_window",
    "toggle_maximize",
    "get_window_chrome",
    "set_theme",
    "get_app_settings",
    "set_launch_at_startup",
    "check_for_update",
    "open_update_page",
    "pause_hotkeys",
    "set_unsaved_changes",
};

TEST_F(CommandsTest, EveryCommandIsReachableByName) {
  const auto names = commands.command_names();
  // Compared as sets, so a missing command and an extra one both show; a new command must be added
  // to the list above.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kAllCommands);
  // The set hides a name given twice, and the count reveals it.
  EXPECT_EQ(names.size(), kAllCommands.size());
  // No command takes five arguments: each refuses them by its own name.
  const json::Array five(5, Value(1));
  // The numbers of arguments are refused by name, so every entry is tried without one of them
  // having to succeed.
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    try {
      commands.call(name, five);
      ADD_FAILURE() << "five arguments accepted";
    } catch (const std::invalid_argument& e) {
      // Looks for the command's own name before "takes", which catches an entry that reports under
      // another name.
      EXPECT_NE(std::string(e.what()).find(name + " takes"), std::string::npos) << e.what();
    }
  }
}

TEST_F(CommandsTest, TheInputPathComesFromTheServicesOrIsNull) {
  EXPECT_TRUE(commands.get_input_path().value().is_null()) << "a host that does not know says null";
  CommandServices services;
  // The path comes from a function that the host supplies, and its object reaches the page
  // unchanged.
  services.input_path = [] { return json::Object{{"path", "Output: X11."}, {"hint", ""}}; };
  Commands told(state, services);
  EXPECT_EQ(compact(told.call("get_input_path", {})), R"({"path":"Output: X11.","hint":""})");
}

TEST_F(CommandsTest, CallRunsTheCommand) {
  EXPECT_EQ(compact(commands.call("set_key", {"main", "F6"})), R"({"key":"f6","display":"F6"})");
  EXPECT_EQ(state.toggle_key.load(), KeyField("f6"));
  EXPECT_EQ(compact(commands.call("toggle_hold_mode", {})), R"({"holdMode":true})");
  EXPECT_EQ(compact(commands.call("set_timing", {"3", "hours"})), R"({"ok":true})");
  // 3 hours in seconds, 10800: both arguments went through in the right order.
  EXPECT_EQ(state.get_interval(), 3 * 3600.0);
  // The same result by name and by direct call.
  EXPECT_EQ(commands.call("get_config", {}), commands.get_config());
  // An argument of the wrong kind is the command's own matter and gives null; only a wrong name or
  // a wrong number of arguments throws.
  EXPECT_TRUE(commands.call("set_mouse", {"output", Value(3)}).value().is_null());
}

TEST_F(CommandsTest, CallRefusesWrongCalls) {
  struct Case {
    const char* method;
    json::Array params;
    const char* message;
  };
  // Names must match exactly, capitals included. command_names and call are methods of Commands
  // but not commands, so the page cannot reach them. set_theme may be called without its second
  // argument, which is why its message gives a range.
  const Case cases[] = {
      {"no_such_command", {}, "unknown command: no_such_command"},
      {"", {}, "unknown command: "},
      {"Set_Key", {"main", "a"}, "unknown command: Set_Key"},
      {"command_names", {}, "unknown command: command_names"},
      {"call", {}, "unknown command: call"},
      {"set_key", {"main"}, "set_key takes 2 arguments, got 1"},
      {"set_key", {"main", "a", "b"}, "set_key takes 2 arguments, got 3"},
      {"toggle_double_mode", {}, "toggle_double_mode takes 1 argument, got 0"},
      {"get_config", {Value(1)}, "get_config takes 0 arguments, got 1"},
      {"set_theme", {}, "set_theme takes 1 to 2 arguments, got 0"},
      {"set_theme", {"dark", true, 1}, "set_theme takes 1 to 2 arguments, got 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    try {
      // A wrong call throws std::invalid_argument, unlike a key the command itself refuses, which
      // comes back as a failed result.
      commands.call(c.method, c.params);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A refused call changes nothing.
  EXPECT_EQ(state.toggle_key.load(), KeyField());
}

}  // namespace
}  // namespace vz
