// The options of how each output is sent, through set_option and
// get_options: accepted values reach the clicker, refused ones name what is
// wrong and store nothing, a point on no monitor is refused with the
// monitors there are, and the page reads where the pointer is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "settings/config.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using json::Value;
using platform::ScreenPoint;

// A result as the page reads it; a failure as "failed: " and its text.
std::string compact(const CommandResult& result) {
  // A failure's text is prefixed so that it cannot equal the JSON a test expects. Plain values
  // such as answer are passed here too; they convert to a successful CommandResult and are written
  // as they are.
  return result.ok() ? json::write_compact(result.value()) : "failed: " + result.failure_text();
}

// Throws on text that does not parse, so a typing slip in a test's own JSON ends that test with
// the text shown, instead of being taken for a refusal by the command.
Value parse(const std::string& text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("test JSON does not parse: " + text);
  return *value;
}

// GoogleTest builds a new fixture for each test, so options set in one test do not carry over to
// the next. Within one test they do persist.
class OutputStyleCommandsTest : public ::testing::Test {
 protected:
  OutputStyleCommandsTest() {
    // The primary, and one left of it.
    input.set_monitors({{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}});
  }
  // This body runs before the members are destroyed, so the wait gives threads that still use
  // state, input or clock the time to end first. The clicker is told to stop before the clock lets
  // its sleepers go, and the wait fails the test if threads remain after 10 seconds.
  ~OutputStyleCommandsTest() override {
    state.stop();
    clock.release_all();
    EXPECT_TRUE(state.wait_threads_ended(10s));
  }

  // The order of these members matters: input takes the clock's address, state takes both, and
  // commands takes state. They are built from top to bottom and destroyed in reverse.
  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  Clicker state{input, clock};
  Commands commands{state, CommandServices{}};
};

