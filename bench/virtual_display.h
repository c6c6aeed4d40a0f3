// Benchmarks' display: the one in DISPLAY, or else a private Xvfb started for
// the run (and ended with it).
#pragma once

#include <X11/Xlib.h>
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
    for (int n = 120; n < 140; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      const std::string name = ":" + std::to_string(n);
      const char* argv[] = {"Xvfb",      name.c_str(), "-screen", "0",        "1280x1024x24",
                            "-nolisten", "tcp",        "-ac",     "-noreset", nullptr};
      if (posix_spawnp(&server_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) !=
          0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return false;
      }
      setenv("DISPLAY", name.c_str(), 1);
      std::fprintf(stderr, "started Xvfb on %s\n", name.c_str());
      return reachable(10);
    }
    return false;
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
