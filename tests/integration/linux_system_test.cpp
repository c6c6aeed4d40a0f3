// The Linux clock and process facilities: sleeps, environment and paths,
// termination signals, the immediate exit, and the one-copy lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "settings/config.h"

namespace vz::platform::testing {
extern std::string runtime_fallback_parent;
extern std::string user_sessions_folder;
}  // namespace vz::platform::testing

namespace {

using namespace std::chrono_literals;
using vz::platform::Clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LinuxClock, SleepsAboutAsLongAsAsked) {
  Clock& clock = vz::platform::system_clock();
  for (double length : {0.002, 0.02, 0.15}) {
    const double took = seconds_of([&] { clock.sleep_for(Clock::Duration(length)); });
    // A sleep may wake a little before its deadline (by a learned fraction of
    // a millisecond, never more than a quarter of the sleep) and late only
    // when the machine is busy.
    EXPECT_GE(took, length * 0.75) << length;
    EXPECT_LT(took, length + 0.1) << length;
  }
}

TEST(LinuxClock, SleepsThatAreNotPositiveReturnAtOnce) {
  Clock& clock = vz::platform::system_clock();
  for (double length : {0.0, -1.0, -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_LT(seconds_of([&] { clock.sleep_for(Clock::Duration(length)); }), 0.005) << length;
  }
}

TEST(LinuxClock, NowFollowsTheSteadyClock) {
  Clock& clock = vz::platform::system_clock();
  const auto before = std::chrono::steady_clock::now();
  const auto now = clock.now();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 100ms);
}

TEST(LinuxClock, AnInfiniteSleepNeverReturns) {
  std::atomic<bool> returned{false};
  std::thread([&returned] {
    vz::platform::system_clock().sleep_for(
        Clock::Duration(std::numeric_limits<double>::infinity()));
    returned = true;
  }).detach();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
}

class LinuxEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "HOME", "APPDATA"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    }
  }
  void TearDown() override {
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("VZ_TEST_VARIABLE");
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LinuxEnvironment, ReadsVariablesSetEmptyAndUnset) {
  unsetenv("VZ_TEST_VARIABLE");
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_VARIABLE"), std::nullopt);
  setenv("VZ_TEST_VARIABLE", "", 1);
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_VARIABLE"), std::string());
  setenv("VZ_TEST_VARIABLE", "a value", 1);
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_VARIABLE"), std::string("a value"));
}

TEST_F(LinuxEnvironment, UserFoldersFollowTheBaseDirectoryRules) {
  struct Case {
    const char* variable;
    std::filesystem::path (*folder)();
    const char* fallback;
  };
  for (const Case& c :
       {Case{"XDG_CONFIG_HOME", vz::platform::user_config_home, "/home/someone/.config"},
        Case{"XDG_STATE_HOME", vz::platform::user_state_home, "/home/someone/.local/state"}}) {
    SCOPED_TRACE(c.variable);
    setenv("HOME", "/home/someone", 1);
    setenv(c.variable, "/tmp/folder-here", 1);
    EXPECT_EQ(c.folder(), std::filesystem::path("/tmp/folder-here"));
    setenv(c.variable, "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(c.folder(), std::filesystem::path(c.fallback));
    setenv(c.variable, "", 1);
    EXPECT_EQ(c.folder(), std::filesystem::path(c.fallback));
    unsetenv(c.variable);
    EXPECT_EQ(c.folder(), std::filesystem::path(c.fallback));
  }
}

// One running copy per user and X display: a copy on another display (a
// second X session of the same user) starts as the first there, and the
// screen number does not make another display. Each marker is a lock held by
// an open file, so markers made in this one process stand for separate copies.
// The user's folders (the system's folder of the user's sessions and the
// fixed fallback) are the test's own, inside its runtime folder.
class LinuxSingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    }
    unsetenv("WAYLAND_DISPLAY");
    runtime_ = std::filesystem::temp_directory_path() / ("vz-runtime-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    saved_fallback_parent_ = vz::platform::testing::runtime_fallback_parent;
    vz::platform::testing::runtime_fallback_parent = runtime_.string();
    vz::platform::testing::user_sessions_folder = (runtime_ / "sessions").string();
  }
  void TearDown() override {
    vz::platform::testing::runtime_fallback_parent = saved_fallback_parent_;
    vz::platform::testing::user_sessions_folder.clear();
    unsetenv("DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("WAYLAND_DISPLAY");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  static vz::platform::MarkerResult start_copy_on(const char* display) {
    setenv("DISPLAY", display, 1);
    return vz::platform::make_native_single_instance()->create_marker("VzTestSingleInstance");
  }
  // A private folder of the test's, made when missing.
  std::filesystem::path folder(const std::string& name) const {
    const std::filesystem::path path = runtime_ / name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  std::filesystem::path runtime_;
  std::string saved_fallback_parent_;
};

TEST_F(LinuxSingleInstance, OneCopyPerUserAndDisplay) {
  using vz::platform::MarkerResult;
  EXPECT_EQ(start_copy_on(":161"), MarkerResult::Created);
  EXPECT_EQ(start_copy_on(":161"), MarkerResult::AlreadyExists);
  EXPECT_EQ(start_copy_on(":161.0"), MarkerResult::AlreadyExists);  // the same display, screen 0
  EXPECT_EQ(start_copy_on(":162"), MarkerResult::Created);          // another session
  EXPECT_EQ(start_copy_on(":162.1"), MarkerResult::AlreadyExists);
  // The local socket of one display, however it is spelled.
  EXPECT_EQ(start_copy_on("unix:161"), MarkerResult::AlreadyExists);
  EXPECT_EQ(start_copy_on("unix/:161.0"), MarkerResult::AlreadyExists);
  EXPECT_EQ(start_copy_on("/tmp/.X11-unix/X161"), MarkerResult::AlreadyExists);
  // Over the network, localhost included, it may be another server.
  EXPECT_EQ(start_copy_on("localhost:161"), MarkerResult::Created);
  EXPECT_EQ(start_copy_on("remote.test:10.0"), MarkerResult::Created);
  EXPECT_EQ(start_copy_on("remote.test:10"), MarkerResult::AlreadyExists);
  // No file name can be led out of the lock's folder by the display's text.
  EXPECT_EQ(start_copy_on("../../x/:3"), MarkerResult::Created);
  const std::optional<std::filesystem::path> lock_folder = vz::platform::session_lock_folder();
  ASSERT_TRUE(lock_folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime_)) {
    if (entry.is_directory()) continue;
    EXPECT_EQ(entry.path().parent_path(), *lock_folder) << entry.path();
  }
}

