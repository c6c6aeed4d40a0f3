// The settings file: what loads, what is refused member by member, the bytes
// a save writes, and saves that fail without losing the old file.
#include "settings/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/clicker.h"
#include "json/json.h"
#include "log/log.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"

namespace {

namespace fs = std::filesystem;
using vz::json::Value;

// Binary mode, so that "\r\n" reaches the comparison as it stands on disk. A file that cannot be
// opened gives "", which then fails the comparison instead of throwing.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. A missing folder is not created and the failed open goes unnoticed,
// so the caller makes the parent folder first.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Throws on bad JSON, so that a typing mistake in an expected value ends the test with that text
// instead of looking like a fault of the loader.
Value parse_strict(std::string_view text) {
  auto value = vz::json::parse(text);
  if (!value) throw std::runtime_error("bad JSON in the test: " + std::string(text));
  return *value;
}

// In the order and number form the writer uses, since several tests compare text: 100.0 here would
// not match a 100.
const char* const kStartValues =
    R"({"toggle_key":null,"second_key":null,"double_mode":false,"different_turn_off":false,)"
    R"("turn_off_key":null,"turn_off_second_key":null,"hold_mode":false,"output_action":null,)"
    R"("timing_value":100.0,"timing_unit":"milliseconds"})";

// Gives each test a folder of its own under the system's temporary folder. Tests that walk through
// a table of cases call TearDown and SetUp themselves to begin each case with an empty folder.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the object's address keep tests running side by side apart. An address
    // can come up again in a later run, so whatever lies at the path is removed before use.
    dir_ = fs::temp_directory_path() /
           ("vz-config-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Error codes instead of exceptions: config.json often does not exist here, and a clean-up
    // that fails must not fail the test.
    std::error_code ignored;
    // One test marks config.json read-only, and some systems refuse to delete such a file until it
    // is writable again.
    fs::permissions(dir_ / "app" / "config.json", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The ten fields of a fresh clicker after loading `bytes` (or no file at all).
  Value load(const std::optional<std::string>& bytes) {
    const fs::path path = dir_ / "app" / "config.json";
    // Without bytes nothing is written, but nothing is removed either. The "no file" case
    // therefore holds only while no earlier load has left a file, which is why it stands first in
    // its table.
    if (bytes) {
      fs::create_directories(path.parent_path());
      write_bytes(path, *bytes);
    }
    // This clicker is gone when the method returns, yet load_problems can still be asked about the
    // load afterwards: what was refused is remembered outside the Clicker.
    vz::Clicker state(input_, clock_);
    vz::load_config_into(state, path);
    return vz::config_to_json(state);
  }

  fs::path dir_;
  // Must stand before input_, which is built with its address: members are built in the order they
  // are declared and destroyed in reverse.
  vz::platform::FakeClock clock_;
  vz::platform::FakeInput input_{&clock_};
};

// Each case names only the members that change. They are laid over the start values and all ten
// fields are compared, so a refused member that disturbs a neighbour shows as well.
TEST_F(ConfigTest, LoadTakesEachAcceptedMemberAndLeavesTheRest) {
  // 300 digits still fit a double, whose largest value is about 1.8e308, so this number loads. The
  // 400 digits below do not fit, and that member alone is refused while the unit beside it loads.
  const std::string digits300(300, '7');
  const std::string digits400(400, '9');
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::string changed;  // members that differ from the start values
  };
  // Two kinds of refusal meet here. Bad syntax, bad encoding, a byte-order mark or a top level
  // that is no object costs the whole file; a wrong type or value costs only its own member. NaN
  // and -Infinity are of the second kind, though standard JSON has neither: the key "f6" beside
  // NaN still loads.
  const Case cases[] = {
      {"no file", std::nullopt, "{}"},
      {"a list", "[1, 2]", "{}"},
      {"a single text", R"("toggle_key")", "{}"},
      {"not JSON", R"({"toggle_key": "a",})", "{}"},
      {"not UTF-8", "{\"toggle_key\": \"\xC0\xAF\"}", "{}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"toggle_key\": \"a\"}", "{}"},
      {"every member",
       R"({"toggle_key": "ctrl", "second_key": "a", "double_mode": true, "different_turn_off": true,
           "turn_off_key": "f7", "turn_off_second_key": "", "hold_mode": true,
           "output_action": "right_click", "timing_value": 2.5, "timing_unit": "seconds"})",
       R"({"toggle_key": "ctrl", "second_key": "a", "double_mode": true, "different_turn_off": true,
           "turn_off_key": "f7", "turn_off_second_key": "", "hold_mode": true,
           "output_action": "right_click", "timing_value": 2.5, "timing_unit": "seconds"})"},
      {"integer timing", R"({"timing_value": 250})", R"({"timing_value": 250})"},
      {"negative zero timing", R"({"timing_value": -0})", R"({"timing_value": -0})"},
      {"long integer timing", R"({"timing_value": )" + digits300 + "}",
       R"({"timing_value": )" + digits300 + "}"},
      {"400-digit timing", R"({"timing_value": )" + digits400 + R"(, "timing_unit": "hours"})",
       R"({"timing_unit": "hours"})"},
      {"exponent timing", R"({"timing_value": 1e3})", R"({"timing_value": 1000.0})"},
      {"timing true", R"({"timing_value": true})", "{}"},
      {"timing text", R"({"timing_value": "250"})", "{}"},
      {"timing NaN", R"({"timing_value": NaN, "toggle_key": "f6"})", R"({"toggle_key": "f6"})"},
      {"timing Infinity", R"({"timing_value": -Infinity, "hold_mode": true})",
       R"({"hold_mode": true})"},
      {"timing huge exponent", R"({"timing_value": 1e999})", "{}"},
      {"unit days", R"({"timing_unit": "days", "output_action": "left_click"})",
       R"({"output_action": "left_click"})"},
      {"unit upper case", R"({"timing_unit": "Seconds"})", "{}"},
      {"empty key name", R"({"toggle_key": ""})", R"({"toggle_key": ""})"},
      {"null key", R"({"toggle_key": null})", "{}"},
      {"key not normalised", R"({"toggle_key": "Control"})", R"({"toggle_key": "Control"})"},
      {"flag as number", R"({"hold_mode": 1, "double_mode": "true", "different_turn_off": null})",
       "{}"},
      {"key as number", R"({"toggle_key": 5, "second_key": ["a"], "output_action": {}})", "{}"},
      {"second key without double mode", R"({"second_key": "b", "double_mode": false})",
       R"({"second_key": "b"})"},
      {"last duplicate counts", R"({"toggle_key": "a", "toggle_key": "b", "timing_unit": "hold",
                                    "timing_unit": "days"})",
       R"({"toggle_key": "b"})"},
      {"unknown members ignored", R"({"volume": 11, "toggle_key": "x"})", R"({"toggle_key": "x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Value expected = parse_strict(kStartValues);
    const Value changed = parse_strict(c.changed);
    // Setting a member that exists must leave it in its place, because the comparison below is of
    // text and the order counts.
    for (const auto& [name, value] : changed.as_object()) expected.set(name, value);
    // Text shows what comparing numbers would hide: 250 against 250.0, and -0 against 0.
    EXPECT_EQ(vz::json::write_compact(load(c.file)), vz::json::write_compact(expected));
  }
}

