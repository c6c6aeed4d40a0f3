// The start-up sequence's portable parts: where the resources are found, and
// the single-instance rule that lets a second copy start nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("vz-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void page_in(const fs::path& base) {
    fs::create_directories(base / "ui");
    std::ofstream(base / "ui" / "index.html") << "<html></html>";
  }

 private:
  fs::path path_;
};

TEST(BaseDir, FoundBesideTheProgramInTheShareFolderOrAboveABuildTree) {
  struct Case {
    const char* exe;
    const char* base;  // where ui/index.html is
  };
  const Case cases[] = {
      {"app/vazizivivize", "app"},                                    // beside the program
      {"usr/bin/vazizivivize", "usr/share/vazizivivize"},            // installed
      {"src-tree/build/dev/src/vazizivivize", "src-tree"},           // build tree in the sources
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.page_in(dir.path() / c.base);
    EXPECT_EQ(find_base_dir(dir.path() / c.exe), dir.path() / c.base) << c.exe;
  }
}

TEST(BaseDir, BesideTheProgramComesFirstAndAMissingPageFallsBackToTheProgramFolder) {
  TempDir dir;
  dir.page_in(dir.path());
  dir.page_in(dir.path() / "bin");
  EXPECT_EQ(find_base_dir(dir.path() / "bin" / "vazizivivize"), dir.path() / "bin");
  TempDir empty;
  EXPECT_EQ(find_base_dir(empty.path() / "x" / "vazizivivize").parent_path(), empty.path())
      << "no page anywhere: the program's own folder";
  auto candidates = base_dir_candidates("/opt/vz/bin/vazizivivize");
  ASSERT_GE(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], fs::path("/opt/vz/bin"));
  EXPECT_EQ(candidates[1], fs::path("/opt/vz/share/vazizivivize"));
  EXPECT_EQ(candidates.back(), fs::path("/"));
}

class RecordingSingleInstance : public platform::SingleInstance {
 public:
  RecordingSingleInstance(platform::MarkerResult result, std::vector<std::string>& log)
      : result_(result), log_(log) {}
  platform::MarkerResult create_marker(std::string_view name) override {
    log_.push_back("marker " + std::string(name));
    return result_;
  }
  platform::NativeHandle find_window(std::string_view title) override {
    log_.push_back("find " + std::string(title));
    return 42;
  }
  void restore_and_focus(platform::NativeHandle window) override {
    log_.push_back("focus " + std::to_string(window));
  }

 private:
  platform::MarkerResult result_;
  std::vector<std::string>& log_;
};

AppPlatform recording_platform(platform::MarkerResult marker, std::vector<std::string>& log) {
  AppPlatform p;
  p.make_dpi_aware = [&log] { log.push_back("dpi"); };
  p.make_single_instance = [marker, &log] {
    return std::make_unique<RecordingSingleInstance>(marker, log);
  };
  p.make_input = [&log]() -> std::unique_ptr<platform::InputFacility> {
    log.push_back("input");
    throw std::runtime_error("no input in this test");
  };
  p.make_shell = [&log]() -> std::unique_ptr<platform::Shell> {
    log.push_back("shell");
    throw std::runtime_error("no shell in this test");
  };
  return p;
}

TEST(StartUp, ASecondCopyFocusesTheFirstAndStartsNothing) {
  std::vector<std::string> log;
  AppPlatform p = recording_platform(platform::MarkerResult::AlreadyExists, log);
  EXPECT_EQ(run_app(p), 0);
  const std::vector<std::string> expected{"dpi", "marker VazizIvivize_SingleInstance_5B93A0E7",
                                          "find VazizIvivize", "focus 42"};
  EXPECT_EQ(log, expected);
}

TEST(StartUp, AMarkerThatCannotBeMadeDoesNotStopTheProgram) {
  for (auto marker : {platform::MarkerResult::Created, platform::MarkerResult::Failed}) {
    std::vector<std::string> log;
    AppPlatform p = recording_platform(marker, log);
    EXPECT_THROW(run_app(p), std::runtime_error);  // it went on to the input facility
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "input");
  }
}

}  // namespace
}  // namespace vz
