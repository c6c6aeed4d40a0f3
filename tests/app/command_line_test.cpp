// The command line: the two questions are answered, everything else starts
// the program as before.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vz {
namespace {

TEST(CommandLine, VersionAndHelpAreAnsweredAnythingElseStartsTheProgram) {
  const std::string version = "VazizIvivize " VZ_PROJECT_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    const char* starts_with;  // nullptr: the program starts
  };
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{"--version"}, version.c_str()},
      {{"--help"}, "Usage: vazizivivize [--toggle | --on | --off | --version | --help]\n"},
      {{"--on", "--help"}, "Usage:"},  // a question goes before a request
      {{"-h"}, "Usage: vazizivivize"},
      {{"--unknown", "--version"}, version.c_str()},  // unknown ones are passed over
      {{"--help", "--version"}, "Usage:"},            // the first question wins
      {{"--unknown"}, nullptr},
      {{"-v"}, nullptr},
      {{"--VERSION"}, nullptr},
      {{"--version=1"}, nullptr},
      {{"file.txt"}, nullptr},
  };
  for (const Case& c : cases) {
    const auto answer = command_line_answer(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    if (!c.starts_with) {
      EXPECT_FALSE(answer.has_value()) << shown;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << shown;
    EXPECT_EQ(answer->rfind(c.starts_with, 0), 0u) << shown << ": " << *answer;
    EXPECT_EQ(answer->back(), '\n') << shown;
  }
  EXPECT_EQ(*command_line_answer({"--version"}), version) << "exactly one line";
}

TEST(CommandLine, TheFirstOutputRequestIsTaken) {
  struct Case {
    std::vector<std::string> args;
    std::optional<OutputSwitch> request;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--toggle"}, OutputSwitch::Toggle},
      {{"--on"}, OutputSwitch::On},
      {{"--off"}, OutputSwitch::Off},
      {{"--unknown", "--off", "--on"}, OutputSwitch::Off},
      {{"--ON"}, std::nullopt},
      {{"--on=1"}, std::nullopt},
      {{"on"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_line_request(c.args), c.request)
        << (c.args.empty() ? "(none)" : c.args.front());
  }
}

}  // namespace
}  // namespace vz