// A shell of the same user on the same X display finds the running copy
// whatever its XDG_RUNTIME_DIR (another usable one, none) and however it
// spells the display: its start is a second copy and its request is
// answered. On Wayland another runtime folder is another session (the
// Wayland display's socket lives there): a copy of its own starts there and
// nobody answers.
TEST_F(LinuxSingleInstance, OnAnXDisplayEveryShellOfTheUserFindsTheRunningCopy) {
  using vz::platform::MarkerResult;
  using vz::platform::SendResult;
  struct Case {
    const char* what;
    const char* wayland;  // WAYLAND_DISPLAY, or nullptr: unset
    const char *display, *shell_display;
    bool sessions_folder;  // the system made a folder for the user's sessions
    bool shell_has_runtime_folder;
    bool found;
  };
  const Case cases[] = {
      {"X, another runtime folder", nullptr, ":171", ":171", false, true, true},
      {"X, no runtime folder", nullptr, ":172", "unix:172.0", false, false, true},
      {"X, the sessions folder, another runtime folder", nullptr, ":173", ":173", true, true, true},
      {"Wayland, another runtime folder", "wayland-vz-test", ":174", ":174", false, true, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "VzTestShells" + std::to_string(++number);
    const std::filesystem::path sessions = runtime_ / "sessions";
    std::error_code ignored;
    std::filesystem::remove_all(sessions, ignored);
    if (c.sessions_folder) folder("sessions");
    if (c.wayland) {
      setenv("WAYLAND_DISPLAY", c.wayland, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }

    // The running copy, started from one session's shell.
    setenv("DISPLAY", c.display, 1);
    setenv("XDG_RUNTIME_DIR", folder("copy-" + std::to_string(number)).c_str(), 1);
    auto running = vz::platform::make_native_single_instance();
    ASSERT_EQ(running->create_marker(name), MarkerResult::Created);
    std::shared_ptr<vz::platform::ChannelListener> listener = running->open_channel(name);
    ASSERT_NE(listener, nullptr);
    if (c.sessions_folder && !c.wayland) {
      EXPECT_TRUE(std::filesystem::exists(
          sessions / (name + "-display" + std::string(c.display).replace(0, 1, "_") + ".lock")))
          << "the lock is not in the folder of the user's sessions";
    }
    std::thread answerer([listener] {
      if (std::unique_ptr<vz::platform::ChannelRequest> request = listener->next()) {
        request->answer("done " + request->text());
      }
    });

    // Another shell of the user.
    setenv("DISPLAY", c.shell_display, 1);
    if (c.shell_has_runtime_folder) {
      setenv("XDG_RUNTIME_DIR", folder("shell-" + std::to_string(number)).c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    const vz::platform::SendOutcome outcome =
        vz::platform::make_native_single_instance()->send(name, "toggle", 10s);
    EXPECT_EQ(outcome.result, c.found ? SendResult::Answered : SendResult::NobodyListens)
        << outcome.error;
    if (c.found) {
      EXPECT_EQ(outcome.answer, "done toggle");
    }
    EXPECT_EQ(vz::platform::make_native_single_instance()->create_marker(name),
              c.found ? MarkerResult::AlreadyExists : MarkerResult::Created);
    if (!c.found) {
      // Nobody asked: the answerer is let go by a request of its own session.
      setenv("XDG_RUNTIME_DIR", (runtime_ / ("copy-" + std::to_string(number))).c_str(), 1);
      EXPECT_EQ(vz::platform::make_native_single_instance()->send(name, "off", 10s).result,
                SendResult::Answered);
    }
    answerer.join();
  }
}

// Senders that connect and say nothing never delay another: with 20 of them
// connected first, a request is answered at once (before the first idle one
// is dropped), and a sender that gives up half-way leaves nothing behind.
TEST_F(LinuxSingleInstance, IdleSendersNeverDelayARequest) {
  setenv("DISPLAY", ":163", 1);
  auto running = vz::platform::make_native_single_instance();
  ASSERT_EQ(running->create_marker("VzTestIdle"), vz::platform::MarkerResult::Created);
  std::shared_ptr<vz::platform::ChannelListener> listener = running->open_channel("VzTestIdle");
  ASSERT_NE(listener, nullptr);
  std::thread answerer([listener] {
    for (int answered = 0; answered < 3; ++answered) {
      std::unique_ptr<vz::platform::ChannelRequest> request = listener->next();
      if (!request) return;
      request->answer("done " + request->text());
    }
  });
  const std::optional<std::filesystem::path> lock_folder = vz::platform::session_lock_folder();
  ASSERT_TRUE(lock_folder);
  const std::string path = (*lock_folder / "VzTestIdle-display_163.sock").string();
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    // Half of them send half a line.
    if (i % 2 == 1) {
      ASSERT_EQ(write(fd, "of", 2), 2);
    }
    idle.push_back(fd);
  }
  for (const char* request : {"off", "toggle", "on"}) {
    const auto start = std::chrono::steady_clock::now();
    const vz::platform::SendOutcome outcome =
        vz::platform::make_native_single_instance()->send("VzTestIdle", request, 3s);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.result, vz::platform::SendResult::Answered)
        << request << ": " << outcome.error;
    EXPECT_EQ(outcome.answer, std::string("done ") + request);
    // Each idle sender held the one-at-a-time listener 3 s: 60 s for 20.
    EXPECT_LT(took, 2.5) << request;
  }
  answerer.join();
  for (int fd : idle) close(fd);
}

// APPDATA, where set to an absolute path, holds the settings folder; a
// relative one would put it under whatever folder the program was started
// from, so it is ignored like an empty or unset one.
TEST_F(LinuxEnvironment, TheSettingsFolderIgnoresARelativeAppData) {
  setenv("HOME", "/home/someone", 1);
  unsetenv("XDG_CONFIG_HOME");
  const std::filesystem::path fallback = "/home/someone/.config/VazizIvivize";
  for (const char* appdata : {"relative/roaming", "./here", "", "~/roaming"}) {
    setenv("APPDATA", appdata, 1);
    EXPECT_EQ(vz::config_dir(), fallback) << '"' << appdata << '"';
  }
  unsetenv("APPDATA");
  EXPECT_EQ(vz::config_dir(), fallback);
  setenv("APPDATA", "/srv/roaming", 1);
  EXPECT_EQ(vz::config_dir(), std::filesystem::path("/srv/roaming/VazizIvivize"));
  EXPECT_EQ(vz::config_path(), std::filesystem::path("/srv/roaming/VazizIvivize/config.json"));
}

// Something at the settings path that cannot be read as a file (here a named
// pipe, which would otherwise block the loader for ever) gives the start
// values at once, and the next save moves it aside whole before writing.
TEST(LinuxSettingsFile, AnUnreadableFileIsMovedAsideByTheNextSave) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vz-settings-fifo-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "config.json";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  vz::platform::FakeClock clock;
  vz::platform::FakeInput input{&clock};
  vz::Clicker state(input, clock);
  vz::load_config_into(state, path);
  EXPECT_EQ(state.toggle_key.load(), std::nullopt);
  state.toggle_key.store(std::string("f6"));
  const vz::json::Value saved = vz::save_config(state, path);
  EXPECT_EQ(*saved.find("ok"), vz::json::Value(true));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "config.json.broken"));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove_all(dir);
}

TEST(LinuxProcess, KnowsItsOwnExecutable) {
  const std::filesystem::path path = vz::platform::executable_path();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(path.filename(), "vz_integration_tests");
}

std::atomic<int> g_requests{0};
std::atomic<bool> g_on_other_thread{false};
std::thread::id g_test_thread;

void count_request() {
  g_on_other_thread = std::this_thread::get_id() != g_test_thread;
  ++g_requests;
}

TEST(LinuxProcess, TerminationSignalsReachTheHandlerOnAThreadOfItsOwn) {
  g_test_thread = std::this_thread::get_id();
  vz::platform::on_termination_request(count_request);
  int expected = 0;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    raise(number);
    ++expected;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (g_requests < expected && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(g_requests, expected) << number;
  }
  EXPECT_TRUE(g_on_other_thread);
}

TEST(LinuxProcess, ExitNowEndsWithTheCodeAfterFlushingOutput) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("vz-exit-now-" + std::to_string(getpid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(99);
    std::printf("buffered, not yet written");
    vz::platform::exit_now(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "buffered, not yet written");
  std::filesystem::remove(out);
}

}  // namespace
