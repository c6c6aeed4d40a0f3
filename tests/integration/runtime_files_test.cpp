// The session's private files on Linux, against hostile things at their
// names: a folder, a named pipe, a symbolic link (to a file, to nothing), a
// device, a file far too large; and the folders they live in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/held_record.h"
#include "platform/single_instance.h"
#include "platform/system.h"

namespace vz::platform::testing {
extern std::string runtime_fallback_parent;
}  // namespace vz::platform::testing

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::platform::FileKind;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RuntimeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vz-runtime-files-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    outside_ = dir_ / "outside.txt";
    write_all(outside_, "secret of another file");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path outside_;
};

// Reading never follows a link, never waits on a pipe and never reads more
// than allowed; a folder, a pipe, a device or a link only fails.
TEST_F(RuntimeFiles, ReadingTakesOnlyASmallRegularFile) {
  const fs::path path = dir_ / "record";
  std::string data = "stale";
  EXPECT_TRUE(vz::platform::read_private_file(path, 100, data).is_not_found());
  EXPECT_TRUE(data.empty());

  write_all(path, "shift");
  ASSERT_TRUE(vz::platform::read_private_file(path, 100, data).ok());
  EXPECT_EQ(data, "shift");
  write_all(path, std::string(100, 'x'));
  ASSERT_TRUE(vz::platform::read_private_file(path, 100, data).ok());
  EXPECT_EQ(data.size(), 100u);
  write_all(path, std::string(101, 'x'));
  const auto large = vz::platform::read_private_file(path, 100, data);
  EXPECT_FALSE(large.ok());
  EXPECT_NE(large.message().find("larger than 100 bytes"), std::string::npos) << large.message();
  EXPECT_TRUE(data.empty());
  fs::remove(path);

  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directory(path); }, "a folder"},
      {"named pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a named pipe"},
      {"link to a file", [&] { fs::create_symlink(outside_, path); },
       "a symbolic link, not a file"},
      {"link to nothing", [&] { fs::create_symlink(dir_ / "none", path); },
       "a symbolic link, not a file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", path); },
       "a symbolic link, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto start = std::chrono::steady_clock::now();
    data = "stale";
    const auto read = vz::platform::read_private_file(path, 100, data);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(read.ok());
    EXPECT_FALSE(read.is_not_found());
    EXPECT_EQ(read.message(), c.message);
    EXPECT_TRUE(data.empty());
    fs::remove(path);
  }
  data = "stale";
  const auto device = vz::platform::read_private_file("/dev/zero", 100, data);
  EXPECT_EQ(device.message(), "a device");
  EXPECT_TRUE(data.empty());
}

// Writing makes a file of this user's only, in one step, and replaces a link
// at the path instead of writing where it points.
TEST_F(RuntimeFiles, WritingReplacesWhatIsAtThePathAndNeverFollowsALink) {
  const fs::path path = dir_ / "record";
  ASSERT_TRUE(vz::platform::write_private_file(path, "one").ok());
  EXPECT_EQ(read_all(path), "one");
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(vz::platform::write_private_file(path, "two").ok());
  EXPECT_EQ(read_all(path), "two");
  EXPECT_FALSE(fs::exists(dir_ / "record.new"));

  // A link to a file, or to where a file would be made, is replaced itself.
  fs::remove(path);
  fs::create_symlink(outside_, path);
  ASSERT_TRUE(vz::platform::write_private_file(path, "left_click").ok());
  EXPECT_EQ(vz::platform::file_kind(path), FileKind::Regular);
  EXPECT_EQ(read_all(path), "left_click");
  EXPECT_EQ(read_all(outside_), "secret of another file");
  fs::remove(path);
  fs::create_symlink(dir_ / "made-through-link", path);
  ASSERT_TRUE(vz::platform::write_private_file(path, "x").ok());
  EXPECT_FALSE(fs::exists(dir_ / "made-through-link"));

  // Whatever an interrupted write left at the new file's name goes first;
  // a link there is not written through either.
  write_all(dir_ / "record.new", "half");
  ASSERT_TRUE(vz::platform::write_private_file(path, "three").ok());
  EXPECT_EQ(read_all(path), "three");
  fs::create_symlink(outside_, dir_ / "record.new");
  ASSERT_TRUE(vz::platform::write_private_file(path, "four").ok());
  EXPECT_EQ(read_all(path), "four");
  EXPECT_EQ(read_all(outside_), "secret of another file");
  EXPECT_FALSE(fs::exists(dir_ / "record.new"));

  // A folder at the path is left as it is, and the write fails.
  fs::remove(path);
  fs::create_directories(path / "inside");
  const auto folder = vz::platform::write_private_file(path, "five");
  EXPECT_FALSE(folder.ok());
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_FALSE(fs::exists(dir_ / "record.new"));
}

