// The test fixture's virtual display for a test program: before main, when
// VZ_DISPLAY_FILE names the file the fixture (xvfb.sh) wrote, DISPLAY is set
// to the display in it, once it is clear that the server there is still the
// one the fixture started: every socket listening under the display's name
// belongs to that process (as xvfb.sh checks). Any doubt ends the program
// with status 1: a test never runs against a server it did not start.
// Without VZ_DISPLAY_FILE (listing the tests, a run by hand) DISPLAY is left
// as it is.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace {

std::string digits_of(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

// Whether the sockets listening as the display (abstract and file) are all
// among those of process `pid`, and there is one.
bool served_by(const std::string& display, const std::string& pid) {
  std::set<std::string> mine;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) mine.insert(digits_of(target));
  }
  const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
  std::ifstream table("/proc/net/unix");
  std::string line;
  bool found = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field, inode, path;
    for (int i = 0; i < 6 && fields >> field; ++i) {
    }
    if (!(fields >> inode >> path) || (path != name && path != "@" + name)) continue;
    if (!mine.count(inode)) return false;
    found = found || path == "@" + name;
  }
  return found;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "test display: %s\n", why.c_str());
  std::exit(1);
}

[[maybe_unused]] const bool display_set = [] {
  const char* file = std::getenv("VZ_DISPLAY_FILE");
  if (file == nullptr || *file == '\0') return false;
  std::ifstream in(file);
  std::string display, pid;
  if (!std::getline(in, display) || !std::getline(in, pid) || display.size() < 2 ||
      display[0] != ':' || digits_of(pid) != pid || pid.empty()) {
    fail(std::string("no display in ") + file + " (did the fixture start?)");
  }
  if (!served_by(display, pid)) {
    fail("display " + display + " is not served by the fixture's Xvfb (" + pid + ")");
  }
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}();

}  // namespace
