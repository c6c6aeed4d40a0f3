#include "log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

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
    vz::log::swallowed("input.poll", "reading the key state");
  }
  EXPECT_EQ(vz::log::last_line_for_test(),
            "warning input.poll: reading the key state failed: no such device");
  try {
    throw 42;
  } catch (...) {
    vz::log::swallowed("x", "y");
  }
  EXPECT_EQ(vz::log::last_line_for_test(), "warning x: y failed: unknown error");
}

TEST_F(Log, RepeatsAreCountedNotWrittenAgain) {
  ASSERT_TRUE(vz::log::open_file(dir_ / "sub" / "app.log"));
  for (int i = 0; i < 100; ++i) vz::log::warn("listener", "key query failed");
  vz::log::warn("listener", "something else");
  vz::log::warn("other", "key query failed");  // another place is not a repeat
  vz::log::flush();
  const std::string text = read_all(dir_ / "sub" / "app.log");
  const auto first = text.find("listener: key query failed");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(first, text.rfind("listener: key query failed"));  // written once
  EXPECT_NE(text.find("listener: the previous message repeated 99 more times"), std::string::npos);
  EXPECT_NE(text.find("warning listener: something else"), std::string::npos);
  EXPECT_NE(text.find("warning other: key query failed"), std::string::npos);
}

TEST_F(Log, FileIsCappedWithOneOlderCopy) {
  const fs::path path = dir_ / "app.log";
  ASSERT_TRUE(vz::log::open_file(path, 1000));
  for (int i = 0; i < 200; ++i) vz::log::info("place", "line number " + std::to_string(i));
  vz::log::flush();
  EXPECT_LE(fs::file_size(path), 1000u);
  ASSERT_TRUE(fs::exists(dir_ / "app.log.1"));
  EXPECT_LE(fs::file_size(dir_ / "app.log.1"), 1000u);
  EXPECT_NE(read_all(path).find("line number 199"), std::string::npos);
}

TEST_F(Log, UnopenableFileIsRefused) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(vz::log::open_file(dir_ / "file" / "app.log"));
  vz::log::info("place", "still written to standard error only");
  EXPECT_EQ(vz::log::last_line_for_test(), "info place: still written to standard error only");
}

}  // namespace
