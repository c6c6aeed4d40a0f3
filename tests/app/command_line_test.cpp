// The command line: the two questions are answered, the output requests are
// taken, any other argument is refused with the usage and status 2, and no
// argument starts the program.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vz {
namespace {

// Each row gives the arguments and how the answer must begin. Arguments are judged from left to
// right: "--version --bogus" prints the version because the question comes first, while "--bogus
// --version" is refused. A request such as --on does not end the search, so "--on --bogus" is
// still refused and "--on --help" still gets the usage.
TEST(CommandLine, QuestionsAreAnsweredOtherArgumentsRefusedNoneStartsTheProgram) {
  // The macro has to be a string literal, as it is joined to its neighbours at compile time. The
  // rows keep a pointer into this string, so it must outlive them and stay unchanged.
  const std::string version = "VazizIvivize " VZ_PROJECT_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    const char* starts_with;  // nullptr: the program starts
    bool error;               // standard error and status 2
  };
  // The near misses (--ON, --on=1, --VERSION, an empty argument) pin that options match by exact
  // spelling, and that the refusal repeats the argument as it was typed.
  const std::vector<Case> cases = {
      {{}, nullptr, false},
      {{"--version"}, version.c_str(), false},
      {{"--help"}, "Usage: vazizivivize [--toggle | --on | --off | --version | --help]\n", false},
      {{"--on", "--help"}, "Usage:", false},  // a question goes before a request
      {{"--toggle"}, nullptr, false},         // a request: handed to the running copy
      {{"--off", "--on"}, nullptr, false},
      {{"--on", "--bogus"}, "vazizivivize: unknown argument: --bogus\n", true},
      {{"--ON"}, "vazizivivize: unknown argument: --ON\n", true},
      {{"--on=1"}, "vazizivivize: unknown argument: --on=1\n", true},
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
    // Calling front() on an empty vector is undefined, so the row without arguments gets a label
    // of its own.
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    if (!c.starts_with) {
      EXPECT_FALSE(answer.has_value()) << shown;
      continue;
    }
    // ASSERT leaves the test here, since the checks below read through the optional.
    ASSERT_TRUE(answer.has_value()) << shown;
    // rfind with position 0 can match only at the very start, so 0 means "begins with" and a match
    // further on gives npos.
    EXPECT_EQ(answer->text.rfind(c.starts_with, 0), 0u) << shown << ": " << answer->text;
    EXPECT_EQ(answer->text.back(), '\n') << shown;
    EXPECT_EQ(answer->error, c.error) << shown;
    EXPECT_EQ(answer->status(), c.error ? 2 : 0) << shown;
  }
  // The table compares beginnings only, so text after the version would pass there; this compares
  // the whole answer.
  EXPECT_EQ(command_line_answer({"--version"})->text, version) << "exactly one line";
  // A refusal carries the whole usage, as --help gives it.
  EXPECT_NE(command_line_answer({"--bogus"})->text.find(command_line_answer({"--help"})->text),
            std::string::npos);
}

// A misspelt option is simply no request here; refusing it is left to command_line_answer. With
// "--off --on" the first one counts, so the result is Off.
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
      {{"--off", "--on"}, OutputSwitch::Off},
      {{"--ON"}, std::nullopt},
      {{"--on=1"}, std::nullopt},
      {{"on"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals checks presence and value at once: nullopt equals only nullopt.
    EXPECT_EQ(command_line_request(c.args), c.request)
        << (c.args.empty() ? "(none)" : c.args.front());
  }
}

// Both functions get the same arguments. command_line_profile only reads the name and whether --on
// is there, so "--profile A --off" still yields A; that the combination is refused shows only in
// command_line_answer. A profile that was found is therefore no proof that the command line is
// valid.
TEST(CommandLine, AProfileIsTakenAloneOrWithOnAndNeedsItsName) {
  struct Case {
    std::vector<std::string> args;
    std::optional<ProfileRequest> profile;
    const char* refusal;  // the start of the answer with status 2; nullptr: handed on
  };
  const std::vector<Case> cases = {
      {{"--profile", "Farming"}, ProfileRequest{"Farming", false}, nullptr},
      {{"--profile", "Two points slow", "--on"}, ProfileRequest{"Two points slow", true}, nullptr},
      {{"--on", "--profile", "Farming"}, ProfileRequest{"Farming", true}, nullptr},
      // The word after --profile is the name, even one that looks like an option.
      {{"--profile", "--on"}, ProfileRequest{"--on", false}, nullptr},
      {{"--profile", "--version"}, ProfileRequest{"--version", false}, nullptr},
      {{"--profile"}, std::nullopt, "vazizivivize: --profile needs the name of a profile\n"},
      {{"--profile", "A", "--off"},
       ProfileRequest{"A", false},
       "vazizivivize: --profile goes with --on only, not --off\n"},
      {{"--toggle", "--profile", "A"},
       ProfileRequest{"A", false},
       "vazizivivize: --profile goes with --on only, not --toggle\n"},
      {{"--profile", "A", "--profile", "B"},
       ProfileRequest{"A", false},
       "vazizivivize: unknown argument: --profile\n"},
      {{"--profile", "A", "extra"},
       ProfileRequest{"A", false},
       "vazizivivize: unknown argument: extra\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Most rows share their first word, so the trace shows the whole command line.
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(command_line_profile(c.args), c.profile);
    const auto answer = command_line_answer(c.args);
    if (c.refusal == nullptr) {
      // The streamed text is evaluated only if the expectation fails, which is when an answer
      // exists to read.
      EXPECT_FALSE(answer.has_value()) << answer->text;
    } else {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->text.rfind(c.refusal, 0), 0u) << answer->text;
      EXPECT_EQ(answer->status(), 2);
    }
  }
  EXPECT_NE(command_line_answer({"--help"})->text.find("--profile NAME"), std::string::npos);
}

}  // namespace
}  // namespace vz
