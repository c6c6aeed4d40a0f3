// The settings folder turned read-only or full under a running program, for
// real (a small memory file system of the test's own, remounted read-only or
// filled up): a save says which file and why, keeps both files as they were
// and leaves no temporary file behind, the settings stay as the user set
// them, and the next save once the folder takes writes again stores them.
// Skipped where the test may not mount a file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "engine/clicker.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vz-settings-folder-" + std::to_string(getpid()));
    fs::create_directories(root_);
    if (!shell("mount -t tmpfs -o size=64k vz-settings '" + root_.string() + "' 2>/dev/null")) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    mounted_ = true;
    fs::create_directories(root_ / "VazizIvivize");
    config_ = root_ / "VazizIvivize" / "config.json";
  }
  void TearDown() override {
    if (mounted_) shell("umount '" + root_.string() + "'");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The names in the settings folder, one per line.
  std::string listing() const {
    std::string names;
    for (const auto& entry : fs::directory_iterator(config_.parent_path()))
      names += entry.path().filename().string() + "\n";
    return names;
  }

  fs::path root_, config_;
  bool mounted_ = false;
};

TEST_F(SettingsFolder, ASaveIntoAReadOnlyOrFullFolderSaysWhyAndLosesNothing) {
  struct Case {
    const char* what;
    std::function<bool()> make, lift;
    int error;
  };
  const fs::path filler = root_ / "filler";
  const Case cases[] = {
      {"read-only", [&] { return shell("mount -o remount,ro '" + root_.string() + "'"); },
       [&] { return shell("mount -o remount,rw '" + root_.string() + "'"); }, EROFS},
      {"full",
       [&] {
         // Filled to the last block: the write stops where the room ends.
         std::ofstream(filler, std::ios::binary) << std::string(128 * 1024, 'x');
         return fs::exists(filler);
       },
       [&] { return fs::remove(filler); }, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vz::platform::FakeClock clock;
    vz::platform::FakeInput input{&clock};
    vz::Clicker state(input, clock);
    state.toggle_key.store(std::string("f6"));
    state.stop_after_outputs.store(5);
    ASSERT_EQ(*vz::save_all_settings(state, config_).find("ok"), vz::json::Value(true));
    const std::string config_before = read_bytes(config_);
    const std::string options_before = read_bytes(vz::options_path(config_));
    const std::string names_before = listing();

    ASSERT_TRUE(c.make());
    state.toggle_key.store(std::string("f7"));
    state.stop_after_outputs.store(7);
    const vz::json::Value refused = vz::save_all_settings(state, config_);
    EXPECT_EQ(*refused.find("ok"), vz::json::Value(false));
    const vz::json::Value* error = refused.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->as_string(), "config.json: " + std::system_category().message(c.error));
    EXPECT_EQ(read_bytes(config_), config_before);
    EXPECT_EQ(read_bytes(vz::options_path(config_)), options_before);
    EXPECT_EQ(listing(), names_before) << "a temporary file was left behind";
    EXPECT_EQ(state.toggle_key.load(), std::optional<std::string>("f7")) << "the setting was lost";
    EXPECT_EQ(state.stop_after_outputs.load(), 7u);

    ASSERT_TRUE(c.lift());
    ASSERT_EQ(*vz::save_all_settings(state, config_).find("ok"), vz::json::Value(true));
    vz::Clicker loaded(input, clock);
    vz::load_all_settings(loaded, config_);
    EXPECT_EQ(loaded.toggle_key.load(), std::optional<std::string>("f7"));
    EXPECT_EQ(loaded.stop_after_outputs.load(), 7u);
    EXPECT_EQ(listing(), names_before);
  }
}

}  // namespace
