// The browser launcher: https addresses only, and a hand-over that succeeds
// exactly when the desktop has a program for web addresses and it starts.
//
// Each case runs in a child process with its own XDG folders, so the
// desktop's own browser is never started and GIO reads only the test's
// application list.
#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(BrowserLauncher, RefusesEverythingButHttps) {
  auto launcher = vz::platform::make_native_browser_launcher();
  for (const std::string url : {"http://127.0.0.1/", "HTTPS://127.0.0.1/", "file:///etc/passwd",
                                "javascript:alert(1)", "", "--help"}) {
    const vz::platform::Status status = launcher->open(url);
    EXPECT_FALSE(status.ok()) << url;
    EXPECT_FALSE(status.message().empty()) << url;
  }
}

class BrowserHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vz-browser-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "data" / "applications");
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "none");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A desktop program for https addresses that writes the address it was given to a file.
  void install_browser() {
    const fs::path script = dir_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened.tmp").string()
                          << "' && mv '" << (dir_ / "opened.tmp").string() << "' '"
                          << (dir_ / "opened").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(dir_ / "data" / "applications" / "vz-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vz-test-browser.desktop\n";
  }

  // Runs the launcher in a child with only the test's folders; 0 when the
  // hand-over succeeded, 1 when it failed with a reason, 2 otherwise.
  int open_in_child(const std::string& url) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      setenv("XDG_CONFIG_DIRS", (dir_ / "none").c_str(), 1);
      setenv("GIO_USE_VFS", "local", 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      unsetenv("XDG_CURRENT_DESKTOP");
      const vz::platform::Status status = vz::platform::make_native_browser_launcher()->open(url);
      _exit(status.ok() ? 0 : (status.message().empty() ? 2 : 1));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }

  std::string wait_for_opened() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(dir_ / "opened");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(BrowserHandOver, WithoutAProgramForWebAddressesTheHandOverFails) {
  EXPECT_EQ(open_in_child("https://o.test/download"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

TEST_F(BrowserHandOver, TheDefaultProgramGetsTheAddress) {
  install_browser();
  EXPECT_EQ(open_in_child("https://o.test/download?v=1.1.0"), 0);
  EXPECT_EQ(wait_for_opened(), "https://o.test/download?v=1.1.0");
}

}  // namespace
