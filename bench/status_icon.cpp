// The status icon of the whole program on a virtual display, with the test
// watcher on a private session bus in the place of a desktop's panel:
//   - F6 (through XTest) to the item's NewIcon signal at the watcher, as
//     output goes on and off: how soon the icon follows the hotkey (the
//     time the watcher's thread takes the signal, so a busy machine adds to it);
//   - the menu's Start output (the watcher's Event call) to the first click
//     at a window of the bench's own;
//   - idle wake-ups per second of the program's threads with the icon
//     registered and nothing happening (GLib's bus worker included), and of
//     the same program on a bus without a watcher (no icon), for comparison.
// usage: vz_bench_status_icon [trials] [--program PATH]   (DISPLAY, or a private Xvfb)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/status_watcher.h"
#include "click_receiver.h"
#include "virtual_display.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::testing::StatusWatcher;

// The program with folders of its own, on the bench's bus.
class Program {
 public:
  Program(const std::string& path, const std::string& bus) {
    char pattern[] = "/tmp/vz-bench-status-XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* name : {"config/VazizIvivize", "state", "runtime"})
      std::filesystem::create_directories(home_ / name);
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream(home_ / "config/VazizIvivize/config.json")
        << R"({"toggle_key": "f6", "second_key": null, "double_mode": false, "different_turn_off": false,
 "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false, "output_action": "left_click",
 "timing_value": 10, "timing_unit": "seconds"})";
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "XDG_", 4) != 0 &&
          std::strncmp(*entry, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
        env.emplace_back(*entry);
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    env.emplace_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (home_ / "output.log").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &files, &attributes, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(20ms);
      }
      if (!ended) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      kill(-pid_, SIGKILL);  // WebKit's helpers, should any be left
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path home_;
  pid_t pid_ = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

void report(const char* what, const std::vector<double>& ms, std::size_t missed) {
  std::printf("%-42s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (n=%zu, missed %zu)\n", what,
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size(), missed);
}

// Context switches of each thread of a process, by "name (tid)".
std::map<std::string, long> switches_by_thread(pid_t pid) {
  std::map<std::string, long> result;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task/";
  DIR* tasks = opendir(folder.c_str());
  if (tasks == nullptr) return result;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(folder + entry->d_name + "/status");
    std::string line, name;
    long total = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 27);
    }
    result[name + " (" + entry->d_name + ")"] = total;
  }
  closedir(tasks);
  return result;
}

// The program's wake-ups over 5 idle seconds, by thread.
void report_idle(const char* what, pid_t pid) {
  std::this_thread::sleep_for(5s);  // what the last change set going settles
  const auto before = switches_by_thread(pid);
  std::this_thread::sleep_for(5s);
  const auto after = switches_by_thread(pid);
  long total = 0;
  std::string woken;
  for (const auto& [thread, count] : after) {
    const auto was = before.find(thread);
    const long more = count - (was == before.end() ? 0 : was->second);
    if (more <= 0) continue;
    total += more;
    woken += "  " + thread + ": " + std::to_string(more);
  }
  std::printf("%s: %.1f wake-ups per second (%zu threads, 5 s)%s\n", what,
              static_cast<double>(total) / 5.0, after.size(), woken.c_str());
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 50;
#ifdef VZ_BENCH_PROGRAM
  std::string program = VZ_BENCH_PROGRAM;
#else
  std::string program;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc)
      program = argv[++i];
    else
      trials = std::atoi(argv[i]);
  }
  if (program.empty()) {
    std::fprintf(stderr, "no program to measure (--program PATH)\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XInitThreads();
  vz::bench::VirtualDisplay screen;
  if (!screen.open()) return 1;
  vz::testing::PrivateBus bus;
  StatusWatcher watcher(bus.address());
  if (!watcher.wait_named(10s)) {
    std::fprintf(stderr, "the test watcher did not get its name\n");
    return 1;
  }
  vz::bench::ClickReceiver receiver;
  if (!receiver.open({0, 0, 400, 400, true})) return 1;
  Display* keyboard = XOpenDisplay(nullptr);
  const KeyCode f6 = XKeysymToKeycode(keyboard, XK_F6);
  auto tap_f6 = [&] {
    XTestFakeKeyEvent(keyboard, f6, True, CurrentTime);
    XSync(keyboard, False);
    XTestFakeKeyEvent(keyboard, f6, False, CurrentTime);
    XSync(keyboard, False);
  };

  std::optional<Program> running(std::in_place, program, bus.address());
  const auto item = watcher.wait_item(60s);
  if (!item) {
    std::printf("status icon: the program's item never registered\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);  // the window and page settle

  // F6 to the icon's change, on and off in turn.
  std::vector<double> follow;
  std::size_t missed = 0;
  for (int i = 0; i < trials; ++i) {
    receiver.arm();
    const std::size_t icons = watcher.signals_named("NewIcon");
    const auto mark = Clock::now();
    tap_f6();
    if (const auto signal = watcher.wait_nth("NewIcon", icons + 1, 2s))
      follow.push_back(ms_between(mark, signal->time));
    else
      ++missed;
    std::this_thread::sleep_for(50ms);
  }
  report("F6 to the icon's NewIcon", follow, missed);
  if (watcher.tooltip(*item).second.rfind("Output on", 0) == 0) tap_f6();
  std::this_thread::sleep_for(200ms);

  // The menu's Start output to the first click, then Stop output.
  std::vector<double> start;
  missed = 0;
  for (int i = 0; i < trials; ++i) {
    receiver.arm();
    const auto mark = Clock::now();
    watcher.choose(*item, "Start output");
    if (receiver.wait_for(1, 2s))
      start.push_back(ms_between(mark, receiver.presses().front()));
    else
      ++missed;
    watcher.choose(*item, "Stop output");
    std::this_thread::sleep_for(20ms);
  }
  report("menu Start output to the first click", start, missed);

  // Idle, the icon registered; then the same program without a session bus
  // (no icon), on the same display, for comparison.
  report_idle("program idle with the icon", running->pid());
  running.reset();
  {
    // On a bus of its own where no watcher is, so no icon is shown (without
    // any bus, GTK's accessibility would have dbus-launch start one).
    vz::testing::PrivateBus empty_bus;
    Program alone(program, empty_bus.address());
    std::this_thread::sleep_for(10s);
    report_idle("program idle, no watcher (no icon)", alone.pid());
  }
  XCloseDisplay(keyboard);
  return 0;
}