TEST_F(RuntimeFiles, RemovingTakesTheLinkNotWhatItNames) {
  const fs::path path = dir_ / "record";
  EXPECT_TRUE(vz::platform::remove_private_file(path).is_not_found());
  fs::create_symlink(outside_, path);
  EXPECT_EQ(vz::platform::file_kind(path), FileKind::Link);
  ASSERT_TRUE(vz::platform::remove_private_file(path).ok());
  EXPECT_EQ(vz::platform::file_kind(path), FileKind::Missing);
  EXPECT_EQ(read_all(outside_), "secret of another file");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(vz::platform::file_kind(path), FileKind::Other);
  ASSERT_TRUE(vz::platform::remove_private_file(path).ok());
  fs::create_directory(path);
  EXPECT_EQ(vz::platform::file_kind(path), FileKind::Folder);
  EXPECT_FALSE(vz::platform::remove_private_file(path).ok());
  EXPECT_TRUE(fs::is_directory(path));
}

class RuntimeFolders : public RuntimeFiles {
 protected:
  void SetUp() override {
    RuntimeFiles::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    }
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    RuntimeFiles::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The folders when XDG_RUNTIME_DIR is not usable: the system's folder of the
// user's sessions where there is one (what XDG_RUNTIME_DIR names in them),
// and always the fixed one.
std::vector<fs::path> folders_without_runtime_dir(const fs::path& fixed) {
  const fs::path system = "/run/user/" + std::to_string(getuid());
  struct stat info {};
  if (stat(system.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
      (info.st_mode & 0022) == 0) {
    return {system, fixed};
  }
  return {fixed};
}

// XDG_RUNTIME_DIR where it is a private folder of this user, and always the
// one fixed folder, so a run with it and a run without it both look there;
// every way of not having a usable one (unset, empty, unusable) gives the
// same folders, so a copy and a shell agree.
TEST_F(RuntimeFolders, TheRuntimeFolderWhenPrivateAndAlwaysTheFixedOne) {
  const fs::path fixed = "/tmp/vazizivivize-" + std::to_string(getuid());
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(vz::platform::user_runtime_folders(), (std::vector<fs::path>{dir_, fixed}));
  struct stat info {};
  ASSERT_EQ(lstat(fixed.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(info.st_mode & 0077, 0u);

  const std::vector<fs::path> without = folders_without_runtime_dir(fixed);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(vz::platform::user_runtime_folders(), without);
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(vz::platform::user_runtime_folders(), without);
  // Not usable: writable by others, not a folder, not there, not absolute.
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::owner_all | fs::perms::group_all);
  write_all(dir_ / "file", "");
  for (const fs::path& bad :
       {dir_ / "shared", dir_ / "file", dir_ / "none", fs::path("run/user")}) {
    setenv("XDG_RUNTIME_DIR", bad.c_str(), 1);
    EXPECT_EQ(vz::platform::user_runtime_folders(), without) << bad;
  }
}

// The record and the one-copy lock name the display the same way: without
// its screen number, and the Wayland display first.
TEST_F(RuntimeFolders, TheDisplayTagLeavesOutTheScreen) {
  // Every spelling of the local socket of one display is one tag; a display
  // reached over the network keeps its host, localhost included (an
  // ssh-forwarded display there may share a local one's number).
  const std::pair<const char*, const char*> cases[] = {
      {":94", "_94"},
      {":94.0", "_94"},
      {":94.1", "_94"},
      {"unix:94", "_94"},
      {"unix:94.0", "_94"},
      {"unix/:94", "_94"},
      {"unix/unix:94.2", "_94"},
      {":094", "_94"},
      {"/tmp/.X11-unix/X94", "_94"},
      {"localhost:94", "localhost_94"},
      {"tcp/localhost:94.0", "tcp_localhost_94"},
      {"host:10.0", "host_10"},
      {"a.b:3", "a.b_3"},
      {"../../x/:3", ".._.._x__3"},
  };
  unsetenv("WAYLAND_DISPLAY");
  for (const auto& [display, tag] : cases) {
    setenv("DISPLAY", display, 1);
    EXPECT_EQ(vz::platform::display_tag(), tag) << display;
  }
  // A Wayland session is named by its Wayland display, XWayland or not; a
  // long one (a path) keeps its end and a hash of the whole.
  setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  EXPECT_EQ(vz::platform::display_tag(), "wl_wayland-1");
  setenv("WAYLAND_DISPLAY", "/run/user/1000/some-compositor/wayland-1", 1);
  const std::string long_tag = vz::platform::display_tag();
  EXPECT_EQ(long_tag.rfind("wl_", 0), 0u) << long_tag;
  EXPECT_NE(long_tag.find("r_wayland-1-"), std::string::npos) << long_tag;
  EXPECT_LE(long_tag.size(), 3u + 12 + 1 + 8) << long_tag;
  setenv("WAYLAND_DISPLAY", "/run/user/1000/other-compositor/wayland-1", 1);
  EXPECT_NE(vz::platform::display_tag(), long_tag) << "the hash tells them apart";
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(vz::platform::display_tag(), "");
}

// When the fixed fallback's name is taken (by another user, made by this
// test; by a link; by a file) and XDG_RUNTIME_DIR is not set, the session's
// files go to a private folder with a name nobody could take beforehand,
// recorded in the user's state folder: every later look finds the same one,
// and the lock, the request socket and the held-output record all work there.
TEST_F(RuntimeFolders, ANameTakenByAnotherUserLeadsToAFolderNobodyCanTake) {
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path&)> take;
  };
  std::string other_user;
  uid_t other_uid = 0;
  const Case cases[] = {
      {"a folder of another user", true,
       [&](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all);
         ASSERT_EQ(chown(at.c_str(), other_uid, other_uid), 0);
       }},
      {"a link to a folder of ours", false,
       [&](const fs::path& at) {
         fs::create_directory(dir_ / "ours");
         fs::permissions(dir_ / "ours", fs::perms::owner_all);
         fs::create_directory_symlink(dir_ / "ours", at);
       }},
      {"a file", false, [](const fs::path& at) { write_all(at, "x"); }},
  };
  // The other user goes at the end, also when an assertion ends the test early.
  struct RemoveUser {
    const std::string& name;
    ~RemoveUser() {
      if (name.empty()) return;
      const std::string remove = "userdel " + name;
      EXPECT_EQ(std::system(remove.c_str()), 0) << remove;
    }
  } remove_user{other_user};
  if (getuid() == 0) {
    const std::string add =
        "useradd --no-create-home --shell /usr/sbin/nologin vzsquat" + std::to_string(getpid());
    ASSERT_EQ(std::system(add.c_str()), 0) << add;
    other_user = "vzsquat" + std::to_string(getpid());
    const std::string id_command = "id -u " + other_user + " > '" + (dir_ / "uid").string() + "'";
    ASSERT_EQ(std::system(id_command.c_str()), 0);
    other_uid = static_cast<uid_t>(std::stoul(read_all(dir_ / "uid")));
  }
  // The fallback's folder and the state folder are put back however the test ends.
  struct Restore {
    std::string parent = vz::platform::testing::runtime_fallback_parent;
    std::optional<std::string> state = getenv("XDG_STATE_HOME")
                                           ? std::optional<std::string>(getenv("XDG_STATE_HOME"))
                                           : std::nullopt;
    ~Restore() {
      vz::platform::testing::runtime_fallback_parent = parent;
      if (state) {
        setenv("XDG_STATE_HOME", state->c_str(), 1);
      } else {
        unsetenv("XDG_STATE_HOME");
      }
    }
  } restore;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && getuid() != 0) {
      std::printf("skipped \"%s\": making another user needs root\n", c.what);
      continue;
    }
    // A shared temporary folder of the test's own (sticky, writable by all).
    const fs::path shared = dir_ / ("tmp-" + std::to_string(++number));
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    vz::platform::testing::runtime_fallback_parent = shared.string();
    setenv("XDG_STATE_HOME", (dir_ / ("state-" + std::to_string(number))).c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path fixed = shared / ("vazizivivize-" + std::to_string(getuid()));
    c.take(fixed);

    const std::vector<fs::path> folders = vz::platform::user_runtime_folders();
    ASSERT_FALSE(folders.empty());
    const fs::path chosen = folders.back();
    EXPECT_NE(chosen, fixed);
    EXPECT_TRUE(chosen.string().starts_with(fixed.string() + "-")) << chosen;
    struct stat info {};
    ASSERT_EQ(lstat(chosen.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // Every later start finds the same one.
    EXPECT_EQ(vz::platform::user_runtime_folders(), folders);

    // The one-copy lock, the request socket and the held-output record
    // live there (with no XDG_RUNTIME_DIR and no session folder of the
    // system, the chosen one is the first).
    if (folders.size() == 1) {
      setenv("DISPLAY", ":97", 1);
      unsetenv("WAYLAND_DISPLAY");
      auto single = vz::platform::make_native_single_instance();
      EXPECT_EQ(single->create_marker("VzTestSquat"), vz::platform::MarkerResult::Created);
      EXPECT_EQ(vz::platform::make_native_single_instance()->create_marker("VzTestSquat"),
                vz::platform::MarkerResult::AlreadyExists);
      EXPECT_TRUE(fs::exists(chosen / "VzTestSquat-display_97.lock"));
      std::unique_ptr<vz::platform::ChannelListener> listener = single->open_channel("VzTestSquat");
      ASSERT_NE(listener, nullptr);
      std::thread answerer([&] {
        if (auto request = listener->next()) request->answer("got " + request->text());
      });
      const vz::platform::SendOutcome outcome =
          vz::platform::make_native_single_instance()->send("VzTestSquat", "hello", 5s);
      answerer.join();
      EXPECT_EQ(outcome.result, vz::platform::SendResult::Answered) << outcome.error;
      EXPECT_EQ(outcome.answer, "got hello");
      vz::HeldOutputRecord record(folders, vz::platform::display_tag(), 4242);
      const std::uint64_t ticket = record.add({"left_click", ""});
      EXPECT_TRUE(fs::exists(chosen / "vazizivivize-held-output-_97-4242"));
      record.remove(ticket);
    }
    std::error_code ignored;
    fs::remove_all(chosen, ignored);
  }
}

TEST(RuntimeProcesses, KnowsWhetherAProcessRuns) {
  using vz::platform::ProcessState;
  EXPECT_EQ(vz::platform::process_id(), static_cast<std::uint64_t>(getpid()));
  EXPECT_TRUE(vz::platform::process_running(vz::platform::process_id()));
  EXPECT_EQ(vz::platform::process_state(vz::platform::process_id()), ProcessState::Running);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Not reaped yet, it is a zombie: it still answers kill(pid, 0), and it
  // is gone all the same.
  const auto end = std::chrono::steady_clock::now() + 10s;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0 && std::chrono::steady_clock::now() < end) {
    usleep(1000);
  }
  ASSERT_EQ(info.si_pid, child) << "the child did not end";
  EXPECT_EQ(kill(child, 0), 0) << "a zombie answers kill(pid, 0)";
  EXPECT_EQ(vz::platform::process_state(static_cast<std::uint64_t>(child)), ProcessState::Gone);
  EXPECT_FALSE(vz::platform::process_running(static_cast<std::uint64_t>(child)));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(vz::platform::process_running(static_cast<std::uint64_t>(child)));
  EXPECT_FALSE(vz::platform::process_running(0));
  EXPECT_FALSE(vz::platform::process_running(3999999999u));
}

}  // namespace
