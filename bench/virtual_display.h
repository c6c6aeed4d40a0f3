// Benchmarks' display: the one in DISPLAY, or else a private Xvfb started for
// the run (and ended with it). Xvfb picks a free display number itself
// (-displayfd), and the display's lock file must then name it: a server that
// was there first is never used.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace vz::bench {

class VirtualDisplay {
 public:
  // True when a display is reachable (DISPLAY as given, or one started here).
  bool open() {
    const char* given = std::getenv("DISPLAY");
    if (given != nullptr && *given != '\0') return reachable(5);
    int number[2];
    if (pipe(number) != 0) {
      std::perror("pipe");
      return false;
    }
    const std::string fd = std::to_string(number[1]);
    const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(), "-screen",  "0",    "1280x1024x24",
                          "-nolisten", "tcp",        "-ac",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, number[0]);
    const int spawned =
        posix_spawnp(&server_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(number[1]);
    if (spawned != 0) {
      server_ = 0;
      close(number[0]);
      std::fprintf(stderr, "cannot start Xvfb\n");
      return false;
    }
    // Xvfb writes the number once it accepts connections.
    std::string text;
    pollfd ready{number[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&ready, 1, 10000) > 0) {
      char buffer[16];
      const ssize_t n = read(number[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(number[0]);
    const std::string digits = text.substr(0, text.find('\n'));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "Xvfb did not say which display it took\n");
      return false;
    }
    // The number came through our own pipe from the server started here
    // (which, given -displayfd, writes no lock file to check against).
    const std::string name = ":" + digits;
    setenv("DISPLAY", name.c_str(), 1);
    std::fprintf(stderr, "started Xvfb on %s\n", name.c_str());
    return reachable(10);
  }
  ~VirtualDisplay() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

 private:
  static bool reachable(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Display* display = XOpenDisplay(nullptr)) {
        XCloseDisplay(display);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "no X display reachable\n");
    return false;
  }

  pid_t server_ = 0;
};

}  // namespace vz::bench
