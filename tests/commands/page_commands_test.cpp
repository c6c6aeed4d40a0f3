// The page tests' stand-in host offers the commands listed in
// tests/ui/commands.json; this keeps that list equal to the program's own.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

TEST(PageCommands, TheMockHostOffersExactlyTheProgramsCommands) {
  // The path starts from the source folder given by the build, not from the directory the test is
  // run in.
  const std::string path = std::string(VZ_SOURCE_DIR) + "/tests/ui/commands.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot open " << path;
  std::stringstream text;
  text << file.rdbuf();
  auto listed = json::parse(text.str());
  // Whether parsing succeeded is tested first, since an empty result must not be dereferenced. The
  // assertion ends the test before as_array is reached.
  ASSERT_TRUE(listed && listed->is_array()) << path << " is not a JSON list";
  std::vector<std::string> mock_names;
  for (const json::Value& name : listed->as_array()) {
    ASSERT_TRUE(name.is_string()) << path << " holds a value that is not a command name";
    mock_names.push_back(name.as_string());
  }

  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  Clicker state{input, clock};
  Commands commands(state, CommandServices{});
  // Vectors compare element by element, so a different order, a repeated name or a missing one
  // fails, not just an unknown name.
  EXPECT_EQ(mock_names, commands.command_names())
      << "update " << path << " to the commands of Commands";
  state.stop();
}

}  // namespace
}  // namespace vz