TEST_F(ConfigTest, IntegerTimingLoadsAsItsValueAndIsWrittenBackUnchanged) {
  const fs::path path = dir_ / "config.json";
  // A 1 and 299 zeros, that is -1e299 written out as an integer. The digits are kept as text
  // beside the double, so a save can write them back without rounding.
  const std::string digits300 = "-1" + std::string(299, '0');
  write_bytes(path, R"({"timing_value": )" + digits300 + "}");
  vz::Clicker state(input_, clock_);
  vz::load_config_into(state, path);
  EXPECT_EQ(state.timing_value.load().integer_text, digits300);
  EXPECT_EQ(state.timing_value.load().value, -1e299);

  write_bytes(path, R"({"timing_value": 250})");
  vz::load_config_into(state, path);
  // The second load into the same clicker replaces both halves, the double and the digits. The
  // file names no unit, so the start unit of milliseconds holds and 250 becomes an interval of
  // 0.25 s.
  EXPECT_EQ(state.timing_value.load(), (vz::TimingValue{250.0, "250"}));
  EXPECT_EQ(state.get_interval(), 0.25);
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  // 250 and not 250.0: the kept digits are written, not the double.
  EXPECT_NE(read_bytes(path).find("\"timing_value\": 250,\r\n"), std::string::npos);
}

TEST_F(ConfigTest, SaveWritesTheFileToTheByteAndReadsBack) {
  // Two folder levels that do not exist yet, so the save has to create both.
  const fs::path path = dir_ / "deeper" / "folder" / "config.json";
  vz::Clicker state(input_, clock_);
  // The texts cover the writer's escapes: quote, backslash, tab, a letter beyond ASCII and one
  // beyond 16 bits. The last becomes two escapes: U+1F600 less 0x10000 is 0xF600, its upper ten
  // bits 0x3D give d83d and its lower ten 0x200 give de00. The slash stays plain.
  state.toggle_key.store(std::string("caf\xC3\xA9 \"1\"\\"));
  // An empty text is a value of its own and is written as "", whereas turn_off_second_key, never
  // set here, is written as null.
  state.second_key.store(std::string(""));
  state.double_mode.store(true);
  state.turn_off_key.store(std::string("\xF0\x9F\x98\x80/\t"));
  state.hold_mode.store(true);
  state.output_action.store(std::string("left_click"));
  // Without digits in the second half the double itself is written, here as 1e-05.
  state.timing_value.store(vz::TimingValue{1e-05, ""});
  state.timing_unit.store("seconds");

  EXPECT_EQ(vz::json::write_compact(vz::save_config(state, path)), R"({"ok":true})");
  const std::string expected =
      "{\r\n"
      "  \"toggle_key\": \"caf\\u00e9 \\\"1\\\"\\\\\",\r\n"
      "  \"second_key\": \"\",\r\n"
      "  \"double_mode\": true,\r\n"
      "  \"different_turn_off\": false,\r\n"
      "  \"turn_off_key\": \"\\ud83d\\ude00/\\t\",\r\n"
      "  \"turn_off_second_key\": null,\r\n"
      "  \"hold_mode\": true,\r\n"
      "  \"output_action\": \"left_click\",\r\n"
      "  \"timing_value\": 1e-05,\r\n"
      "  \"timing_unit\": \"seconds\"\r\n"
      "}";
  EXPECT_EQ(read_bytes(path), expected);

  vz::Clicker loaded(input_, clock_);
  vz::load_config_into(loaded, path);
  EXPECT_EQ(vz::config_to_json(loaded), vz::config_to_json(state));

  // Start values: doubles keep ".0", nothing but the file is left in the folder.
  vz::Clicker fresh(input_, clock_);
  ASSERT_EQ(*vz::save_config(fresh, path).find("ok"), Value(true));
  EXPECT_NE(read_bytes(path).find("\"timing_value\": 100.0,\r\n"), std::string::npos);
  // A count of one rules out a leftover temporary file and also a .broken copy: the file being
  // replaced held only good members.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, FirstRunCreatesNoFolderUntilTheFirstSave) {
  const fs::path folder = dir_ / "VazizIvivize";
  const fs::path path = folder / "config.json";
  vz::Clicker state(input_, clock_);
  // A missing file is the ordinary first run. The load may only look for it; the folder comes into
  // being with the first save.
  vz::load_config_into(state, path);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(vz::config_to_json(state), parse_strict(kStartValues));
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  EXPECT_TRUE(fs::is_regular_file(path));
}

