// The held-output record on disk: what one process's record says while its
// holders come and go, and what the next start makes of the records a killed
// run left, hostile ones included (the fake input facility stands for the
// keyboard and the mouse).
#include "engine/held_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/clicker_rig.h"
#include "log/log.h"
#include "platform/fake/fake_input.h"
#include "platform/system.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using platform::FakeInput;
using Kind = FakeInput::Kind;

// A process id no process has (beyond what either system hands out).
constexpr std::uint64_t kDeadPid = 3999999999u;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class HeldRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    log::reset_for_test();
    base_ = fs::temp_directory_path() /
            ("vz-held-" + std::to_string(platform::process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    for (const fs::path& folder : folders()) fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(base_); }

  std::vector<fs::path> folders() const { return {base_ / "runtime", base_ / "fallback"}; }
  // A record that a run with process id `pid` left in `folder`.
  fs::path left_record(const fs::path& folder, const std::vector<HeldOutput>& held,
                       std::uint64_t pid = kDeadPid) {
    const fs::path path = folder / (HeldOutputRecord::base_name(kTag) + "-" + std::to_string(pid));
    write_all(path, HeldOutputRecord::format(held));
    return path;
  }
  std::vector<HeldOutput> release(FakeInput& input) {
    return release_left_held_output(input, folders(), kTag, platform::process_id());
  }

  static constexpr const char* kTag = "_5";
  fs::path base_;
};

TEST_F(HeldRecord, TheFileNamesEveryHolderUntilTheLastIsGone) {
  HeldOutputRecord record(folders(), kTag, 4242);
  const std::vector<fs::path> paths = record.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], base_ / "runtime" / "vazizivivize-held-output-_5-4242");
  EXPECT_EQ(paths[1], base_ / "fallback" / "vazizivivize-held-output-_5-4242");
  for (const fs::path& path : paths) EXPECT_FALSE(fs::exists(path));

  const std::uint64_t shift = record.add({"shift", "50"});
  for (const fs::path& path : paths) {
    EXPECT_EQ(HeldOutputRecord::parse(read_all(path)), (std::vector<HeldOutput>{{"shift", "50"}}));
  }
  const std::uint64_t click = record.add({"left_click", ""});
  const std::uint64_t shift_again = record.add({"shift", "50"});
  record.remove(shift);
  for (const fs::path& path : paths) {
    EXPECT_EQ(HeldOutputRecord::parse(read_all(path)),
              (std::vector<HeldOutput>{{"left_click", ""}, {"shift", "50"}}));
  }
  record.remove(click);
  record.remove(click);  // a second removal changes nothing
  EXPECT_EQ(record.held(), (std::vector<HeldOutput>{{"shift", "50"}}));
  for (const fs::path& path : paths) EXPECT_TRUE(fs::exists(path));
  record.remove(shift_again);
  for (const fs::path& path : paths) EXPECT_FALSE(fs::exists(path));
  // Nothing but the records was ever left in the folders.
  for (const fs::path& folder : folders()) EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(HeldRecord, ContentIsReadBackAndAnythingElseIsNotARecord) {
  const std::vector<HeldOutput> held = {{"shift", "50"}, {"page down", "117"}, {"left_click", ""}};
  EXPECT_EQ(HeldOutputRecord::parse(HeldOutputRecord::format(held)), held);
  EXPECT_EQ(HeldOutputRecord::parse(HeldOutputRecord::format({})), std::vector<HeldOutput>{});
  // An earlier version's record: the held output's name alone.
  EXPECT_EQ(HeldOutputRecord::parse("left_click"), (std::vector<HeldOutput>{{"left_click", ""}}));
  EXPECT_EQ(HeldOutputRecord::parse(R"({"held":[{"output":"a"}]})"),
            (std::vector<HeldOutput>{{"a", ""}}));
  const char* refused[] = {
      "",
      "shift\nleft_click",
      "{",
      "{}",
      R"({"held":{}})",
      R"({"held":[{"code":"50"}]})",
      R"({"held":[{"output":""}]})",
      R"({"held":[{"output":5}]})",
      R"({"held":[{"output":"a","code":50}]})",
      R"({"held":[{"output":"a\u001b[2J"}]})",
      R"({"held":[{"output":"a","code":"1234567890123456789012345678901234567890x"}]})",
  };
  for (const char* text : refused) EXPECT_FALSE(HeldOutputRecord::parse(text)) << text;
  EXPECT_FALSE(HeldOutputRecord::parse(std::string(101, 'a')));
}

// A key held on one layout is released by the code it was pressed with, also
// when the layout now gives its name another code; a key that is up is left
// alone; a mouse button is always released.
TEST_F(HeldRecord, AStartReleasesWhatAKilledRunHeldByItsCode) {
  FakeInput input;
  // The run held "a" as code "k38" and then the layout changed: "a" is now
  // "k24", and "k38" carries "q", which is still down.
  input.set_key_code("a", "k24");
  input.set_key_code("q", "k38");
  input.set_down("q", true);
  const fs::path runtime = left_record(folders()[0], {{"a", "k38"}, {"left_click", ""}});
  // The same record in the fixed folder, and another run's with a key up.
  const fs::path fallback = left_record(folders()[1], {{"a", "k38"}, {"left_click", ""}});
  const fs::path older = left_record(folders()[1], {{"f6", "#f6"}}, kDeadPid - 1);

  const std::vector<HeldOutput> released = release(input);
  EXPECT_EQ(released, (std::vector<HeldOutput>{{"a", "k38"}, {"left_click", ""}}));
  const auto outputs = input.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].kind, Kind::ReleaseKey);
  EXPECT_EQ(outputs[0].code, "k38");
  EXPECT_EQ(outputs[1].kind, Kind::ReleaseButton);
  for (const fs::path& path : {runtime, fallback, older}) EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(log::last_line_for_test(),
            "info held_record: released left_click, left held by a previous run");
}

