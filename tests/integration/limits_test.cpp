// Limits and safety through the console on the test display
// (limits_test.sh): a limit counted at a window, the corner stop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/kept_output.h"

namespace {

TEST(ConsoleLimits, TwoHundredClicksThenOffAndTheCornerStop) {
  const std::filesystem::path console =
      std::filesystem::path(VZ_BINARY_DIR) / "tools" / "vazizivivize-console";
  ASSERT_TRUE(std::filesystem::exists(console)) << console << " is not built";
  const std::string command =
      "bash '" VZ_SOURCE_DIR "/tests/integration/limits_test.sh' '" + console.string() + "'";
  // A failed run keeps its work folder there.
  setenv("VZ_KEPT_DIR", vz::test::kept_folder().c_str(), 0);
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