// Tests run as root, and permissions do not stop root: every failure here is
// one that root meets as well (a marked read-only file is refused by the
// file replace itself, whoever runs it).
TEST_F(ConfigTest, AFailedSaveReportsTheSystemErrorAndKeepsTheOldFile) {
  const std::string old_content = "{\"toggle_key\": \"old\"}";
  // The cases are set up by function and not in the table itself, because the folder is emptied
  // before each one. must_stay can differ from path: where a file blocks the way, that file is the
  // one to be spared.
  struct Case {
    const char* label;
    fs::path path;
    std::function<void()> prepare;
    fs::path must_stay;  // a file whose content must not change
  };
  const fs::path app = dir_ / "app";
  const Case cases[] = {
      {"file marked read-only", app / "config.json",
       [&] {
         fs::create_directories(app);
         write_bytes(app / "config.json", old_content);
         fs::permissions(app / "config.json",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       app / "config.json"},
      {"a file where the folder should be", app / "config.json",
       [&] { write_bytes(app, old_content); }, app},
      {"a file where a parent folder should be", app / "sub" / "config.json",
       [&] { write_bytes(app, old_content); }, app},
      {"a folder where the file should be", app / "config.json",
       [&] {
         fs::create_directories(app / "config.json");
         // The file inside shows that the folder in the way was neither emptied nor replaced.
         write_bytes(app / "config.json" / "keep", old_content);
       },
       app / "config.json" / "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp builds dir_ from the test's name and this object's address, neither of which changes,
    // so the folder comes back under the same path and the paths in the table stay right.
    TearDown();
    SetUp();
    c.prepare();
    vz::Clicker state(input_, clock_);
    // Unlike the old file's "old", so any part of this state that reached the disk would show.
    state.toggle_key.store(std::string("new"));
    const Value before = vz::config_to_json(state);

    const Value result = vz::save_config(state, c.path);
    ASSERT_TRUE(result.is_object());
    // Exactly "ok" and "error". The reason is the system's own wording and differs between
    // systems, so it only has to be there.
    EXPECT_EQ(result.as_object().size(), 2u);
    EXPECT_EQ(*result.find("ok"), Value(false));
    ASSERT_NE(result.find("error"), nullptr);
    ASSERT_TRUE(result.find("error")->is_string());
    EXPECT_FALSE(result.find("error")->as_string().empty());

    EXPECT_EQ(read_bytes(c.must_stay), old_content);
    // A failed save leaves the settings in memory untouched, so the program goes on with them and
    // a later save can still write them.
    EXPECT_EQ(vz::config_to_json(state), before);
    // No temporary file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(ConfigTest, ASavedFileReplacesTheOldOneWhole) {
  const fs::path path = dir_ / "config.json";
  // 10002 bytes of valid JSON, far longer than the new file. Written over in place without being
  // cut, the old end would remain; the size and the last byte would both give that away.
  write_bytes(path, std::string(10000, ' ') + "{}");
  vz::Clicker state(input_, clock_);
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  EXPECT_EQ(read_bytes(path).size(), vz::json::write_pretty(vz::config_to_json(state)).size());
  EXPECT_EQ(read_bytes(path).back(), '}');
}

// A settings file the loader cannot use leaves the start values, says why in
// the log, and is kept beside the new file as config.json.broken by the save
// that replaces it: what a user wrote by hand is never lost to a save.
TEST_F(ConfigTest, AnUnusableFileGivesTheStartValuesAndIsKeptByTheNextSave) {
  const std::string valid = "{\"toggle_key\": \"f6\"}";
  // The UTF-16 byte-order mark, then each ASCII letter followed by a zero byte. The braces below
  // make a text of two characters, so the zero is not taken for an end.
  std::string utf16 = "\xFF\xFE";
  for (char c : valid) utf16 += std::string{c, '\0'};
  // The trailing garbage follows a complete object, so reading must not stop at the first closing
  // brace. The cut leaves {"toggle_k, which ends inside a name.
  const std::string cases[][2] = {
      {"empty", ""},
      {"byte-order mark as Notepad writes it", "\xEF\xBB\xBF" + valid},
      {"UTF-16", utf16},
      {"one bad byte", "{\"toggle_key\": \"f\xFF\"}"},
      {"trailing garbage", valid + "\r\n}x"},
      {"cut short", valid.substr(0, 10)},
      {"a list", "[\"f6\"]"},
  };
  const fs::path path = dir_ / "app" / "config.json";
  fs::path broken = path;
  // += joins the text to the file name itself; / would have made a child of config.json.
  broken += ".broken";
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    // Empties the log, so that the last line checked below comes from this load and not from the
    // case before.
    vz::log::reset_for_test();
    EXPECT_EQ(vz::json::write_compact(load(bytes)),
              vz::json::write_compact(parse_strict(kStartValues)));
    EXPECT_NE(vz::log::last_line_for_test().find("config.load"), std::string::npos);

    vz::Clicker state(input_, clock_);
    // A value the unusable file never held, so the new file and the kept one cannot be confused.
    state.toggle_key.store(std::string("f8"));
    ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
    // From the second case on, a .broken file of the case before is already there, so this also
    // shows that a newer one takes its place.
    EXPECT_EQ(read_bytes(broken), bytes);  // the newest unusable file, to the byte
    EXPECT_EQ(read_bytes(path), vz::json::write_pretty(vz::config_to_json(state)));

    // The next save has a good file to replace: the copy stays as it is.
    ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
    EXPECT_EQ(read_bytes(broken), bytes);
  }
}

TEST_F(ConfigTest, AGoodFileIsReplacedWithoutACopy) {
  const fs::path path = dir_ / "app" / "config.json";
  // Every member of this file is taken at load. The save below writes null over "f6", but a value
  // that merely changes is no reason for a copy.
  load(std::string("{\"toggle_key\": \"f6\"}"));
  vz::Clicker state(input_, clock_);
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.broken"));
}

// When the unusable file cannot be kept, nothing is written: the save says
// so, and the file is still there for the user.
TEST_F(ConfigTest, ASaveThatCannotKeepTheUnusableFileWritesNothing) {
  const fs::path path = dir_ / "app" / "config.json";
  load(std::string("not json"));
  // Blocks the copy's name with a folder. The entry inside matters: an empty folder could be
  // cleared away by a plain remove, one with content cannot.
  fs::create_directories(dir_ / "app" / "config.json.broken" / "in-the-way");
  vz::Clicker state(input_, clock_);
  const Value result = vz::save_config(state, path);
  EXPECT_EQ(*result.find("ok"), Value(false));
  ASSERT_NE(result.find("error"), nullptr);
  // The message names the unreadable old file as the reason, so the user learns what to look at,
  // and not merely that writing failed.
  EXPECT_NE(result.find("error")->as_string().find("could not be read"), std::string::npos);
  EXPECT_EQ(read_bytes(path), "not json");
}

// A folder where the file should be: the start values and a logged reason,
// never an exception out of the loader; the save then fails and says so.
TEST_F(ConfigTest, AFolderAtTheSettingsPathGivesTheStartValues) {
  const fs::path path = dir_ / "app" / "config.json";
  fs::create_directories(path);
  vz::log::reset_for_test();
  vz::Clicker state(input_, clock_);
  EXPECT_NO_THROW(vz::load_config_into(state, path));
  EXPECT_EQ(vz::json::write_compact(vz::config_to_json(state)),
            vz::json::write_compact(parse_strict(kStartValues)));
  // The log line has to name the path, since the start values alone would look like a first run.
  EXPECT_NE(vz::log::last_line_for_test().find(path.string()), std::string::npos);
  EXPECT_EQ(*vz::save_config(state, path).find("ok"), Value(false));
  EXPECT_TRUE(fs::is_directory(path));
  // A folder is not moved aside as an unusable file would be; it stays where it is and the save
  // fails.
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.broken"));
}

// ---------------------------------------------------------------------------
// Settings held beyond what loaded: a save never replaces them unseen.

// The file's problem as load_problems reports it, compactly; "" for none.
std::string problem_of(const fs::path& config, std::string_view file_name) {
  // load_problems takes the path of config.json and answers for options.json beside it too, so
  // callers pass that path whichever file they ask about.
  for (const vz::LoadProblem& problem : vz::load_problems(config)) {
    if (problem.file_name != file_name) continue;
    // With no names after the colon the whole file was not taken, as in "options.json:"; otherwise
    // the refused members follow, separated by blanks.
    std::string text = problem.file_name + ":";
    for (const std::string& member : problem.members) text += " " + member;
    return text;
  }
  return "";
}

TEST_F(ConfigTest, AMemberRefusedAtLoadIsKeptByTheSaveAndReported) {
  const fs::path path = dir_ / "app" / "config.json";
  // Two members of the wrong type, one with a unit that does not exist, and a good one last, which
  // must load in spite of the three before it.
  const std::string bytes =
      R"({"toggle_key": 5, "timing_value": "250", "timing_unit": "days", "hold_mode": true})";
  vz::log::reset_for_test();
  const Value loaded = load(bytes);
  EXPECT_EQ(*loaded.find("hold_mode"), Value(true));  // the good member still loads
  EXPECT_EQ(problem_of(path, "config.json"), "config.json: toggle_key timing_value timing_unit");
  EXPECT_NE(vz::log::last_line_for_test().find("warning config.load"), std::string::npos)
      << vz::log::last_line_for_test();

  // This clicker never loaded the file, and still the save keeps it: what decides is the file and
  // what is known of its load, not the Clicker that is saved.
  vz::Clicker state(input_, clock_);
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  EXPECT_EQ(read_bytes(dir_ / "app" / "config.json.broken"), bytes);
  EXPECT_EQ(problem_of(path, "config.json"), "");  // the file now holds what the program has
}

// What a save does with what a load did not take, in either file: a member
// of a newer version in options.json goes back as it was, after the known
// ones; a member named twice (the last counts), or one config.json does not
// have, is reported and the file kept as .broken, config.json keeping its ten
// members; a file over 1 MiB is not read, and is moved aside whole.
TEST_F(ConfigTest, NothingAFileHoldsIsLostToASave) {
  const fs::path config = dir_ / "app" / "config.json";
  // Valid JSON with a member that would load, so nothing but the size can be the reason that
  // corner_stop stays at its start value.
  const std::string huge_options =
      R"({"corner_stop": true, "pad": ")" + std::string(20 * 1024 * 1024, 'x') + R"("})";
  struct Case {
    const char* label;
    const vz::SettingsFile* file;
    std::string bytes;
    std::string loaded;   // members that differ from the start values, compact
    std::string problem;  // problem_of, as the page is told
    bool broken;          // whether the save kept the old file as .broken
    std::string tail;     // how the saved file ends ("": as the writer writes the table)
  };
  // The doubled "future" is kept in two ways: its last value goes into the saved file like any
  // unknown member of options.json, and because the first value has no place there, the old file
  // is kept as .broken too.
  const Case cases[] = {
      {"a newer version's members", &vz::kOptionsFile,
       R"({"future": {"mode": [1, 2.5, "x"]}, "corner_stop": true, "also": null})",
       R"({"corner_stop":true})", "", false,
       "\"keep_hotkeys\": false,\r\n  \"future\": {\r\n    \"mode\": [\r\n      1,\r\n"
       "      2.5,\r\n      \"x\"\r\n    ]\r\n  },\r\n  \"also\": null\r\n}"},
      {"a refused member first, the good one last", &vz::kOptionsFile,
       R"({"press_ms": "long", "corner_stop": true, "press_ms": 5})",
       R"({"press_ms":5.0,"corner_stop":true})", "options.json: press_ms", true, ""},
      {"an unknown member named twice", &vz::kOptionsFile, R"({"future": 1, "future": 2})", "{}",
       "options.json: future", true, "\"future\": 2\r\n}"},
      {"a config member named twice", &vz::kConfigFile, R"({"toggle_key": "a", "toggle_key": "b"})",
       R"({"toggle_key":"b"})", "config.json: toggle_key", true, ""},
      {"a member config.json does not have", &vz::kConfigFile,
       R"({"volume": 11, "hold_mode": true})", R"({"hold_mode":true})", "config.json: volume", true,
       ""},
      {"options.json of 20 MB", &vz::kOptionsFile, huge_options, "{}", "options.json:", true, ""},
      {"config.json of 20 MB", &vz::kConfigFile,
       R"({"hold_mode": true, "pad": ")" + std::string(20 * 1024 * 1024, ' ') + R"("})", "{}",
       "config.json:", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // Both files live in the app folder. The table entry supplies the name, and the same steps
    // then run for either one.
    const fs::path path = config.parent_path() / c.file->file_name;
    fs::create_directories(path.parent_path());
    write_bytes(path, c.bytes);
    vz::Clicker state(input_, clock_);
    vz::load_settings_file(state, *c.file, path);
    // The start values come from an untouched clicker through the same field table, so a case
    // needs to name only what its file changes.
    Value expected = vz::fields_to_json(vz::Clicker(input_, clock_), *c.file);
    const Value loaded = parse_strict(c.loaded);
    for (const auto& [name, value] : loaded.as_object()) expected.set(name, value);
    EXPECT_EQ(vz::json::write_compact(vz::fields_to_json(state, *c.file)),
              vz::json::write_compact(expected));
    EXPECT_EQ(problem_of(config, c.file->file_name), c.problem);

    ASSERT_EQ(*vz::save_settings_file(state, *c.file, path).find("ok"), Value(true));
    const fs::path broken = dir_ / "app" / (std::string(c.file->file_name) + ".broken");
    EXPECT_EQ(fs::exists(broken), c.broken);
    if (c.broken) {
      EXPECT_EQ(read_bytes(broken), c.bytes);
    }
    const std::string saved = read_bytes(path);
    const std::string table = vz::json::write_pretty(vz::fields_to_json(state, *c.file));
    if (c.tail.empty()) {
      EXPECT_EQ(saved, table);
    } else {
      EXPECT_TRUE(saved.ends_with(c.tail)) << saved;
      // Carried members come after the known ones. The table's text ends in "\r\n}", three bytes;
      // without them it must be the exact beginning of the saved file, which goes on with a comma
      // where the table ended.
      EXPECT_EQ(saved.substr(0, table.size() - 3), table.substr(0, table.size() - 3)) << saved;
    }
    // After the save the file on disk holds what the program has, so the problem reported at load
    // must be gone.
    EXPECT_EQ(problem_of(config, c.file->file_name), "");
    // Saved again, the file stays as it is, and nothing more is kept.
    fs::remove(broken);
    ASSERT_EQ(*vz::save_settings_file(state, *c.file, path).find("ok"), Value(true));
    EXPECT_EQ(read_bytes(path), saved);
    // The copy was deleted just before, so one found here would have been made by the second save.
    EXPECT_FALSE(fs::exists(broken));
  }
}

// Sets the file as it was at load against the file as it is at the save, to pin down which of the
// two decides whether a copy is made.
TEST_F(ConfigTest, WhetherASaveKeepsTheOldFile) {
  const fs::path path = dir_ / "app" / "config.json";
  const fs::path broken = dir_ / "app" / "config.json.broken";
  const std::string good = R"({"toggle_key": "f6"})";
  const std::string refused = R"({"toggle_key": "f6", "double_mode": 1})";
  struct Case {
    const char* label;
    std::string at_load;
    std::string at_save;  // the file as it is when the save comes
    bool kept;
  };
  // The file found at the save is the one judged. A refused member written after a clean load
  // calls for a copy; one that was refused at load and has been mended since does not.
  const Case cases[] = {
      {"loaded whole, unchanged", good, good, false},
      {"loaded whole, a refused member written since", good, refused, true},
      {"a refused member, unchanged", refused, refused, true},
      {"a refused member, mended since", refused, R"({"toggle_key": "f7"})", false},
      // config.json has its ten members and no others: one it does not have
      // is not written back, so the file is kept.
      {"loaded whole, an unknown member written since", good, R"({"volume": 11})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    load(c.at_load);
    // Changes the file behind the program's back, as an editor would: no load sees these bytes
    // before the save does.
    write_bytes(path, c.at_save);
    vz::Clicker state(input_, clock_);
    ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
    EXPECT_EQ(fs::exists(broken), c.kept);
    if (c.kept) {
      // The copy holds the bytes found at the save, not those that were loaded.
      EXPECT_EQ(read_bytes(broken), c.at_save);
    }
  }
}

// A file that could not be read at start-up (here a link that leads nowhere
// but to itself; for root, who reads every file whatever its mode, the same
// as a file of mode 000) and can be read when the save comes was never
// loaded: the save keeps it, and the page is told the whole file was not read.
TEST_F(ConfigTest, AFileUnreadableAtStartAndReadableAtSaveIsKept) {
  const fs::path path = dir_ / "app" / "config.json";
  fs::create_directories(path.parent_path());
  // A link to itself: no read can open it, even for the superuser.
  std::error_code linked;
  // The target is the bare file name, which is looked up in the link's own folder, so the link
  // leads to itself.
  fs::create_symlink(path.filename(), path, linked);
  // Some systems do not let every user create links. Without the link there is nothing to test, so
  // the test is skipped and not failed.
  if (linked) GTEST_SKIP() << "no symbolic links on this system: " << linked.message();
  vz::Clicker state(input_, clock_);
  vz::load_config_into(state, path);
  EXPECT_EQ(vz::config_to_json(state), parse_strict(kStartValues));
  // The settings are the same as on a first run, but here a problem is reported: something is
  // there and could not be read. A missing file reports none.
  EXPECT_EQ(problem_of(path, "config.json"), "config.json:");

  // Removes the link itself, not a target. Left in place, it would make the write below fail to
  // open.
  fs::remove(path);
  // Both members are good and known, so their content gives no reason for a copy. Only the failed
  // read at start does, as these settings have never been seen by the program.
  const std::string theirs = R"({"toggle_key": "f9", "timing_unit": "seconds"})";
  write_bytes(path, theirs);
  ASSERT_EQ(*vz::save_config(state, path).find("ok"), Value(true));
  EXPECT_EQ(read_bytes(dir_ / "app" / "config.json.broken"), theirs);
  // The save does not take in the file it finds: start values are written, and "f9" lives on in
  // the copy alone.
  EXPECT_EQ(read_bytes(path), vz::json::write_pretty(parse_strict(kStartValues)));
}

// ---------------------------------------------------------------------------
// options.json: beside config.json, in its format, by the same rules.

const char* const kOptionStartValues =
    R"({"stop_after_outputs":0,"stop_after_seconds":0.0,"start_delay_seconds":0.0,)"
    R"("corner_stop":false,"interval_jitter_ms":0.0,"press_ms":0.0,"press_jitter_ms":0.0,)"
    R"("clicks_per_output":1,"positions":[],"return_pointer":true,"keep_hotkeys":false})";

TEST_F(ConfigTest, OptionsLoadMemberByMember) {
  const fs::path path = dir_ / "app" / "options.json";
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::string changed;  // members that differ from the start values
    std::string refused;  // members the load reports as refused ("*": the whole file)
  };
  // The limits are tested from both sides. A count may go up to 9007199254740991, which is 2^53 -
  // 1, and the next integer is refused; a start delay of 60 loads and 60.5 does not; a stop after
  // 604800 s, seven days, loads and half a second more does not. Whole seconds come back as 60.0,
  // because these fields keep no digits as timing_value does, and a count written 5e2 is the
  // integer 500.
  const Case cases[] = {
      {"no file", std::nullopt, "{}", ""},
      {"not JSON", R"({"corner_stop": true,})", "{}", "*"},
      {"a list", "[]", "{}", "*"},
      {"every member",
       R"({"stop_after_outputs": 500, "stop_after_seconds": 2.5, "start_delay_seconds": 60,
           "corner_stop": true})",
       R"({"stop_after_outputs": 500, "stop_after_seconds": 2.5, "start_delay_seconds": 60.0,
           "corner_stop": true})",
       ""},
      {"largest count", R"({"stop_after_outputs": 9007199254740991})",
       R"({"stop_after_outputs": 9007199254740991})", ""},
      {"whole count written with an exponent", R"({"stop_after_outputs": 5e2})",
       R"({"stop_after_outputs": 500})", ""},
      {"count too large", R"({"stop_after_outputs": 9007199254740992})", "{}",
       "stop_after_outputs"},
      {"count negative, fractional, text",
       R"({"stop_after_outputs": -1, "stop_after_seconds": "5", "start_delay_seconds": 60.5})",
       "{}", "stop_after_outputs stop_after_seconds start_delay_seconds"},
      {"count fractional", R"({"stop_after_outputs": 1.5})", "{}", "stop_after_outputs"},
      {"seconds negative or not finite",
       R"({"stop_after_seconds": -0.5, "start_delay_seconds": NaN, "corner_stop": true})",
       R"({"corner_stop": true})", "stop_after_seconds start_delay_seconds"},
      {"longest durations",
       R"({"stop_after_seconds": 604800, "interval_jitter_ms": 3600000, "press_ms": 10000,
           "press_jitter_ms": 10000})",
       R"({"stop_after_seconds": 604800.0, "interval_jitter_ms": 3600000.0, "press_ms": 10000.0,
           "press_jitter_ms": 10000.0})",
       ""},
      {"durations beyond their longest",
       R"({"stop_after_seconds": 604800.5, "interval_jitter_ms": 3600001, "press_ms": 1e308,
           "press_jitter_ms": 10000.01, "corner_stop": true})",
       R"({"corner_stop": true})",
       "stop_after_seconds interval_jitter_ms press_ms press_jitter_ms"},
      {"seconds infinite", R"({"stop_after_seconds": Infinity})", "{}", "stop_after_seconds"},
      {"flag as number", R"({"corner_stop": 1})", "{}", "corner_stop"},
      {"hotkeys kept", R"({"keep_hotkeys": true})", R"({"keep_hotkeys": true})", ""},
      {"hotkeys kept as text", R"({"keep_hotkeys": "yes"})", "{}", "keep_hotkeys"},
      {"unknown members and config members ignored",
       R"({"volume": 11, "toggle_key": "a", "corner_stop": true})", R"({"corner_stop": true})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.file) {
      fs::create_directories(path.parent_path());
      write_bytes(path, *c.file);
    } else {
      // The folder is shared by all cases here, so the file of an earlier case must go. The
      // error-free result for a missing file makes this work on the first case too.
      fs::remove(path);
    }
    vz::Clicker state(input_, clock_);
    vz::load_settings_file(state, vz::kOptionsFile, path);
    Value expected = parse_strict(kOptionStartValues);
    const Value changed = parse_strict(c.changed);
    for (const auto& [name, value] : changed.as_object()) expected.set(name, value);
    EXPECT_EQ(vz::json::write_compact(vz::fields_to_json(state, vz::kOptionsFile)),
              vz::json::write_compact(expected));
    // The two files do not reach into each other: a toggle_key in options.json must not set the
    // key that belongs to config.json.
    EXPECT_EQ(vz::config_to_json(state), parse_strict(kStartValues));

    // Turns the short form of the table into the text of problem_of: nothing refused is "", a star
    // is "options.json:", and names are put after the colon.
    const std::string want = c.refused.empty()  ? ""
                             : c.refused == "*" ? "options.json:"
                                                : "options.json: " + c.refused;
    EXPECT_EQ(problem_of(path.parent_path() / "config.json", "options.json"), want);
  }
}