TEST_F(HeldRecord, AnEarlierVersionsRecordIsReleasedByName) {
  FakeInput input;
  input.set_down("shift", true);
  const fs::path path = folders()[0] / HeldOutputRecord::base_name(kTag);
  write_all(path, "shift");
  EXPECT_EQ(release(input), (std::vector<HeldOutput>{{"shift", ""}}));
  ASSERT_EQ(input.outputs().size(), 1u);
  EXPECT_EQ(input.outputs()[0].name, "shift");
  EXPECT_FALSE(fs::exists(path));
}

// Records of another display, of a copy running now, and other files are
// none of this start's business.
TEST_F(HeldRecord, OnlyThisDisplaysRecordsOfEndedRunsAreTaken) {
  FakeInput input;
  input.set_down("shift", true);
  const fs::path folder = folders()[0];
  const std::string others[] = {
      "vazizivivize-held-output-_50-" + std::to_string(kDeadPid),  // display :50
      "vazizivivize-held-output-" + std::to_string(kDeadPid),      // no display
      "vazizivivize-held-output-_5-12x",
      "vazizivivize-held-output-_5-",
      "unrelated",
  };
  for (const std::string& name : others) write_all(folder / name, "shift");
  // This test's own process runs: its record is its own.
  const fs::path running = left_record(folder, {{"shift", "#shift"}}, platform::process_id());
  EXPECT_TRUE(release_left_held_output(input, folders(), kTag, kDeadPid - 7).empty());
  EXPECT_TRUE(input.outputs().empty());
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(running));
}