TEST_F(OutputStyleCommandsTest, EachOptionTakesItsValuesAndRefusesTheRest) {
  // In a raw string the backslashes stay in the text. They are wanted here: this message is
  // compared as part of compact JSON, where quotes inside a string are escaped.
  const std::string points_words =
      R"(positions takes a list of at most 100 points, each {\"x\": whole number, \"y\": )"
      R"(whole number} from -1000000 to 1000000)";
  struct Case {
    const char* name;
    // Parsed before it is sent, so 40 arrives as a number and "40" in quotes as a string, which
    // press_ms refuses.
    const char* value;   // JSON
    const char* answer;  // compact JSON; empty: the error about points
  };
  // The limits themselves are taken and the first step beyond is refused: 3600000 passes,
  // 3600000.5 does not. Whole means whole in value, not in spelling, so 1e2 is accepted as 100.
  // Millisecond options answer as doubles (25 becomes 25.0), clicks_per_output as an integer.
  const Case cases[] = {
      {"interval_jitter_ms", "25", R"({"ok":true,"value":25.0})"},
      {"interval_jitter_ms", "0.5", R"({"ok":true,"value":0.5})"},
      {"interval_jitter_ms", "-1",
       R"({"error":"interval_jitter_ms takes a number from 0 to 3600000"})"},
      {"interval_jitter_ms", "3600000", R"({"ok":true,"value":3600000.0})"},
      {"interval_jitter_ms", "3600000.5",
       R"({"error":"interval_jitter_ms takes a number from 0 to 3600000"})"},
      {"press_ms", "40", R"({"ok":true,"value":40.0})"},
      {"press_ms", "10000", R"({"ok":true,"value":10000.0})"},
      {"press_ms", "\"40\"", R"({"error":"press_ms takes a number from 0 to 10000"})"},
      {"press_ms", "20000", R"({"error":"press_ms takes a number from 0 to 10000"})"},
      {"press_ms", "1e308", R"({"error":"press_ms takes a number from 0 to 10000"})"},
      {"press_jitter_ms", "10", R"({"ok":true,"value":10.0})"},
      {"press_jitter_ms", "10001", R"({"error":"press_jitter_ms takes a number from 0 to 10000"})"},
      {"press_jitter_ms", "1e999", R"({"error":"press_jitter_ms takes a number from 0 to 10000"})"},
      {"clicks_per_output", "2", R"({"ok":true,"value":2})"},
      {"clicks_per_output", "3", R"({"ok":true,"value":3})"},
      {"clicks_per_output", "0",
       R"({"error":"clicks_per_output takes a whole number from 1 to 3"})"},
      {"clicks_per_output", "4",
       R"({"error":"clicks_per_output takes a whole number from 1 to 3"})"},
      {"clicks_per_output", "1.5",
       R"({"error":"clicks_per_output takes a whole number from 1 to 3"})"},
      {"return_pointer", "false", R"({"ok":true,"value":false})"},
      {"return_pointer", "0", R"({"error":"return_pointer takes true or false"})"},
      {"positions", "[]", R"({"ok":true,"value":[]})"},
      {"positions", R"([{"x": 10, "y": 20}, {"y": 5, "x": -1280}])",
       R"({"ok":true,"value":[{"x":10,"y":20},{"x":-1280,"y":5}]})"},
      {"positions", R"([{"x": 1e2, "y": 0}])", R"({"ok":true,"value":[{"x":100,"y":0}]})"},
      // A point on no monitor names the point and the monitors there are.
      {"positions", R"([{"x": 10, "y": 20}, {"x": -5, "y": 1050}])",
       R"({"error":"Point 2 (-5, 1050) is on no monitor. The monitors cover (0, 0) to (1919, 1079), (-1280, 0) to (-1, 1023)."})"},
      {"positions", R"([{"x": 1920, "y": 0}])",
       R"({"error":"Point 1 (1920, 0) is on no monitor. The monitors cover (0, 0) to (1919, 1079), (-1280, 0) to (-1, 1023)."})"},
      // Anything but a list of whole-number points.
      {"positions", R"({"x": 1, "y": 2})", ""},
      {"positions", R"([{"x": 1.5, "y": 2}])", ""},
      {"positions", R"([{"x": 1, "y": "2"}])", ""},
      {"positions", R"([{"x": 1}])", ""},
      {"positions", R"([{"x": 1, "y": 2, "z": 3}])", ""},
      {"positions", R"([{"x": 1, "x": 2}])", ""},
      {"positions", R"([[1, 2]])", ""},
      {"positions", R"([{"x": 1e7, "y": 2}])", ""},
      {"positions", "null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    commands.set_option("positions",
                        parse(R"([{"x": 1, "y": 1}])"));  // known values, kept by a refusal
    commands.set_option("clicks_per_output", 1);
    // Taken after the two options above are set again. The other options keep what earlier cases
    // stored: when "40" in quotes is refused, press_ms must still be the 10000 accepted just
    // before.
    const Value before = commands.get_options().value();
    // A refused value is still a successful call whose result holds an "error" member, which is
    // why value() can be read here in both cases.
    const Value answer = commands.call("set_option", {c.name, parse(c.value)}).value();
    const std::string expected =
        *c.answer ? std::string(c.answer) : R"({"error":")" + points_words + R"("})";
    EXPECT_EQ(compact(answer), expected);
    if (answer.find("error") != nullptr) {
      // Compares all the options, so a refusal that changed some other option would fail as well.
      EXPECT_EQ(commands.get_options(), before);
    } else {
      EXPECT_EQ(*commands.get_options().value().find(c.name), *answer.find("value"));
    }
  }
  // 100 points are taken, 101 are not.
  json::Array many(100, parse(R"({"x": 3, "y": 4})"));
  // The list holds the same point 100 times, so this also shows that repeated points are accepted
  // and not merged into one.
  EXPECT_EQ(commands.set_option("positions", many).value().find("ok")->as_bool(), true);
  many.push_back(parse(R"({"x": 3, "y": 4})"));
  EXPECT_NE(commands.set_option("positions", many).value().find("error"), nullptr);
}