TEST_F(ConfigTest, BothFilesAreWrittenInOneFormatAndConfigJsonStaysAsItWas) {
  const fs::path config = dir_ / "app" / "config.json";
  vz::Clicker state(input_, clock_);
  state.toggle_key.store(std::string("f6"));
  state.timing_value.store(vz::TimingValue{250.0, "250"});
  state.stop_after_outputs.store(500);
  state.stop_after_seconds.store(1e-05);
  state.start_delay_seconds.store(2.5);
  state.corner_stop.store(true);

  // config.json alone, the way it has always been written.
  ASSERT_EQ(*vz::save_config(state, config).find("ok"), Value(true));
  // The bytes of config.json saved alone are the measure for the joint save. The file is removed
  // afterwards, so that what is compared later was really written by that save.
  const std::string config_alone = read_bytes(config);
  fs::remove(config);

  EXPECT_EQ(vz::json::write_compact(vz::save_all_settings(state, config)), R"({"ok":true})");
  EXPECT_EQ(read_bytes(config), config_alone);
  // Every member is written, also those still at their start values, so the file shows the user
  // all there is to set.
  EXPECT_EQ(read_bytes(dir_ / "app" / "options.json"),
            "{\r\n"
            "  \"stop_after_outputs\": 500,\r\n"
            "  \"stop_after_seconds\": 1e-05,\r\n"
            "  \"start_delay_seconds\": 2.5,\r\n"
            "  \"corner_stop\": true,\r\n"
            "  \"interval_jitter_ms\": 0.0,\r\n"
            "  \"press_ms\": 0.0,\r\n"
            "  \"press_jitter_ms\": 0.0,\r\n"
            "  \"clicks_per_output\": 1,\r\n"
            "  \"positions\": [],\r\n"
            "  \"return_pointer\": true,\r\n"
            "  \"keep_hotkeys\": false\r\n"
            "}");

  vz::Clicker loaded(input_, clock_);
  // Only the path of config.json is passed; options.json is found beside it.
  vz::load_all_settings(loaded, config);
  EXPECT_EQ(vz::config_to_json(loaded), vz::config_to_json(state));
  EXPECT_EQ(vz::fields_to_json(loaded, vz::kOptionsFile),
            vz::fields_to_json(state, vz::kOptionsFile));
  EXPECT_TRUE(vz::load_problems(config).empty());
}

