// A failed test's folder kept for whoever reads the failure: the program's
// logs, settings and records are copied (regular files and folders only) to
// a folder of their own under $VZ_KEPT_DIR, or <build folder>/kept-on-failure
// without it, named after the test and the process, so a later run never
// overwrites them; the test's output names where. Nothing is kept when the
// test passed. For one test thread; nothing throws.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace vz::test {

inline std::filesystem::path kept_folder() {
  const char* kept = std::getenv("VZ_KEPT_DIR");
  if (kept != nullptr && *kept != '\0') return kept;
  return std::filesystem::path(VZ_BINARY_DIR) / "kept-on-failure";
}

// Called from a fixture's TearDown, before `folder` is removed.
inline void keep_if_failed(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (!::testing::Test::HasFailure()) return;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("test");
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path to = kept_folder() / (name + "-" + std::to_string(getpid()));
  std::error_code error;
  fs::create_directories(to, error);
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    const fs::path target = to / fs::relative(it->path(), folder, ignored);
    if (it->is_symlink(ignored)) continue;
    if (it->is_directory(ignored)) {
      fs::create_directories(target, ignored);
    } else if (it->is_regular_file(ignored)) {
      fs::create_directories(target.parent_path(), ignored);
      if (fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ignored)) ++files;
    }
  }
  std::cout << "[kept] " << files << " files of " << folder.string() << " in " << to.string()
            << (error ? " (stopped: " + error.message() + ")" : "") << "\n";
}

}  // namespace vz::test
