// The command line: the two questions are answered, any other argument is
// refused with the usage and status 2, and no argument starts the program.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz {
namespace {

TEST(CommandLine, QuestionsAreAnsweredOtherArgumentsRefusedNoneStartsTheProgram) {
  const std::string version = "VazizIvivize " VZ_PROJECT_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    const char* starts_with;  // nullptr: the program starts
    bool error;               // standard error and status 2
  };
  const std::vector<Case> cases = {
      {{}, nullptr, false},
      {{"--version"}, version.c_str(), false},
      {{"--help"}, "Usage: vazizivivize [--version | --help]\n", false},
      {{"-h"}, "Usage: vazizivivize", false},
      {{"--help", "--version"}, "Usage:", false},  // the first one decides
      {{"--version", "--bogus"}, version.c_str(), false},
      {{"--bogus"}, "vazizivivize: unknown argument: --bogus\nUsage: vazizivivize", true},
      {{"--bogus", "--version"}, "vazizivivize: unknown argument: --bogus\n", true},
      {{"-v"}, "vazizivivize: unknown argument: -v\n", true},
      {{"--VERSION"}, "vazizivivize: unknown argument: --VERSION\n", true},
      {{"--version=1"}, "vazizivivize: unknown argument: --version=1\n", true},
      {{"file.txt"}, "vazizivivize: unknown argument: file.txt\n", true},
      {{""}, "vazizivivize: unknown argument: \n", true},
  };
  for (const Case& c : cases) {
    const auto answer = command_line_answer(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    if (!c.starts_with) {
      EXPECT_FALSE(answer.has_value()) << shown;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << shown;
    EXPECT_EQ(answer->text.rfind(c.starts_with, 0), 0u) << shown << ": " << answer->text;
    EXPECT_EQ(answer->text.back(), '\n') << shown;
    EXPECT_EQ(answer->error, c.error) << shown;
    EXPECT_EQ(answer->status(), c.error ? 2 : 0) << shown;
  }
  EXPECT_EQ(command_line_answer({"--version"})->text, version) << "exactly one line";
  // A refusal carries the whole usage, as --help gives it.
  EXPECT_NE(command_line_answer({"--bogus"})->text.find(command_line_answer({"--help"})->text),
            std::string::npos);
}

}  // namespace
}  // namespace vz
