// What the integration tests that drive real processes and windows share:
// the program's path in the build tree, a shell command's output, a screen
// pixel, waiting for a condition, whether a process still runs, and a window
// of another program that takes the focus. For one
// test thread; nothing throws.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace vz::test {

inline const std::string kProgram = std::string(VZ_BINARY_DIR) + "/src/vazizivivize";

// The standard output of `command`, run by the shell ("" when it cannot start).
inline std::string run(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

// The colour of one pixel of the screen ($DISPLAY), "#rrggbb" in lower case;
// "" when it cannot be read.
inline std::string screen_pixel(int x, int y) {
  const std::string text = run("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                               std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  const auto line = text.find('\n');  // after the format's comment line
  const auto hash = line == std::string::npos ? line : text.find('#', line);
  if (hash == std::string::npos || text.size() < hash + 7) return {};
  std::string colour = text.substr(hash, 7);
  for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return colour;
}

// Whether `condition` holds within `limit`, asked every 20 ms.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A process counts as ended once it is gone or only a zombie is left. A
// zombie main thread is not enough: while the process ends, its other
// threads may still hold its files (and so its locks) for a moment.
inline bool alive(int pid) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;  // this thread has just gone
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z')
      return true;
  }
  return false;
}

// A window of another program (xev, "Event Tester") at 300x200+1300+600,
// given the focus: a key output goes there, not to the program's own window.
// `window` is empty when it did not show within `limit`; the caller ends
// `pid` (kill) when done.
struct OtherWindow {
  int pid = 0;
  std::string window;
};
inline OtherWindow focus_window_of_another_program(
    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  OtherWindow other;
  other.pid = std::atoi(run("xev -geometry 300x200+1300+600 >/dev/null 2>&1 & echo $!").c_str());
  eventually(
      [&] {
        other.window = run("xdotool search --onlyvisible --name '^Event Tester$' | head -n 1");
        return !other.window.empty();
      },
      limit);
  if (!other.window.empty()) run("xdotool windowactivate --sync " + other.window);
  return other;
}

}  // namespace vz::test