TEST_F(ConfigTest, AFailedSaveOfEitherFileSaysWhichAndLeavesNeitherHalfWritten) {
  const fs::path config = dir_ / "app" / "config.json";
  const fs::path options = dir_ / "app" / "options.json";
  const std::string old_options = R"({"corner_stop": true})";
  struct Case {
    const char* label;
    std::function<void()> prepare;
    const char* error_starts;
    bool config_written;
  };
  // The order of the joint save shows in the last column. config.json is written first, so a
  // failure at options.json leaves it saved, while a failure at config.json leaves the old
  // options.json as it was.
  const Case cases[] = {
      {"a folder where options.json should be", [&] { fs::create_directories(options / "keep"); },
       "options.json: ", true},
      {"options.json marked read-only",
       [&] {
         fs::create_directories(options.parent_path());
         write_bytes(options, old_options);
         fs::permissions(options, fs::perms::owner_read);
       },
       "options.json: ", true},
      {"a folder where config.json should be",
       [&] {
         fs::create_directories(config / "keep");
         write_bytes(options, old_options);
       },
       "config.json: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // TearDown gives back the rights of config.json only. options.json is handled here, before the
    // folder is deleted; on the first pass there is no such file and the error is ignored.
    fs::permissions(options, fs::perms::owner_all, ignored);
    TearDown();
    SetUp();
    c.prepare();
    vz::Clicker state(input_, clock_);
    state.toggle_key.store(std::string("f6"));
    const Value result = vz::save_all_settings(state, config);
    EXPECT_EQ(*result.find("ok"), Value(false));
    ASSERT_NE(result.find("error"), nullptr);
    // rfind from position 0 can match only at the very beginning, so 0 means that the message
    // starts with the file's name.
    EXPECT_EQ(result.find("error")->as_string().rfind(c.error_starts, 0), 0u)
        << result.find("error")->as_string();
    EXPECT_EQ(fs::is_regular_file(config), c.config_written);
    if (c.config_written) {
      EXPECT_EQ(read_bytes(config), vz::json::write_pretty(vz::config_to_json(state)));
    }
    // In the first case options.json is a folder and has no bytes to compare; in the other two its
    // old content must survive.
    if (fs::is_regular_file(options)) {
      EXPECT_EQ(read_bytes(options), old_options);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    // Done after each case as well, because the last one is cleaned up by the fixture, which knows
    // nothing of this file's rights.
    fs::permissions(options, fs::perms::owner_all, ignored);
  }
}

TEST_F(ConfigTest, ABrokenOptionsFileIsKeptAsOptionsJsonBroken) {
  const fs::path config = dir_ / "app" / "config.json";
  const fs::path options = dir_ / "app" / "options.json";
  fs::create_directories(options.parent_path());
  write_bytes(options, "{\"corner_stop\": tru");
  vz::Clicker state(input_, clock_);
  vz::load_all_settings(state, config);
  EXPECT_EQ(problem_of(config, "options.json"), "options.json:");
  EXPECT_EQ(problem_of(config, "config.json"), "");  // no config.json: the first run
  ASSERT_EQ(*vz::save_all_settings(state, config).find("ok"), Value(true));
  EXPECT_EQ(read_bytes(dir_ / "app" / "options.json.broken"), "{\"corner_stop\": tru");
  // Each file is judged by itself: the broken options.json does not cause a copy of config.json.
  EXPECT_FALSE(fs::exists(dir_ / "app" / "config.json.broken"));
  // The cut-off file seemed to set corner_stop, but nothing of it was taken, so the new file holds
  // start values only.
  EXPECT_EQ(read_bytes(options), vz::json::write_pretty(parse_strict(kOptionStartValues)));
}

TEST(ConfigLocation, TheFileIsConfigJsonInTheProgramsFolder) {
  // An absolute path keeps the settings in the same place whatever folder the program is started
  // from.
  const fs::path path = vz::config_path();
  EXPECT_EQ(path.filename(), "config.json");
  EXPECT_EQ(path.parent_path(), vz::config_dir());
  EXPECT_EQ(vz::config_dir().filename(), "VazizIvivize");
  EXPECT_TRUE(vz::config_dir().is_absolute());
}

}  // namespace