// Reads the clicker's own fields instead of get_options, so a value that was merely echoed back to
// the page would not pass. The first point has a negative x and lies on the left monitor, as it
// must to be accepted.
TEST_F(OutputStyleCommandsTest, TheOptionsReachTheClicker) {
  commands.set_option("interval_jitter_ms", 12.5);
  commands.set_option("press_ms", 40);
  commands.set_option("press_jitter_ms", 8);
  commands.set_option("clicks_per_output", 3);
  commands.set_option("positions", parse(R"([{"x": -100, "y": 7}, {"x": 5, "y": 6}])"));
  commands.set_option("return_pointer", false);
  EXPECT_EQ(state.interval_jitter_ms.load(), 12.5);
  EXPECT_EQ(state.press_ms.load(), 40.0);
  EXPECT_EQ(state.press_jitter_ms.load(), 8.0);
  EXPECT_EQ(state.clicks_per_output.load(), 3u);
  EXPECT_EQ(state.positions.load(), (std::vector<ScreenPoint>{{-100, 7}, {5, 6}}));
  EXPECT_FALSE(state.return_pointer.load());
}

TEST_F(OutputStyleCommandsTest, WhereThePointerCannotBePlacedNoPointIsRefused) {
  // With no way to place the pointer, the monitor check does not apply: 99999 is beyond both
  // monitors but within the limit of 1000000.
  input.set_can_place_pointer(false);
  EXPECT_EQ(compact(commands.set_option("positions", parse(R"([{"x": 99999, "y": 1}])"))),
            R"({"ok":true,"value":[{"x":99999,"y":1}]})");
  EXPECT_EQ(compact(commands.call("get_pointer_position", {})), R"({"available":false})");
}

TEST_F(OutputStyleCommandsTest, ThePointerPositionIsReadForANewPoint) {
  input.set_pointer({-640, 512});
  EXPECT_EQ(compact(commands.call("get_pointer_position", {})),
            R"({"available":true,"x":-640,"y":512})");
  // A failed read still answers available true, with an error in place of x and y. That keeps it
  // apart from a platform without pointer placement, which answers available false.
  input.fail_pointer();
  EXPECT_EQ(compact(commands.get_pointer_position()),
            R"({"available":true,"error":"The pointer's place could not be read. Try again."})");
}

TEST_F(OutputStyleCommandsTest, TheFileKeepsThePointsEvenForAMonitorThatIsGone) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vz-output-style-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // The folder's name comes from the fixture's address, which another run may get again, so
  // anything left under that name is cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto config = dir / "config.json";
  // The stream is a temporary, closed at the end of this statement, so the text is fully written
  // before the settings are loaded. Loading is given the path of config.json and finds
  // options.json beside it.
  std::ofstream(dir / "options.json")
      << R"({"positions": [{"x": -3000, "y": 5}, {"x": 10, "y": 10}], "clicks_per_output": 2,)"
      << R"( "press_ms": 30, "return_pointer": false})";
  load_all_settings(state, config);
  // The point at x -3000 is left of both monitors. set_option would refuse it, but loading keeps
  // it.
  EXPECT_EQ(state.positions.load(), (std::vector<ScreenPoint>{{-3000, 5}, {10, 10}}));
  EXPECT_EQ(state.clicks_per_output.load(), 2u);
  EXPECT_EQ(state.press_ms.load(), 30.0);
  EXPECT_FALSE(state.return_pointer.load());
  // Written back as read, in the file's order and format.
  EXPECT_EQ(compact(save_all_settings(state, config)), R"({"ok":true})");
  std::string text;
  {
    // Closed before the folder goes: Windows removes no file that is open.
    std::ifstream written(dir / "options.json");
    text.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
  }
  const std::optional<Value> reread = json::parse(text);
  ASSERT_TRUE(reread.has_value()) << text;
  EXPECT_EQ(compact(*reread->find("positions")), R"([{"x":-3000,"y":5},{"x":10,"y":10}])");
  // A file with a bad list loses only that member.
  std::ofstream(dir / "options.json") << R"({"positions": [{"x": "a"}], "press_ms": 12})";
  // A second clicker, because state still holds two points and a press_ms of 30 from the first
  // load, which would hide what this file does.
  Clicker fresh(input, clock);
  load_all_settings(fresh, config);
  EXPECT_TRUE(fresh.positions.load().empty());
  EXPECT_EQ(fresh.press_ms.load(), 12.0);
  // The fixture's destructor stops state but knows nothing of this clicker.
  fresh.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vz
