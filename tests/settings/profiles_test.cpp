// The profile store: which names are taken, what each change stores (and
// that a refused one stores nothing), profiles.json's bytes, and what a file
// the store did not write whole becomes: read as far as it can be, kept as
// profiles.json.broken before it is replaced.
#include "settings/profiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "settings/config.h"
#include "settings/fields.h"

namespace {

namespace fs = std::filesystem;
using vz::json::Value;

// A file that is missing or cannot be opened reads as an empty string, so a comparison of bytes
// before and after a change also works when nothing has been written yet.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps the bytes exact, which the cases with bad UTF-8 and the later comparisons
// need. The stream closes when the function returns, so a store loaded afterwards sees the whole
// text.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts pieces, not bytes: forty times a two-byte character gives 80 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The names come in the store's own order, so comparing the result checks positions as well as
// which profiles exist.
std::vector<std::string> names_of(const vz::ProfileStore& store) {
  std::vector<std::string> names;
  for (const vz::Profile& profile : store.profiles()) names.push_back(profile.name);
  return names;
}

// Gives each test an empty folder of its own and one clicker on a fake clock and input. The
// helpers work on that shared clicker and folder, so a test's steps build on what earlier steps
// left there.
class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the fixture's address together keep tests that run at the same time in
    // separate folders.
    dir_ = fs::temp_directory_path() / ("vz-profiles-" + std::string(info->name()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // A run that died before TearDown may have left files under the same name, and a store would
    // load them as its own.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // One test makes the file read-only, which on some systems would stop its removal. Errors are
    // ignored because the file may not exist.
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::permissions(file(), fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  fs::path file() const { return vz::profiles_path(dir_ / "config.json"); }
  // The suffix goes after the full file name, giving profiles.json.broken; replacing the extension
  // would give another name.
  fs::path broken() const { return fs::path(file().string() + ".broken"); }

  // A profile of the clicker's settings with the timing value `timing`.
  vz::Profile profile(const std::string& name, double timing = 100) {
    // This changes the shared clicker and does not put it back: after the call the clicker itself
    // holds `timing`, which the tests of the active profile rely on.
    clicker_.timing_value.store(vz::TimingValue{timing, {}});
    return vz::profile_of(clicker_, name);
  }

  // A store read from the file as it is now.
  std::unique_ptr<vz::ProfileStore> loaded() {
    // A new store has no memory of earlier changes, so whatever it reports came from the file.
    auto store = std::make_unique<vz::ProfileStore>(file());
    store->load();
    return store;
  }

  // The order of these members matters: the input takes the clock's address and the clicker takes
  // both, so each must be constructed after what it uses and destroyed before it.
  fs::path dir_;
  vz::platform::FakeClock clock_;
  vz::platform::FakeInput input_{&clock_};
  vz::Clicker clicker_{input_, clock_};
};

TEST(ProfileNameTest, TakesTrimmedNamesOfOneToFortyCharactersWithoutControls) {
  // An empty `error` marks a name that must be taken; otherwise `name` is not looked at.
  struct Case {
    Value raw;
    std::string name;   // the name taken, or
    std::string error;  // part of the refusal
  };
  const std::string forty = repeat("a", 40);
  const std::string forty_wide = repeat("\xC3\xA9", 40);  // 40 characters, 80 bytes
  // The limit applies after trimming: two spaces on each side of forty letters make 44 characters,
  // yet the name is taken. It counts characters, not bytes: the 80-byte name passes, and one more
  // letter makes 41 characters and is refused. The bytes C2 85 encode the control character
  // U+0085, which a check of single bytes below 0x20 would miss.
  const Case cases[] = {
      {"Farming", "Farming", ""},
      {"  Two points slow  ", "Two points slow", ""},
      {"a", "a", ""},
      {forty, forty, ""},
      {"  " + forty + "  ", forty, ""},
      {forty_wide, forty_wide, ""},
      {"Caf\xC3\xA9 \xE2\x9C\x93", "Caf\xC3\xA9 \xE2\x9C\x93", ""},
      {"", "", "needs a name"},
      {"     ", "", "needs a name"},
      {forty + "b", "", "at most 40 characters; this one has 41"},
      {forty_wide + "e", "", "this one has 41"},
      {"tab\there", "", "control characters"},
      {"line\nbreak", "", "control characters"},
      {"del\x7F", "", "control characters"},
      {"next\xC2\x85line", "", "control characters"},
      {Value(3), "", "must be text"},
      {Value(nullptr), "", "must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vz::json::write_compact(c.raw));
    const vz::ProfileName checked = vz::check_profile_name(c.raw);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so an empty optional is
      // not dereferenced here.
      EXPECT_FALSE(checked.error) << *checked.error;
      EXPECT_EQ(checked.name, c.name);
    } else {
      // ASSERT leaves the test at once, which keeps the dereference below from running on an empty
      // optional.
      ASSERT_TRUE(checked.error);
      EXPECT_NE(checked.error->find(c.error), std::string::npos) << *checked.error;
    }
  }
}

// A sequence of changes as a user makes them: each either stores (and the
// file then holds the list) or is refused with nothing stored at all.
TEST_F(ProfilesTest, ChangesStoreWhatTheyNameAndRefusalsStoreNothing) {
  vz::ProfileStore store(file());
  store.load();
  // `change` is a function so that nothing happens while the table is built; each profile is made
  // and each change applied only when the loop reaches its step.
  struct Step {
    const char* what;
    std::function<std::optional<std::string>()> change;
    std::string error;  // part of the refusal; empty: taken
    std::vector<std::string> names;
  };
  // The order is part of the test, as each step starts from the list the one before left.
  // "farming" takes the place of "Farming" at the front, is then renamed twice without moving, and
  // its removal leaves only "Holding".
  const Step steps[] = {
      {"save new", [&] { return store.save(profile("Farming", 20)); }, "", {"Farming"}},
      {"save second",
       [&] { return store.save(profile("Holding", 500)); },
       "",
       {"Farming", "Holding"}},
      {"save same name in other case replaces in place",
       [&] { return store.save(profile("farming", 30)); },
       "",
       {"farming", "Holding"}},
      {"rename",
       [&] { return store.rename("FARMING", "Fast left"); },
       "",
       {"Fast left", "Holding"}},
      {"rename to own name in other case",
       [&] { return store.rename("fast left", "Fast Left"); },
       "",
       {"Fast Left", "Holding"}},
      {"rename onto another",
       [&] { return store.rename("Holding", "FAST LEFT"); },
       "A profile named \"Fast Left\" exists already",
       {"Fast Left", "Holding"}},
      {"rename unknown",
       [&] { return store.rename("Nobody", "Other"); },
       "No profile is named \"Nobody\"",
       {"Fast Left", "Holding"}},
      {"arm", [&] { return store.set_armed("holding", true); }, "", {"Fast Left", "Holding"}},
      {"arm unknown",
       [&] { return store.set_armed("Nobody", true); },
       "No profile is named",
       {"Fast Left", "Holding"}},
      {"delete unknown",
       [&] { return store.remove("Nobody"); },
       "No profile is named",
       {"Fast Left", "Holding"}},
      {"delete", [&] { return store.remove("FAST LEFT"); }, "", {"Holding"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Empty at the first step, when no file exists yet.
    const std::string before = read_bytes(file());
    const std::optional<std::string> error = step.change();
    if (step.error.empty()) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(step.error), std::string::npos) << *error;
      EXPECT_EQ(read_bytes(file()), before);
    }
    EXPECT_EQ(names_of(store), step.names);
    EXPECT_EQ(names_of(*loaded()), step.names);  // the file holds the same list
  }
  // The armed flag and the timing of 500 were set several steps earlier, so finding them here
  // shows that renaming and removing the other profile did not disturb this one.
  const std::optional<vz::Profile> holding = loaded()->find("HOLDING");
  ASSERT_TRUE(holding);
  EXPECT_TRUE(holding->armed);
  EXPECT_EQ(*Value(holding->config).find("timing_value"), Value(500.0));
  // A replace keeps the armed flag.
  ASSERT_FALSE(store.save(profile("Holding", 600)));
  EXPECT_TRUE(loaded()->find("Holding")->armed);
}

TEST_F(ProfilesTest, FiftyProfilesAreTheMostAndTheFiftyFirstIsRefused) {
  vz::ProfileStore store(file());
  store.load();
  for (int i = 1; i <= 50; ++i) ASSERT_FALSE(store.save(profile("Setup " + std::to_string(i), i)));
  const std::string before = read_bytes(file());
  const std::optional<std::string> refused = store.save(profile("Setup 51"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("50 profiles already"), std::string::npos) << *refused;
  // Both the file and the list in memory must be untouched by the refusal.
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_EQ(store.profiles().size(), 50U);
  // The fiftieth may still be replaced.
  EXPECT_FALSE(store.save(profile("setup 50", 7)));
  // "setup 50" differs from "Setup 50" only in case, so it replaces that profile and the count
  // stays at 50; the limit stops additions only.
  EXPECT_EQ(loaded()->profiles().size(), 50U);
}

TEST_F(ProfilesTest, TheFileHoldsEachProfileWithEverySettingInTheSettingsFormat) {
  vz::ProfileStore store(file());
  store.load();
  // The settings must be stored before profile() is called, because the profile is taken from the
  // clicker at that moment.
  clicker_.output_action.store("left_click");
  clicker_.stop_after_outputs.store(500);
  ASSERT_FALSE(store.save(profile("Farming", 25)));
  ASSERT_FALSE(store.set_armed("Farming", true));

  const std::string bytes = read_bytes(file());
  // Looks for the Windows line ending and two-space indent in the raw bytes, which parsing alone
  // would not show.
  EXPECT_NE(bytes.find("\r\n  \"profiles\": ["), std::string::npos) << bytes;
  const std::optional<Value> root = vz::json::parse(bytes);
  ASSERT_TRUE(root);
  // `entry` refers into `root`, so `root` has to stay alive and unchanged while it is used.
  const Value& entry = root->find("profiles")->as_array().at(0);
  EXPECT_EQ(*entry.find("name"), Value("Farming"));
  EXPECT_EQ(*entry.find("armed"), Value(true));
  // Comparing with the clicker is valid only because nothing has changed its settings since the
  // profile was made.
  EXPECT_EQ(*entry.find("config"), vz::fields_to_json(clicker_, vz::kConfigFile));
  EXPECT_EQ(*entry.find("options"), vz::fields_to_json(clicker_, vz::kOptionsFile));
  // A fixed number guards against the profile and the clicker agreeing on a wrong value.
  EXPECT_EQ(*entry.find("options")->find("stop_after_outputs"), Value(500));
  // Read back, the same profile.
  const std::optional<vz::Profile> back = loaded()->find("farming");
  ASSERT_TRUE(back);
  EXPECT_TRUE(vz::holds_current_settings(*back, clicker_));
  EXPECT_FALSE(fs::exists(broken()));
}

TEST_F(ProfilesTest, TheActiveProfileIsTheFirstHoldingTheCurrentSettings) {
  vz::ProfileStore store(file());
  store.load();
  ASSERT_FALSE(store.save(profile("Slow", 900)));
  ASSERT_FALSE(store.save(profile("Fast", 10)));
  ASSERT_FALSE(store.save(profile("Fast too", 10)));
  // The last call to profile() left the clicker at 10, which matches both "Fast" and "Fast too";
  // the earlier one in the list wins.
  EXPECT_EQ(store.active(clicker_), "Fast");
  clicker_.hold_mode.store(true);
  // The timing still matches two profiles, but one differing setting is enough for none to be
  // active.
  EXPECT_EQ(store.active(clicker_), std::nullopt);

  // Applying the profile must also turn hold mode off again, as "Slow" was made before it was
  // switched on.
  vz::apply_profile(*store.find("slow"), clicker_);
  EXPECT_EQ(store.active(clicker_), "Slow");
  EXPECT_FALSE(clicker_.hold_mode.load());
  EXPECT_EQ(clicker_.timing_value.load().value, 900);

  // A whole number in the file is the same setting as the double the clicker holds.
  write_bytes(file(), R"({"profiles": [{"name": "Typed", "config": {"timing_value": 900}}]})");
  const auto typed = loaded();
  ASSERT_FALSE(typed->load_problem());
  // The entry names only the timing, so the settings it leaves out must not prevent a match with
  // this clicker.
  EXPECT_EQ(typed->active(clicker_), "Typed");
}

TEST_F(ProfilesTest, AFileThatCannotBeReplacedLeavesEverythingAsItWas) {
  vz::ProfileStore store(file());
  store.load();
  ASSERT_FALSE(store.save(profile("Farming")));
  const std::string before = read_bytes(file());
  fs::permissions(file(), fs::perms::owner_read);  // read-only: the replace is refused
  const std::optional<std::string> refused = store.save(profile("Holding"));
  ASSERT_TRUE(refused);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(refused->rfind("profiles.json: ", 0), 0U) << *refused;
  EXPECT_EQ(names_of(store), std::vector<std::string>{"Farming"});
  EXPECT_EQ(read_bytes(file()), before);
  // These calls return an error when refused, so a true result here means the change was not made.
  EXPECT_TRUE(store.rename("Farming", "Other"));
  EXPECT_TRUE(store.remove("Farming"));
  EXPECT_EQ(names_of(store), std::vector<std::string>{"Farming"});
}

// Files the store did not write whole: what loads from each, the notice, and
// the copy kept before the next change.
TEST_F(ProfilesTest, HostileFilesLoadWhatTheyCanAndAreKeptAsBrokenBeforeTheNextChange) {
  const std::string good =
      R"({"name": "Good", "armed": true, "config": {"timing_value": 5}, "options": {}})";
  std::string fifty_one;
  for (int i = 1; i <= 51; ++i) {
    // Builds the entries P1 to P51, with a comma before each one except the first.
    fifty_one += (i > 1 ? "," : "") + std::string(R"({"name": "P)") + std::to_string(i) + "\"}";
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;  // loaded
    std::string reason;              // part of the notice
  };
  const Case cases[] = {
      {"not JSON", "{\"profiles\": [", {}, "not a list of profiles"},
      {"a list", "[]", {}, "not a list of profiles"},
      {"profiles not a list", R"({"profiles": 3})", {}, "not a list of profiles"},
      {"bad UTF-8", "{\"profiles\": [{\"name\": \"\xFF\"}]}", {}, "not a list of profiles"},
      {"an entry not an object", "{\"profiles\": [3, " + good + "]}", {"Good"}, "not an object"},
      {"a name too long",
       "{\"profiles\": [{\"name\": \"" + repeat("x", 41) + "\"}, " + good + "]}",
       {"Good"},
       "at most 40"},
      {"a control character",
       R"({"profiles": [{"name": "a\u0007b"}, )" + good + "]}",
       {"Good"},
       "control characters"},
      {"same name twice",
       "{\"profiles\": [" + good + R"(, {"name": " GOOD "}]})",
       {"Good"},
       "same name"},
      {"a refused setting",
       "{\"profiles\": [" + good + R"(, {"name": "Bad", "options": {"press_ms": -1}}]})",
       {"Good"},
       "press_ms"},
      {"a member config.json has not",
       "{\"profiles\": [" + good + R"(, {"name": "Bad", "config": {"speed": 1}}]})",
       {"Good"},
       "speed"},
      {"armed not a flag",
       R"({"profiles": [{"name": "Bad", "armed": 1}, )" + good + "]}",
       {"Good"},
       "armed"},
      {"a member named twice",
       "{\"profiles\": [" + good + "], \"profiles\": []}",
       {},
       "named more than once"},
      {"fifty-one", "{\"profiles\": [" + fifty_one + "]}", {}, "more than 50"},
      {"too large to read",
       "{\"profiles\": [" + good + "]}" + std::string(1024 * 1024, ' '),
       {},
       "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left a copy here, which would fail the check below that loading makes
    // none.
    fs::remove(broken());
    write_bytes(file(), c.bytes);
    const auto store = loaded();
    const std::vector<std::string> names = names_of(*store);
    // This case leaves `names` empty in the table and is checked by count and last name instead.
    const bool full = std::string(c.what) == "fifty-one";
    if (full) {
      EXPECT_EQ(names.size(), 50U);
      EXPECT_EQ(names.back(), "P50");
    } else {
      EXPECT_EQ(names, c.names);
    }
    if (!names.empty() && names.front() == "Good") {
      EXPECT_TRUE(store->find("good")->armed);
    }
    const std::optional<vz::LoadProblem> problem = store->load_problem();
    // A notice is expected even when some profiles loaded, since others were dropped.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->file_name, "profiles.json");
    EXPECT_NE(problem->reason.find(c.reason), std::string::npos) << problem->reason;
    EXPECT_FALSE(fs::exists(broken()));  // loading changes nothing

    // The next change (a new profile; with fifty, one removed).
    std::vector<std::string> after = names;
    // With fifty profiles loaded a new one would be refused, so the change is a removal, leaving
    // 49.
    if (full) {
      ASSERT_FALSE(store->remove("P50"));
      after.pop_back();
    } else {
      ASSERT_FALSE(store->save(profile("New")));
      after.push_back("New");
    }
    // The copy holds the original bytes, so entries that did not load can still be recovered from
    // it.
    EXPECT_EQ(read_bytes(broken()), c.bytes);
    EXPECT_EQ(names_of(*loaded()), after);
    EXPECT_FALSE(loaded()->load_problem());
    EXPECT_FALSE(store->load_problem());  // the notice ends with the file
  }
}

TEST_F(ProfilesTest, AFileChangedSinceItWasReadIsKeptBeforeItIsReplaced) {
  vz::ProfileStore store(file());
  store.load();
  ASSERT_FALSE(store.save(profile("Mine")));
  ASSERT_FALSE(store.save(profile("Mine too")));
  EXPECT_FALSE(fs::exists(broken()));  // its own writes are seen

  const std::string by_hand = R"({"profiles": [{"name": "Written by hand"}]})";
  write_bytes(file(), by_hand);
  // The store works from its own list, not the changed file: removing "Mine" leaves "Mine too",
  // and the handwritten profile survives only in the copy.
  ASSERT_FALSE(store.remove("Mine"));
  EXPECT_EQ(read_bytes(broken()), by_hand);
  EXPECT_EQ(names_of(*loaded()), std::vector<std::string>{"Mine too"});

  // Made while nothing was there at the load: kept too.
  fs::remove(file());
  fs::remove(broken());
  // This store loads with no file present, so the file written next is one it has never seen.
  const auto fresh = loaded();
  write_bytes(file(), by_hand);
  ASSERT_FALSE(fresh->save(profile("First")));
  EXPECT_EQ(read_bytes(broken()), by_hand);
}

TEST_F(ProfilesTest, AFileThatCannotBeKeptIsNotReplaced) {
  write_bytes(file(), "not json");
  const auto store = loaded();
  // The folder has something inside it, so it cannot simply be deleted or replaced by a file of
  // that name.
  fs::create_directories(broken() / "in the way");  // a folder where the copy would go
  const std::optional<std::string> refused = store->save(profile("New"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("nothing was changed"), std::string::npos) << *refused;
  EXPECT_EQ(read_bytes(file()), "not json");
  // The new profile must not stay in memory either, or the list would differ from the file.
  EXPECT_TRUE(store->profiles().empty());
}

}  // namespace
