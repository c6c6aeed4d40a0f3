// The profile commands: the answers a user gets (by name through the
// dispatch, as the page and the console call them), that a refusal stores
// nothing, and what use_profile does to the clicker and the settings files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "settings/config.h"
#include "settings/fields.h"
#include "settings/profiles.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Value;

// A file that is missing or cannot be opened reads as an empty string, with no error; the step
// table below relies on this before profiles.json first exists. Binary mode keeps line endings as
// stored, so two reads can be compared byte for byte.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Throws when the text does not parse, so that a damaged file fails the test with its text shown
// instead of reading an empty result. Non-finite numbers are allowed, so a settings file that
// holds one still parses.
Value parse(const std::string& text) {
  json::ParseOptions options;
  options.allow_nonfinite = true;
  auto value = json::parse(text, options);
  if (!value) throw std::runtime_error("does not parse: " + text);
  return *value;
}

class ProfileCommandsTest : public ::testing::Test {
 protected:
  ProfileCommandsTest() {
    // The test's name keeps tests apart and the object's address keeps apart two fixtures alive at
    // once in one process.
    dir_ = fs::temp_directory_path() /
           ("vz-profile-commands-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // A folder left under the same name by an earlier run would bring its own profiles.json, and
    // the first list would then not be empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ProfileCommandsTest() override {
    // The body runs before the members are destroyed, and the clicker was built on input_ and
    // clock_. So the clicker is stopped, the clock lets go of its sleepers, and the threads must
    // have ended before those members go away.
    clicker_.stop();
    clock_.release_all();
    EXPECT_TRUE(clicker_.wait_threads_ended(10s));
    // With an error code remove_all does not throw on a file system error; an exception that left
    // a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path config() const { return dir_ / "config.json"; }

  // The commands over the settings in the test's folder, counting the times
  // they tell the page to read the settings again.
  std::unique_ptr<Commands> commands() {
    // Only the settings path and the callback are set. The profiles live beside the settings file:
    // the tests read them from profiles.json in the same folder. Each call builds a new Commands
    // over the same clicker, so a second one can stand for a new run.
    CommandServices services;
    services.config_path = config();
    services.settings_replaced = [this] { ++replaced_; };
    return std::make_unique<Commands>(clicker_, std::move(services));
  }

  // The answer as the console prints it; a failure as "failed: " and its text.
  static std::string call(Commands& commands, const std::string& line) {
    // The line is a JSON array whose first item is the command and whose other items are its
    // parameters: ["rename_profile","FARMING","Fast left"] calls rename_profile with two. It must
    // hold at least the command, since the parameters start one past the first item.
    const Value items = parse(line);
    const json::Array params(items.as_array().begin() + 1, items.as_array().end());
    const CommandResult result = commands.call(items.as_array().front().as_string(), params);
    // A refusal such as {"error":"..."} is still an ok result and comes back as JSON; "failed: "
    // marks only a result that holds no value.
    return result.ok() ? json::write_compact(result.value()) : "failed: " + result.failure_text();
  }

  // The order of these members matters: the input is built on the clock and the clicker on both,
  // so each is declared after what it uses and destroyed before it.
  fs::path dir_;
  platform::FakeClock clock_;
  platform::FakeInput input_{&clock_};
  Clicker clicker_{input_, clock_};
  int replaced_ = 0;
};

// The steps share one store and run in order, each building on what the earlier ones left, so a
// step cannot be moved or dropped without checking those after it.
TEST_F(ProfileCommandsTest, EachCommandAnswersOkOrNamesWhatIsWrongAndStoresNothingThen) {
  auto commands_ptr = commands();
  Commands& commands = *commands_ptr;
  // Exactly the longest name allowed: 40 characters are accepted, and with the added "y" the name
  // has 41 and is refused.
  const std::string forty(40, 'x');
  struct Step {
    std::string line;
    std::string answer;
  };
  // Rules the table pins down: blanks around a name are dropped ("  Farming  " is stored as
  // "Farming"), names are found without regard to case ("FARMING", "fast LEFT") but keep the case
  // they were given, and renaming to a name in use is refused. Armed takes a real boolean, so
  // "yes" is refused, and the list after it shows true only from the later step.
  const Step steps[] = {
      {R"(["list_profiles"])", R"({"profiles":[],"active":null})"},
      {R"(["use_profile","Farming"])",
       R"({"error":"No profile is named \"Farming\". There are no profiles yet."})"},
      {R"(["save_profile","  Farming  "])", R"({"ok":true})"},
      {R"(["list_profiles"])",
       R"({"profiles":[{"name":"Farming","armed":false}],"active":"Farming"})"},
      {R"(["save_profile",""])", R"({"error":"A profile needs a name."})"},
      {R"(["save_profile",")" + forty + R"(y"])",
       R"({"error":"A profile's name has at most 40 characters; this one has 41."})"},
      {R"(["save_profile",")" + forty + R"("])", R"({"ok":true})"},
      {R"(["save_profile","a\tb"])",
       R"({"error":"A profile's name cannot hold control characters such as tabs or line breaks."})"},
      {R"(["save_profile",7])", R"({"error":"A profile's name must be text."})"},
      {R"(["use_profile","Nobody"])",
       R"({"error":"No profile is named \"Nobody\". The profiles are: Farming, )" + forty +
           R"(."})"},
      {R"(["rename_profile","FARMING","Fast left"])", R"({"ok":true})"},
      {R"(["rename_profile","Fast left",")" + forty + R"("])",
       R"({"error":"A profile named \")" + forty + R"(\" exists already."})"},
      {R"(["rename_profile","Nobody","Other"])", R"({"error":"No profile is named \"Nobody\"."})"},
      {R"(["set_profile_armed","fast LEFT","yes"])", R"({"error":"Armed takes true or false."})"},
      {R"(["set_profile_armed","fast LEFT",true])", R"({"ok":true})"},
      {R"(["delete_profile","Nobody"])", R"({"error":"No profile is named \"Nobody\"."})"},
      {R"(["delete_profile",")" + forty + R"("])", R"({"ok":true})"},
      {R"(["list_profiles"])",
       R"({"profiles":[{"name":"Fast left","armed":true}],"active":"Fast left"})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    // Read before the call, so that a refusal can be shown to leave the file as it was. While
    // there is no file yet, both reads give an empty string.
    const std::string before = read_bytes(dir_ / "profiles.json");
    EXPECT_EQ(call(commands, step.line), step.answer);
    if (step.answer.find("error") != std::string::npos) {
      EXPECT_EQ(read_bytes(dir_ / "profiles.json"), before);
    }
  }
  // The list as a new run reads it from the file.
  EXPECT_EQ(call(*this->commands(), R"(["list_profiles"])"),
            R"({"profiles":[{"name":"Fast left","armed":true}],"active":"Fast left"})");
  // Both use_profile steps were refused, and saving, renaming, arming or deleting a profile does
  // not replace the current settings, so the page was not told to read them again.
  EXPECT_EQ(replaced_, 0);
}

// The test stores two setups that differ in key, output, hold mode and output limit, then switches
// between them and checks the clicker, both files and the callback each time.
TEST_F(ProfileCommandsTest, UseProfileMakesItsSettingsCurrentAndSavesBothFilesAtOnce) {
  auto commands_ptr = commands();
  Commands& commands = *commands_ptr;
  // Two setups, as a user makes them: fast left clicks, and a held key.
  ASSERT_EQ(call(commands, R"(["set_key","main","F6"])"), R"({"key":"f6","display":"F6"})");
  ASSERT_EQ(call(commands, R"(["set_mouse","output","left"])"),
            R"({"action":"left_click","display":"LEFT CLICK"})");
  ASSERT_EQ(call(commands, R"(["set_timing",20,"milliseconds"])"), R"({"ok":true})");
  ASSERT_EQ(call(commands, R"(["set_option","stop_after_outputs",500])"),
            R"({"ok":true,"value":500})");
  ASSERT_EQ(call(commands, R"(["save_profile","Farming"])"), R"({"ok":true})");
  // Taken right after the save, while the clicker still holds what Farming stored; later the files
  // are compared with these two values.
  const Value farming_config = fields_to_json(clicker_, kConfigFile);
  const Value farming_options = fields_to_json(clicker_, kOptionsFile);

  ASSERT_EQ(call(commands, R"(["set_key","main","F7"])"), R"({"key":"f7","display":"F7"})");
  ASSERT_EQ(call(commands, R"(["set_key","output","a"])"), R"({"key":"a","display":"A"})");
  ASSERT_EQ(call(commands, R"(["toggle_hold_mode"])"), R"({"holdMode":true})");
  // The limit goes back to 0 here, so finding 500 after the switch proves that the value came from
  // the profile and was not left over.
  ASSERT_EQ(call(commands, R"(["set_option","stop_after_outputs",0])"), R"({"ok":true,"value":0})");
  ASSERT_EQ(call(commands, R"(["save_profile","Holding"])"), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(config()));  // saving a profile leaves the settings files alone

  ASSERT_EQ(call(commands, R"(["use_profile","farming"])"), R"({"ok":true})");
  EXPECT_EQ(clicker_.toggle_key.load(), KeyField("f6"));
  EXPECT_EQ(clicker_.output_action.load(), KeyField("left_click"));
  EXPECT_FALSE(clicker_.hold_mode.load());
  EXPECT_EQ(clicker_.stop_after_outputs.load(), 500U);
  // Compared as parsed values, so the layout of the text does not matter here; the byte comparison
  // further down covers the layout.
  EXPECT_EQ(parse(read_bytes(config())), farming_config);
  EXPECT_EQ(parse(read_bytes(dir_ / "options.json")), farming_options);
  // One switch gives one callback, although two files were written.
  EXPECT_EQ(replaced_, 1);
  EXPECT_EQ(call(commands, R"(["list_profiles"])"),
            R"({"profiles":[{"name":"Farming","armed":false},{"name":"Holding","armed":false}],)"
            R"("active":"Farming"})");

  // The files hold what a save of the settings would have written, byte for byte.
  const std::string written = read_bytes(config());
  ASSERT_EQ(call(commands, R"(["save_settings"])"), R"({"ok":true})");
  EXPECT_EQ(read_bytes(config()), written);

  // Switching the other way shows that hold mode is turned on as well as off, and that the first
  // switch did not alter the stored Holding profile.
  ASSERT_EQ(call(commands, R"(["use_profile","Holding"])"), R"({"ok":true})");
  EXPECT_TRUE(clicker_.hold_mode.load());
  EXPECT_EQ(clicker_.output_action.load(), KeyField("a"));
  EXPECT_EQ(replaced_, 2);
}

TEST_F(ProfileCommandsTest, UseProfileIsRefusedWhileOutputIsOnOrWhenTheSettingsCannotBeSaved) {
  auto commands_ptr = commands();
  Commands& commands = *commands_ptr;
  // The profile holds 900 ms and the saved settings 10 ms. From here on, a delay of 10 means
  // nothing was applied and 900 means the profile was.
  ASSERT_EQ(call(commands, R"(["set_timing",900,"milliseconds"])"), R"({"ok":true})");
  ASSERT_EQ(call(commands, R"(["save_profile","Slow"])"), R"({"ok":true})");
  ASSERT_EQ(call(commands, R"(["set_timing",10,"milliseconds"])"), R"({"ok":true})");
  ASSERT_EQ(call(commands, R"(["save_settings"])"), R"({"ok":true})");
  const std::string saved = read_bytes(config());

  clicker_.set_activation(true);
  EXPECT_EQ(call(commands, R"(["use_profile","Slow"])"),
            R"({"error":"Output is on: switch it off before changing to the profile \"Slow\"."})");
  EXPECT_EQ(clicker_.timing_value.load().value, 10);
  clicker_.set_activation(false);

