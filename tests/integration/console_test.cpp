// The console on the test display: hotkey in through XTest, clicks out to a
// window, page scripts and results on standard output (console_test.sh).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/kept_output.h"

namespace {

TEST(Console, F6SwitchesLeftClicksOnAndOff) {
  const std::filesystem::path console =
      std::filesystem::path(VZ_BINARY_DIR) / "tools" / "vazizivivize-console";
  ASSERT_TRUE(std::filesystem::exists(console)) << console << " is not built";
  const std::string command =
      "bash '" VZ_SOURCE_DIR "/tests/integration/console_test.sh' '" + console.string() + "'";
  // A failed run keeps its work folder there.
  setenv("VZ_KEPT_DIR", vz::test::kept_folder().c_str(), 0);
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
