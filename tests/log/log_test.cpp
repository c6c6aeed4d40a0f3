/*
 * Checks the log through its two outputs: the last line kept in memory, and the bytes of the file
 * on disk. The log's state is shared by the whole process, so the fixture resets it and silences
 * standard error before each test, then closes the file before its directory is removed. Tests
 * that read the file call flush first, because only then is the text, including a pending repeat
 * count, sure to be there. Together they cover the wording of a line, the folding of repeats,
 * escaping, and the limits on line and file size.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps Windows from turning CRLF into LF, so the checks on '\r' and on line ends see
// the bytes as stored. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    vz::log::reset_for_test();
    vz::log::set_stderr(false);
    // The test's name is part of the path, so tests of this fixture do not share a directory.
    // Nothing is created here; that is left to the test or to open_file.
    dir_ = fs::temp_directory_path() /
           ("vz-log-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    vz::log::close_file();  // an open file cannot be removed on Windows
    vz::log::set_stderr(true);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Log, SwallowedFailureNamesThePlaceWhatWasDoneAndWhy) {
  try {
    throw std::runtime_error("no such device");
  } catch (...) {
    // No exception is passed: the reason is taken from the one being handled, so this call has to
    // stand inside the catch block.
    vz::log::swallowed("input.poll", "reading the key state");
  }
  EXPECT_EQ(vz::log::last_line_for_test(),
            "warning input.poll: reading the key state failed: no such device");
  try {
    // An int has no what(), so the line falls back to "unknown error".
    throw 42;
  } catch (...) {
    vz::log::swallowed("x", "y");
  }
  EXPECT_EQ(vz::log::last_line_for_test(), "warning x: y failed: unknown error");
}

TEST_F(Log, RepeatsAreCountedNotWrittenAgain) {
  // Neither dir_ nor "sub" exists yet, so open_file has to create the missing directories itself.
  ASSERT_TRUE(vz::log::open_file(dir_ / "sub" / "app.log"));
  for (int i = 0; i < 100; ++i) vz::log::warn("listener", "key query failed");
  vz::log::warn("listener", "something else");
  vz::log::warn("other", "key query failed");  // another place is not a repeat
  vz::log::flush();
  const std::string text = read_all(dir_ / "sub" / "app.log");
  const auto first = text.find("listener: key query failed");
  ASSERT_NE(first, std::string::npos);
  // The count line speaks of "the previous message" and does not quote it, so first and last match
  // coincide when the text was written once. Of 100 equal calls one is written and 99 are counted.
  EXPECT_EQ(first, text.rfind("listener: key query failed"));  // written once
  EXPECT_NE(text.find("listener: the previous message repeated 99 more times"), std::string::npos);
  EXPECT_NE(text.find("warning listener: something else"), std::string::npos);
  EXPECT_NE(text.find("warning other: key query failed"), std::string::npos);
}

TEST_F(Log, FileIsCappedWithOneOlderCopy) {
  const fs::path path = dir_ / "app.log";
  ASSERT_TRUE(vz::log::open_file(path, 1000));
  // The number makes each message different, or they would be folded as repeats. At 26 bytes or
  // more a line, 200 lines pass 5000 bytes, so the cap of 1000 is reached several times and the
  // older copy has to be replaced.
  for (int i = 0; i < 200; ++i) vz::log::info("place", "line number " + std::to_string(i));
  vz::log::flush();
  EXPECT_LE(fs::file_size(path), 1000u);
  ASSERT_TRUE(fs::exists(dir_ / "app.log.1"));
  EXPECT_LE(fs::file_size(dir_ / "app.log.1"), 1000u);
  EXPECT_NE(read_all(path).find("line number 199"), std::string::npos);
}

TEST_F(Log, UnopenableFileIsRefused) {
  fs::create_directories(dir_);
  // The temporary stream closes at the end of this statement. A regular file then stands where the
  // next path needs a directory, so opening must fail.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(vz::log::open_file(dir_ / "file" / "app.log"));
  vz::log::info("place", "still written to standard error only");
  EXPECT_EQ(vz::log::last_line_for_test(), "info place: still written to standard error only");
}

// A text read from a file cannot start a line of its own: every control
// character and line end in it is written as an escape.
TEST_F(Log, ControlCharactersAndLineEndsAreEscaped) {
  const fs::path path = dir_ / "app.log";
  ASSERT_TRUE(vz::log::open_file(path));
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"a\nwarning app: forged", "a\\nwarning app: forged"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"tab\tbell\a esc\x1b[31m del\x7f nul" + std::string(1, '\0') + "!",
       "tab\\tbell\\x07 esc\\x1b[31m del\\x7f nul\\x00!"},
      {"next line\u0085 csi\u009b sep\u2028 par\u2029",
       "next line\\u0085 csi\\u009b sep\\u2028 par\\u2029"},
      {"caf\u00e9 \u2027 \U0001F600 \xff\xc2", "caf\u00e9 \u2027 \U0001F600 \xff\xc2"},
  };
  for (const Case& c : cases) {
    vz::log::warn("record", c.text);
    EXPECT_EQ(vz::log::last_line_for_test(), "warning record: " + c.written);
  }
  vz::log::flush();
  const std::string text = read_all(path);
  // One line end per record: five cases, five '\n', although some of the texts hold line ends
  // themselves.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t{std::size(cases)});
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(Log, AValueIsCutTo200CharactersWithItsFullLength) {
  EXPECT_EQ(vz::log::value("shift"), "shift");
  EXPECT_EQ(vz::log::value("a\nb"), "a\\nb");
  const std::string two_mb(2 * 1024 * 1024, 'k');
  EXPECT_EQ(vz::log::value(two_mb), std::string(200, 'k') + "... (2097152 bytes in all)");
  // Characters, not bytes: 250 two-byte letters give 200 of them.
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\u00e9";
  std::string first;
  for (int i = 0; i < 200; ++i) first += "\u00e9";
  EXPECT_EQ(vz::log::value(accents), first + "... (500 bytes in all)");
  // Exactly 200 characters is still within the limit, so no length note is added; the second
  // argument below sets another limit.
  EXPECT_EQ(vz::log::value(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(vz::log::value("abcdef", 3), "abc... (6 bytes in all)");
}

// However long one message is, the line stays short and the file within its cap.
TEST_F(Log, AHugeMessageIsCutAndTheFileKeepsItsCap) {
  const fs::path path = dir_ / "app.log";
  ASSERT_TRUE(vz::log::open_file(path));         // the program's cap, 512 KiB
  const std::string huge(8 * 1024 * 1024, 'x');  // 16 times the file's cap
  vz::log::warn("held_record", "the record holds " + huge);
  vz::log::warn("held_record", "the record holds " + huge + "y");  // not a repeat
  vz::log::flush();
  const std::string line = vz::log::last_line_for_test();
  EXPECT_LE(line.size(), vz::log::kMaxLineBytes);
  // The note counts the message before the cut, without level and place: 17 bytes of "the record
  // holds ", 8388608 of x and 1 of y make 8388626.
  EXPECT_TRUE(line.ends_with("... (8388626 bytes in all)")) << line.substr(line.size() - 60);
  EXPECT_LE(fs::file_size(path), 512u * 1024);
  // Two lines were written, each within kMaxLineBytes, with 100 bytes apiece allowed for what the
  // file adds around them.
  EXPECT_LE(fs::file_size(path), 2 * (vz::log::kMaxLineBytes + 100));

  // A cap smaller than one line still holds.
  ASSERT_TRUE(vz::log::open_file(dir_ / "small.log", 100));
  vz::log::warn("place", std::string(3000, 'z'));
  vz::log::flush();
  EXPECT_LE(fs::file_size(dir_ / "small.log"), 100u);
  const std::string text = read_all(dir_ / "small.log");
  // Even when the cap cuts into a line, the file ends with a line end, so a later line would not
  // run on from this one.
  EXPECT_TRUE(text.ends_with("zz\n"));
}

}  // namespace