  // options.json cannot be replaced (a folder is in its place): nothing changes.
  fs::remove(dir_ / "options.json");
  // A folder that is not empty cannot be replaced by a file, so the write of options.json fails
  // while config.json could still be written.
  fs::create_directories(dir_ / "options.json" / "in the way");
  const std::string answer = call(commands, R"(["use_profile","Slow"])");
  // A search from position 0 that returns 0 means the answer begins with this text; the reason
  // after "options.json: " is left open.
  EXPECT_EQ(answer.rfind(R"({"error":"The profile \"Slow\" was not used: options.json: )", 0), 0U)
      << answer;
  EXPECT_EQ(clicker_.timing_value.load().value, 10);
  // The failure of one file must leave the other as it was: config.json still has its earlier
  // bytes, and the clicker still has 10 ms.
  EXPECT_EQ(read_bytes(config()), saved);
  EXPECT_EQ(replaced_, 0);
  // Slow is in the list but not active, because the delay was changed to 10 ms after Slow was
  // saved with 900.
  EXPECT_EQ(call(commands, R"(["list_profiles"])"),
            R"({"profiles":[{"name":"Slow","armed":false}],"active":null})");
  fs::remove_all(dir_ / "options.json");
  // With the obstacle gone the same call succeeds, so the two refusals came from the running
  // output and the blocked file, not from the profile.
  ASSERT_EQ(call(commands, R"(["use_profile","Slow"])"), R"({"ok":true})");
  EXPECT_NE(read_bytes(config()), saved);
  EXPECT_EQ(clicker_.timing_value.load().value, 900);
}

TEST_F(ProfileCommandsTest, AProfilesFileThatWasNotTakenWholeIsNamedWithTheSettingsProblems) {
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the commands read it. The second entry has an empty name: it is left out and reported
  // as "profile 2", counted from 1, while the first entry is kept.
  std::ofstream(dir_ / "profiles.json") << R"({"profiles": [{"name": "Kept"}, {"name": ""}]})";
  auto commands_ptr = commands();
  const std::string problems = call(*commands_ptr, R"(["get_settings_problems"])");
  EXPECT_NE(problems.find(R"({"file":"profiles.json","settings":["profile 2"],"reason":)"),
            std::string::npos)
      << problems;
  EXPECT_EQ(call(*commands_ptr, R"(["list_profiles"])"),
            R"({"profiles":[{"name":"Kept","armed":false}],"active":"Kept"})");
  // Without a settings file there are no profiles to keep.
  Commands without(clicker_, CommandServices{});
  // With no config_path there is no folder to look in, so even listing is refused with a reason
  // instead of answering an empty list.
  EXPECT_EQ(call(without, R"(["list_profiles"])"),
            R"({"error":"No settings file is known to this program."})");
}

}  // namespace
}  // namespace vz
