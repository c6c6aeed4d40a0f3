// Profiles chosen from a later start ("vazizivivize --profile NAME [--on]")
// against a running console on the test display (profile_request_test.sh).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(ProfileRequest, ALaterStartSwitchesTheRunningConsolesProfile) {
  const std::filesystem::path binary(VZ_BINARY_DIR);
  const std::filesystem::path console = binary / "tools" / "vazizivivize-console";
  ASSERT_TRUE(std::filesystem::exists(console)) << console << " is not built";
  // The program where it is built; else the console, which takes the same options.
  std::filesystem::path program = binary / "src" / "vazizivivize";
  if (!std::filesystem::exists(program)) program = console;
  const std::string command = "bash '" VZ_SOURCE_DIR
                              "/tests/integration/profile_request_test.sh' '" +
                              console.string() + "' '" + program.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
