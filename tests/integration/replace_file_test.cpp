// The Linux file replace: what it keeps of the file it replaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vz-replace-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(ReplaceFileTest, KeepsTheModeOfTheReplacedFile) {
  const fs::path target = dir_ / "config.json";
  std::ofstream(target) << "old";
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  EXPECT_EQ(vz::platform::replace_file_atomically(target, "new"), std::nullopt);
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), mode);
}

TEST_F(ReplaceFileTest, FollowsASymbolicLinkAndKeepsIt) {
  const fs::path real = dir_ / "real.json";
  const fs::path link = dir_ / "link.json";
  std::ofstream(real) << "old";
  fs::create_symlink(real, link);
  EXPECT_EQ(vz::platform::replace_file_atomically(link, "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(real), "new");
}

TEST_F(ReplaceFileTest, RefusesWithTheSystemsTextAndLeavesNothingBehind) {
  const fs::path marked = dir_ / "marked.json";
  std::ofstream(marked) << "old";
  fs::permissions(marked, fs::perms::owner_read);
  const auto refused = vz::platform::replace_file_atomically(marked, "new");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, std::system_category().message(EACCES));
  EXPECT_EQ(read_bytes(marked), "old");

  const auto missing = vz::platform::replace_file_atomically(dir_ / "no" / "such.json", "new");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::system_category().message(ENOENT));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFileTest, WritesLargeContentWhole) {
  const fs::path target = dir_ / "big.bin";
  std::string data(1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  EXPECT_EQ(vz::platform::replace_file_atomically(target, data), std::nullopt);
  EXPECT_EQ(read_bytes(target), data);
}

}  // namespace
