// Launch at sign-in from a host that is not the program (the console): the
// record always starts the program beside the host, or nothing is written.
#include "settings/launch_at_sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fake/fake_startup_registry.h"
#include "platform/startup_registry.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() /
              ("vz-startup-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ProgramBeside, TheSiblingProgramWithTheHostsExtensionOrNothing) {
  struct Case {
    const char* host;
    const char* present;  // files made in the folder, besides the host
    const char* found;    // nullptr: none
  };
  const Case cases[] = {
      {"vazizivivize-console", "vazizivivize", "vazizivivize"},
      {"vazizivivize-console.exe", "vazizivivize.exe", "vazizivivize.exe"},
      {"vazizivivize-console.exe", "vazizivivize", nullptr},  // not the Windows program
      {"vazizivivize-console", "vazizivivize.exe", nullptr},
      {"vazizivivize-console", "other", nullptr},
      {"vazizivivize-console", "vazizivivize/", nullptr},  // a folder of that name
      {"vazizivivize-console", "", nullptr},
  };
  for (const Case& c : cases) {
    Folder folder;
    std::ofstream(folder.path() / c.host) << "host";
    const std::string present = c.present;
    if (!present.empty() && present.back() == '/')
      fs::create_directories(folder.path() / present);
    else if (!present.empty())
      std::ofstream(folder.path() / present) << "program";
    const std::optional<fs::path> found = program_beside(folder.path() / c.host);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value())
          << c.host << " beside " << c.present << ": " << found->string();
    } else {
      ASSERT_TRUE(found.has_value()) << c.host << " beside " << c.present;
      EXPECT_EQ(*found, folder.path() / c.found);
    }
  }
}

TEST(RegistryStarting, RecordsStartTheProgramNeverTheHostAndWithoutItNothingIsWritten) {
  platform::FakeStartupRegistry inner;
  const fs::path program = fs::path("/opt/my apps") / "vazizivivize";
  auto registry = registry_starting(inner, program);
  ASSERT_TRUE(set_startup_enabled(*registry, true));
  EXPECT_EQ(inner.records.at(kStartupRecordName), "\"" + program.string() + "\"");
  EXPECT_NE(inner.records.at(kStartupRecordName), get_startup_command())
      << "the test program itself";
  EXPECT_TRUE(is_startup_enabled(*registry));
  EXPECT_TRUE(set_startup_enabled(*registry, false));
  EXPECT_TRUE(inner.records.empty());

  auto without = registry_starting(inner, std::nullopt);
  EXPECT_FALSE(set_startup_enabled(*without, true));
  EXPECT_TRUE(inner.records.empty());
  // Reading and removing still work: a record made earlier can be taken away.
  inner.records[kStartupRecordName] = "\"/old/vazizivivize\"";
  EXPECT_TRUE(is_startup_enabled(*without));
  EXPECT_TRUE(set_startup_enabled(*without, false));
  EXPECT_TRUE(inner.records.empty());
}

}  // namespace
}  // namespace vz
