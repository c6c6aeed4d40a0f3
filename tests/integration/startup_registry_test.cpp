// Launch at sign-in on Linux: the XDG autostart entry, through the real
// registry in a folder of the test's own, through Commands, and from the console,
// which registers the program beside it, never itself.
#include "platform/linux/startup_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/system.h"
#include "settings/launch_at_sign_in.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison, not as an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a registry over a folder that does not exist yet. Only `root` is created, so a
// test can watch the folder being made or put something else in its place.
class Autostart : public ::testing::Test {
 protected:
  Autostart()
      : root(fs::temp_directory_path() /
             ("vz-autostart-" + std::to_string(std::random_device{}()))),
        folder(root / "config" / "autostart"),
        registry(platform::make_autostart_registry(folder)) {
    fs::create_directories(root);
  }
  // The error-code overload keeps a failed clean-up from throwing out of the destructor.
  ~Autostart() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // The iterator throws when the folder is missing, so call this only after something has created
  // it. Names come in no fixed order, which does not matter while at most one is expected.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename());
    return found;
  }

  // The declaration order matters: `folder` is built from `root`, and `registry` from `folder`.
  fs::path root, folder;
  std::unique_ptr<platform::StartupRegistry> registry;
};

TEST_F(Autostart, EnablingTwiceLeavesOneEntryWithTheCurrentPath) {
  EXPECT_FALSE(is_startup_enabled(*registry));
  // A fresh account has no autostart folder: it is made.
  ASSERT_TRUE(set_startup_enabled(*registry, true));
  // Writes past `set_startup_enabled` to plant another path under the same record name, so the
  // next enabling has something to replace.
  ASSERT_TRUE(registry->write(kStartupRecordName, "\"/old/place/vazizivivize\"").ok());
  ASSERT_TRUE(set_startup_enabled(*registry, true));  // the moved program's path wins
  EXPECT_TRUE(is_startup_enabled(*registry));
  EXPECT_EQ(entries(), std::vector<fs::path>{"VazizIvivize.desktop"});

  const std::string text = read_text(folder / "VazizIvivize.desktop");
  const std::string exec = platform::desktop_exec_value(platform::executable_path().string());
  // The whole file is compared, so the order of the keys and the final newline count too.
  EXPECT_EQ(
      text,
      "[Desktop Entry]\nType=Application\nName=VazizIvivize\nComment=Configurable auto-clicker\n"
      "Icon=vazizivivize\nExec=" +
          exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(exec, "\"" + platform::executable_path().string() + "\"");  // a plain test path

  EXPECT_TRUE(set_startup_enabled(*registry, false));
  EXPECT_FALSE(is_startup_enabled(*registry));
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(set_startup_enabled(*registry, false));  // absent already: still a success
}

TEST_F(Autostart, PresenceAloneCountsAsEnabled) {
  fs::create_directories(folder / "VazizIvivize.desktop");  // not even a file
  EXPECT_TRUE(is_startup_enabled(*registry));
}

TEST(AutostartExec, PathsAreQuotedAsDesktopEntriesRequire) {
  struct Case {
    std::string path, exec;
  };
  // Two layers of escaping add up. Quoting puts a backslash before a quote, backtick, dollar or
  // backslash, then the entry's string rules double each backslash: `a\b` becomes `a\\b`, then
  // `a\\\\b`. A percent sign is doubled because it would start a field code. A real newline or tab
  // needs only the string layer, so it ends up with a single backslash.
  const std::vector<Case> cases = {
      {"/usr/bin/vazizivivize", R"("/usr/bin/vazizivivize")"},
      {"/opt/my apps/vz", R"("/opt/my apps/vz")"},
      {R"(/x/"q")", R"("/x/\\"q\\"")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {R"(/x/a\b)", R"("/x/a\\\\b")"},  // four backslashes stand for one
      {"/x/100%/f", R"("/x/100%%/f")"},
      {"/x/line\nbreak\ttab", R"("/x/line\nbreak\ttab")"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.path), c.exec) << c.path;
}

// What a command prints and its exit status.
struct Ran {
  std::string output;
  // The raw wait status from `pclose`, not the exit code: an exit with 1 reads as 256 on Linux.
  // Zero still means a normal, successful exit, and -1 stays when the pipe could not be opened.
  int status = -1;
};

// The command goes through the shell, so callers quote their paths. Only standard output is
// collected; callers redirect standard error themselves. Output is read to its end before `pclose`
// waits for the command.
Ran run(const std::string& command) {
  Ran result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  result.status = pclose(pipe);
  return result;
}

bool have_desktop_file_validate() { return run("command -v desktop-file-validate").status == 0; }

TEST_F(Autostart, EntriesPassTheDesktopEntryValidatorWhateverThePath) {
  if (!have_desktop_file_validate())
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is missing";
  const std::vector<std::string> paths = {
      "/usr/bin/vazizivivize",
      "/opt/my apps/vazizivivize",
      R"(/home/u/"quoted" $dir `x`/back\slash/100%/vazizivivize)",
      "/home/u/\xC3\xA9t\xC3\xA9/vazizivivize",
  };
  for (const std::string& path : paths) {
    // Written straight to the registry, because `set_startup_enabled` would register the running
    // program's own path. Each pass overwrites the same entry.
    ASSERT_TRUE(registry->write(kStartupRecordName, startup_command_for(path)).ok()) << path;
    const Ran check =
        run("desktop-file-validate '" + (folder / "VazizIvivize.desktop").string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << path << ":\n"
                               << check.output << read_text(folder / "VazizIvivize.desktop");
    EXPECT_EQ(check.output, "") << path << ": no warning either";
  }
}

// The console copied into a folder of its own, with or without the program
// beside it, asked to turn launch at sign-in on and off.
TEST_F(Autostart, TheConsoleRegistersTheProgramBesideItOrRefusesClearly) {
  const fs::path built = fs::path(VZ_BINARY_DIR) / "tools" / "vazizivivize-console";
  ASSERT_TRUE(fs::exists(built)) << built << " is not built";
  const fs::path bin = root / "my bin";
  fs::create_directories(bin);
  fs::copy_file(built, bin / "vazizivivize-console");
  // `XDG_CONFIG_HOME` is the parent of the fixture's `folder`, so what the console process writes
  // is what this test reads. Leak detection is off so that a leak report cannot change the exit
  // status.
  const std::string env = "env HOME='" + root.string() + "' XDG_CONFIG_HOME='" +
                          (root / "config").string() + "' APPDATA='" + (root / "appdata").string() +
                          "' ASAN_OPTIONS=detect_leaks=0 ";
  // `lines` becomes printf's format inside single quotes, so it must hold no percent sign or
  // single quote. The status is that of the console, the last command in the pipe.
  const auto console = [&](const std::string& lines) {
    return run("printf '" + lines + "' | " + env + "'" + (bin / "vazizivivize-console").string() +
               "' 2>/dev/null");
  };

  // Alone: refused with the reason, nothing written, turning off still works.
  Ran alone = console(
      "[\"set_launch_at_startup\", true]\n[\"get_app_settings\"]\n[\"set_launch_at_startup\", "
      "false]\n");
  EXPECT_EQ(alone.status, 0) << alone.output;
  // One answer per request line, in order: the refusal does not stop the two requests after it.
  EXPECT_EQ(alone.output,
            "{\"error\":\"launch at sign-in starts the program vazizivivize, which is not in " +
                bin.string() +
                " beside vazizivivize-console; nothing was registered\"}\n"
                "{\"launchAtStartup\":false}\n{\"ok\":true,\"enabled\":false}\n");
  EXPECT_FALSE(fs::exists(folder / "VazizIvivize.desktop"));

  // With the program beside it: the entry starts the program.
  std::ofstream(bin / "vazizivivize") << "#!/bin/sh\n";
  Ran beside = console("[\"set_launch_at_startup\", true]\n[\"get_app_settings\"]\n");
  EXPECT_EQ(beside.output, "{\"ok\":true,\"enabled\":true}\n{\"launchAtStartup\":true}\n");
  const std::string text = read_text(folder / "VazizIvivize.desktop");
  // The newlines on both sides pin the complete line, so a longer path or added arguments would
  // not match.
  EXPECT_NE(text.find("\nExec=\"" + (bin / "vazizivivize").string() + "\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("vazizivivize-console"), std::string::npos) << text;

  Ran off = console("[\"set_launch_at_startup\", false]\n");
  EXPECT_EQ(off.output, "{\"ok\":true,\"enabled\":false}\n");
  EXPECT_FALSE(fs::exists(folder / "VazizIvivize.desktop"));
}

TEST_F(Autostart, AFolderThatCannotBeWrittenFailsAndApiReportsTheStateInForce) {
  // A file stands where the autostart folder should be (the tests run as
  // root, so permissions alone would not stop a write).
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";

  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  Clicker state{input, clock};
  CommandServices services;
  // The fixture keeps ownership; its registry outlives the `commands` local to this test.
  services.startup = registry.get();
  Commands commands(state, services);

  EXPECT_EQ(json::write_compact(commands.set_launch_at_startup(true).value()),
            R"({"ok":false,"enabled":false})");
  EXPECT_EQ(json::write_compact(commands.get_app_settings().value()),
            R"({"launchAtStartup":false})");
  // Turning off fails here although nothing is registered: an absent entry is a success only where
  // the folder itself is not blocked.
  EXPECT_EQ(json::write_compact(commands.set_launch_at_startup(false).value()),
            R"({"ok":false,"enabled":false})");
  EXPECT_EQ(read_text(folder), "not a folder");

  // With the folder back, the same commands succeed.
  fs::remove(folder);
  EXPECT_EQ(json::write_compact(commands.set_launch_at_startup(true).value()),
            R"({"ok":true,"enabled":true})");
  EXPECT_EQ(json::write_compact(commands.get_app_settings().value()),
            R"({"launchAtStartup":true})");
  EXPECT_EQ(json::write_compact(commands.set_launch_at_startup(false).value()),
            R"({"ok":true,"enabled":false})");

  // The threads are waited for while `clock`, `input` and `state` still exist, with ten seconds as
  // the limit.
  state.stop();
  clock.release_all();
  EXPECT_TRUE(state.wait_threads_ended(10s));
}

}  // namespace
}  // namespace vz