// What a file at a record's name holds goes to the log escaped and cut short,
// and a file too large is not read at all.
TEST_F(HeldRecord, HostileRecordsAreRemovedAndLoggedBriefly) {
  FakeInput input;
  input.set_down("shift", true);
  const fs::path folder = folders()[0];
  // Records of ended runs, by name: the base and a process id nobody has.
  const auto name = [](int n) {
    return HeldOutputRecord::base_name(kTag) + "-" + std::to_string(kDeadPid - n);
  };
  write_all(folder / name(1), "{\"held\":[{\"output\":\"shift\"}]}\nwarning forged line");
  EXPECT_TRUE(release_left_held_output(input, {folder}, kTag, 0).empty());
  const std::string line = log::last_line_for_test();
  EXPECT_NE(line.find("is not one this program wrote"), std::string::npos) << line;
  EXPECT_NE(line.find("\\nwarning forged line"), std::string::npos) << line;

  write_all(folder / name(2), std::string(kMaxRecordBytes + 1, 'x'));
  EXPECT_TRUE(release_left_held_output(input, {folder}, kTag, 0).empty());
  EXPECT_NE(log::last_line_for_test().find("larger than 4096 bytes"), std::string::npos);

  write_all(folder / name(3), std::string(3000, 'y'));  // within the size, not a record
  EXPECT_TRUE(release_left_held_output(input, {folder}, kTag, 0).empty());
  EXPECT_LE(log::last_line_for_test().size(), 600u);
  EXPECT_NE(log::last_line_for_test().find("(3000 bytes in all)"), std::string::npos);

  // A folder at a record's name is left where it is, and nothing stops.
  fs::create_directories(folder / name(4) / "inside");
  EXPECT_TRUE(release_left_held_output(input, {folder}, kTag, 0).empty());
  EXPECT_NE(log::last_line_for_test().find("a folder is at the held-output record"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(folder / name(4) / "inside"));
  EXPECT_TRUE(input.outputs().empty());
  for (int n : {1, 2, 3}) EXPECT_FALSE(fs::exists(folder / name(n)));
}

TEST_F(HeldRecord, AKeyNameOrCodeTheInputDoesNotKnowIsLoggedAndTheRestReleased) {
  FakeInput input;
  input.set_down("b", true);
  left_record(folders()[0], {{"no such key", ""}, {"a", "bogus"}, {"b", "#b"}});
  EXPECT_EQ(release(input), (std::vector<HeldOutput>{{"b", "#b"}}));
  EXPECT_EQ(input.outputs().size(), 1u);
}

// Every press that outlives an instant is on disk before it is sent and
// gone once released: a click with a press length, each press of a triple
// click, a key with a press length (by its code). What the file says while
// a press is down is what a run killed at that moment leaves, and the next
// start releases it.
TEST_F(HeldRecord, EveryPressWithALengthIsOnDiskWhileDownAndReleasedAfterAKill) {
  struct Case {
    const char* what;
    std::string action;
    std::uint64_t clicks;
    HeldOutput held;
    std::size_t presses;
    Kind released_as;
  };
  const Case cases[] = {
      {"click", "left_click", 1, {"left_click", ""}, 1, Kind::ReleaseButton},
      {"triple click", "right_click", 3, {"right_click", ""}, 3, Kind::ReleaseButton},
      {"key", "a", 1, {"a", "#a"}, 1, Kind::ReleaseKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldOutputRecord record({folders()[0]}, kTag, kDeadPid);
    const fs::path path = record.paths().front();
    test::ClickerRig rig;
    rig.clock.set_auto_advance(true);
    rig.clicker.set_held_record(&record);
    rig.clicker.output_action.store(c.action);
    rig.clicker.press_ms = 200;
    rig.clicker.clicks_per_output = c.clicks;
    rig.clicker.stop_after_outputs = 1;
    // At every sleep of the worker: the file names the output exactly while
    // it is down. The first such file is kept, as a kill would leave it.
    std::size_t down_sleeps = 0;
    std::string left_by_a_kill;
    rig.clock.on_sleep([&](platform::Clock::Duration) {
      const bool down = !rig.input.held().empty();
      if (!down) {
        EXPECT_FALSE(fs::exists(path));
        return;
      }
      ++down_sleeps;
      EXPECT_EQ(HeldOutputRecord::parse(read_all(path)), std::vector<HeldOutput>{c.held});
      if (left_by_a_kill.empty()) left_by_a_kill = read_all(path);
    });
    rig.clicker.activated = true;
    rig.run_output_worker(rig.clicker.generation());
    rig.clock.on_sleep({});

    std::size_t presses = 0;
    for (const auto& output : rig.input.outputs()) {
      presses += output.kind == Kind::PressButton || output.kind == Kind::PressKey;
    }
    EXPECT_EQ(presses, c.presses);
    EXPECT_GE(down_sleeps, c.presses);
    EXPECT_TRUE(record.held().empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(rig.input.held().empty());

    // The next start, with the output still down, lets go of it.
    write_all(path, left_by_a_kill);
    FakeInput next;
    if (c.released_as == Kind::ReleaseKey) next.set_down("a", true);  // a button always is
    EXPECT_EQ(release(next), std::vector<HeldOutput>{c.held});
    ASSERT_EQ(next.outputs().size(), 1u);
    EXPECT_EQ(next.outputs()[0].kind, c.released_as);
    EXPECT_FALSE(fs::exists(path));
  }
}

// A press that fails leaves nothing in the record (and the output off).
TEST_F(HeldRecord, AFailingPressLeavesNoRecord) {
  for (const std::string action : {"left_click", "a"}) {
    SCOPED_TRACE(action);
    HeldOutputRecord record({folders()[0]}, kTag, kDeadPid);
    test::ClickerRig rig;
    rig.clock.set_auto_advance(true);
    rig.clicker.set_held_record(&record);
    rig.clicker.output_action.store(action);
    rig.clicker.press_ms = 200;
    if (action == "a") {
      rig.input.fail_name("a");
    } else {
      rig.input.fail_mouse(true);
    }
    rig.clicker.activated = true;
    rig.run_output_worker(rig.clicker.generation());
    EXPECT_FALSE(rig.clicker.activated);
    EXPECT_EQ(rig.events.reports(), (std::vector<test::Report>{test::kOff, test::kFailed}));
    EXPECT_TRUE(record.held().empty());
    EXPECT_FALSE(fs::exists(record.paths().front()));
    EXPECT_TRUE(rig.input.held().empty());
  }
}

TEST_F(HeldRecord, WithoutAFolderNothingIsWrittenAndThatIsLogged) {
  HeldOutputRecord record({}, kTag, 1);
  EXPECT_NE(log::last_line_for_test().find("no private folder"), std::string::npos);
  const std::uint64_t ticket = record.add({"shift", "50"});
  EXPECT_EQ(record.held().size(), 1u);
  record.remove(ticket);
  EXPECT_TRUE(record.held().empty());
}

}  // namespace
}  // namespace vz
