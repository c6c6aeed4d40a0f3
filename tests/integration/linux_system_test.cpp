// The Linux clock and process facilities: sleeps, environment and paths,
// termination signals, and the immediate exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/system.h"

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
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "HOME"}) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    }
  }
  void TearDown() override {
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
