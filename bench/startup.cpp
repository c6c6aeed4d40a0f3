// Start-up, memory and CPU of the whole program beside a bare WebKitGTK
// window (vz_bench_webkit_reference) showing the same page, started in turn
// (program, reference, program, ...) on one X display:
//
//   first paint  exec until the window first shows the page: the window is
//                read back every few milliseconds (MIT-SHM) and counts as
//                painted once a grid of samples holds many distinct colours
//                (a blank window holds one or two); the time the window was
//                mapped is kept too, so map-to-paint is reported
//   CPU to paint CPU time the process tree used until that paint (steadier
//                than the wall time on a busy machine)
//   PSS          the sum of Pss in /proc/<pid>/smaps_rollup over the process
//                and all its descendants (WebKit's web and network processes),
//                and the sum of their private pages alone
//   idle CPU     CPU time of that process tree over a quiet span, from the
//                per-thread run times in /proc/<pid>/task/*/schedstat
//   clicking     the program only: its settings file gives toggle key F6 and
//                a left click every N ms; F6 is pressed through XTest, a
//                window of this benchmark under the pointer timestamps the
//                ButtonPress events, and the tree's CPU is taken meanwhile
//
// Each program/reference gets a folder of its own for XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR (kept for
// all its runs: warm starts) and NO_AT_BRIDGE=1. One unrecorded warm-up run
// of each comes first. The summary gives medians, and for each figure the
// median of its ratios to the reference's run of the same round.
//
//   vz_bench_startup [--rounds N] [--intervals 100,10] [--idle SECONDS]
//                    [--program [LABEL=]PATH]... [--reference PATH] [--page PATH]
//                    [--reference-variant LABEL=SET,SET...]... [--references-only]
//                    [--dump DIR]
//
// --program may be given several times (e.g. before=... after=...); a program
// run takes the next click interval of --intervals in turn. Each
// --reference-variant adds the reference with those --set options (see
// vz_bench_webkit_reference --list). The display is $DISPLAY, or a private
// Xvfb started for the run; it must be at least 1280 x 1024.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "click_receiver.h"
#include "virtual_display.h"

#ifndef VZ_BENCH_PROGRAM
#define VZ_BENCH_PROGRAM ""
#endif
#ifndef VZ_BENCH_REFERENCE
#define VZ_BENCH_REFERENCE ""
#endif
#ifndef VZ_BENCH_PAGE
#define VZ_BENCH_PAGE ""
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                q * static_cast<double>(values.size() - 1) + 0.5))];
}

// ---------------------------------------------------------------------------
// Process trees.

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process and every descendant still alive.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::string process_name(pid_t pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Memory of one process in KiB (0 when gone): its Pss, and its private pages
// alone (which, unlike Pss, other programs sharing a library do not change).
struct Memory {
  long pss = 0, own = 0;
};
Memory memory_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory memory;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) memory.pss = std::atol(line.c_str() + 4);
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      memory.own += std::atol(line.c_str() + line.find(':') + 1);
  }
  return memory;
}

// Nanoseconds each thread of the tree has run so far, by thread id, with its
// name ("process/thread").
struct ThreadTime {
  std::string name;
  double ns = 0;
};
std::map<pid_t, ThreadTime> cpu_ns(const std::vector<pid_t>& tree) {
  std::map<pid_t, ThreadTime> result;
  for (pid_t pid : tree) {
    const std::string process = process_name(pid);
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream in(task.path() / "schedstat");
      double run = 0;
      if (!(in >> run)) continue;
      std::string thread = read_text(task.path() / "comm");
      while (!thread.empty() && thread.back() == '\n') thread.pop_back();
      result[std::stoi(task.path().filename())] = {process + "/" + thread, run};
    }
  }
  return result;
}

// CPU time each process has used since it started, its ended threads
// included, in milliseconds (clock-tick resolution).
double cpu_used_ms(const std::vector<pid_t>& tree) {
  static const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : tree) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
      if (index == 14) user = std::stoull(field);
      if (index == 15) {
        system = std::stoull(field);
        break;
      }
    }
    total += static_cast<double>(user + system) * tick_ms;
  }
  return total;
}

// CPU of the tree between two samples, in nanoseconds, in total and by
// thread name; a thread that started in between counts whole, one that ended
// only until the first sample.
double cpu_spent(const std::map<pid_t, ThreadTime>& before,
                 const std::map<pid_t, ThreadTime>& after,
                 std::map<std::string, double>* by_name = nullptr) {
  double total = 0;
  for (const auto& [tid, now] : after) {
    const auto it = before.find(tid);
    const double spent = now.ns - (it == before.end() ? 0.0 : it->second.ns);
    total += spent;
    if (by_name) (*by_name)[now.name] += spent;
  }
  return total;
}

// ---------------------------------------------------------------------------
// X: the program's window, its first paint, and a click receiver.

int x_error_count = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++x_error_count;
  return 0;
}

std::optional<pid_t> window_pid(Display* display, Window window) {
  const Atom atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1)
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// Reads a window back through shared memory and says whether it shows a page.
class Grabber {
 public:
  Grabber(Display* display, Window window) : display_(display), window_(window) {}
  ~Grabber() { release(); }

  // Distinct colours on a grid of samples (0 when the window cannot be read).
  int distinct_colours() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
      return 0;
    if (image_ == nullptr || attributes.width != width_ || attributes.height != height_) {
      release();
      if (!create(attributes)) return 0;
    }
    const int errors = x_error_count;
    if (!XShmGetImage(display_, window_, image_, 0, 0, AllPlanes)) return 0;
    XSync(display_, False);
    if (x_error_count != errors) return 0;
    std::unordered_set<unsigned long> colours;
    for (int y = 2; y < height_ - 2; y += 3) {
      for (int x = 2; x < width_ - 2; x += 3) colours.insert(XGetPixel(image_, x, y) & 0xffffff);
    }
    return static_cast<int>(colours.size());
  }

  // The last frame read, as a PPM file.
  void save(const fs::path& path) const {
    if (image_ == nullptr) return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const unsigned long pixel = XGetPixel(image_, x, y);
        const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xff),
                             static_cast<char>((pixel >> 8) & 0xff),
                             static_cast<char>(pixel & 0xff)};
        out.write(rgb, 3);
      }
    }
  }

 private:
  bool create(const XWindowAttributes& attributes) {
    image_ = XShmCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth),
                             ZPixmap, nullptr, &shm_, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height));
    if (image_ == nullptr) return false;
    shm_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
               IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    width_ = attributes.width;
    height_ = attributes.height;
    return true;
  }
  void release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }

  Display* display_;
  Window window_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  int width_ = 0, height_ = 0;
};

// The clicks land on a window of this benchmark, away from the program's.
using Receiver = vz::bench::ClickReceiver;

// ---------------------------------------------------------------------------
// Runs.

struct Contestant {
  std::string label;
  std::vector<std::string> argv;
  bool is_program = false;
  fs::path home;  // XDG folders, kept across its runs
};

struct ClickFigures {
  int interval_ms = 0;
  double cpu_percent = 0;  // of one core, the whole tree
  double clicks_per_second = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  std::size_t clicks = 0;
  std::map<std::string, double> cpu_by_name;  // percent
};

struct RunFigures {
  bool ok = false;
  int round = 0;
  double map_ms = 0, paint_ms = 0;
  double startup_cpu_ms = 0;        // CPU time of the tree until the paint
  double pss_mib = 0, own_mib = 0;  // own: private pages
  int processes = 0;
  double idle_percent = 0;
  std::map<std::string, double> idle_by_name;  // percent
  std::optional<ClickFigures> clicks;
};

struct Options {
  int rounds = 6;
  std::vector<int> intervals{100, 10};
  double idle_seconds = 10;
  double settle_seconds = 3;
  double click_seconds = 5;
  fs::path page = VZ_BENCH_PAGE;
  fs::path reference = VZ_BENCH_REFERENCE;
  std::vector<std::pair<std::string, fs::path>> programs;
  std::vector<std::pair<std::string, std::string>> reference_variants;
  fs::path dump;
  bool references_only = false;
};

std::vector<char*> environment_for(const Contestant& who) {
  static std::vector<std::string> storage;  // one contestant at a time
  storage.clear();
  const std::set<std::string> replaced = {"XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_CACHE_HOME",
                                          "XDG_STATE_HOME",  "XDG_RUNTIME_DIR", "APPDATA",
                                          "NO_AT_BRIDGE"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (replaced.count(text.substr(0, text.find('='))) == 0) storage.push_back(text);
  }
  for (const char* name : {"config", "data", "cache", "state", "runtime"}) {
    fs::create_directories(who.home / name);
    fs::permissions(who.home / name, fs::perms::owner_all, fs::perm_options::replace);
  }
  storage.push_back("XDG_CONFIG_HOME=" + (who.home / "config").string());
  storage.push_back("XDG_DATA_HOME=" + (who.home / "data").string());
  storage.push_back("XDG_CACHE_HOME=" + (who.home / "cache").string());
  storage.push_back("XDG_STATE_HOME=" + (who.home / "state").string());
  storage.push_back("XDG_RUNTIME_DIR=" + (who.home / "runtime").string());
  storage.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> result;
  for (auto& text : storage) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void write_program_settings(const Contestant& who, int interval_ms) {
  const fs::path folder = who.home / "config" / "VazizIvivize";
  fs::create_directories(folder);
  std::ofstream(folder / "config.json")
      << "{\n  \"toggle_key\": \"f6\",\n  \"second_key\": null,\n  \"double_mode\": false,\n"
         "  \"different_turn_off\": false,\n  \"turn_off_key\": null,\n"
         "  \"turn_off_second_key\": null,\n  \"hold_mode\": false,\n"
         "  \"output_action\": \"left_click\",\n  \"timing_value\": "
      << interval_ms << ",\n  \"timing_unit\": \"milliseconds\"\n}\n";
}

void tap_f6(Display* display) {
  const KeyCode code = XKeysymToKeycode(display, XK_F6);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(80ms);  // held like a finger would
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

std::optional<ClickFigures> measure_clicks(Display* display, Receiver& receiver, pid_t pid,
                                           int interval_ms, double seconds) {
  ClickFigures figures;
  figures.interval_ms = interval_ms;
  receiver.arm();
  tap_f6(display);
  if (!receiver.wait_for(1, 5s)) {
    std::fprintf(stderr, "  no click arrived after F6\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(300ms);  // the page has taken in the change
  // Short intervals: enough clicks for a p99 (or the span, whichever is longer).
  const std::size_t from = receiver.presses().size();
  const std::size_t wanted =
      from + (interval_ms >= 50 ? 0 : std::max<std::size_t>(300, 1000 / interval_ms));
  const auto tree = process_tree(pid);
  const auto before = cpu_ns(tree);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (wanted > from) receiver.wait_for(wanted, std::chrono::seconds(30));
  const auto after = cpu_ns(process_tree(pid));
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const auto presses = receiver.presses();
  tap_f6(display);

  figures.cpu_percent = 100.0 * cpu_spent(before, after, &figures.cpu_by_name) / wall_ns;
  for (auto& [name, ns] : figures.cpu_by_name) ns = 100.0 * ns / wall_ns;
  std::vector<double> periods;
  for (std::size_t i = from + 1; i < presses.size(); ++i)
    periods.push_back(ms_between(presses[i - 1], presses[i]));
  figures.clicks = periods.size();
  if (!periods.empty()) {
    figures.clicks_per_second =
        1000.0 * static_cast<double>(periods.size()) / ms_between(presses[from], presses.back());
    figures.p50_ms = quantile(periods, 0.5);
    figures.p99_ms = quantile(periods, 0.99);
    figures.max_ms = *std::max_element(periods.begin(), periods.end());
  }
  // Output off again: the clicks stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(500, 3 * interval_ms)));
  const std::size_t stopped = receiver.presses().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(300, 3 * interval_ms)));
  if (receiver.presses().size() != stopped) std::fprintf(stderr, "  clicks went on after F6\n");
  return figures;
}

void end_tree(pid_t pid) {
  const auto tree = process_tree(pid);
  kill(pid, SIGTERM);
  const auto end = Clock::now() + 5s;
  int status = 0;
  bool reaped = false;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!reaped) {
    std::fprintf(stderr, "  %d did not end on SIGTERM; killed\n", pid);
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The helpers go with it; wait for them, so the next run starts alone.
  for (pid_t helper : tree) {
    if (helper == pid) continue;
    const auto until = Clock::now() + 5s;
    while (kill(helper, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    if (kill(helper, 0) == 0) kill(helper, SIGKILL);
  }
}

RunFigures run_once(Display* display, Receiver& receiver, const Contestant& who, int interval_ms,
                    const Options& options, const std::string& dump_name) {
  RunFigures figures;
  if (who.is_program) write_program_settings(who, interval_ms);
  std::vector<char*> argv;
  for (const auto& arg : who.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = environment_for(who);

  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // nothing older than this run

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Their own output goes to a log of theirs, not among the figures.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string log = (who.home / "output.log").string();
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(failed));
    return figures;
  }

  // Mapped: a top-level window of this process, of a real size.
  Window window = 0;
  const auto give_up = start + 30s;
  while (window == 0 && Clock::now() < give_up) {
    while (window == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      XWindowAttributes seen{};
      if (window_pid(display, event.xmap.window) == pid &&
          XGetWindowAttributes(display, event.xmap.window, &seen) && seen.width >= 200 &&
          seen.height >= 200) {
        window = event.xmap.window;
        figures.map_ms = ms_between(start, Clock::now());
      }
    }
    if (window == 0) {
      pollfd wait{ConnectionNumber(display), POLLIN, 0};
      poll(&wait, 1, 5);
    }
  }
  XSelectInput(display, root, NoEventMask);
  if (window == 0) {
    std::fprintf(stderr, "  %s: no window within 30 s\n", who.label.c_str());
    end_tree(pid);
    return figures;
  }

  // Painted: many colours where the blank window has one or two.
  constexpr int kPaintedColours = 48;
  bool painted = false;
  {
    Grabber grabber(display, window);
    int last_colours = 0;
    while (Clock::now() < give_up) {
      const int colours = grabber.distinct_colours();
      if (colours >= kPaintedColours) {
        figures.paint_ms = ms_between(start, Clock::now());
        figures.startup_cpu_ms = cpu_used_ms(process_tree(pid));
        painted = true;
        if (!options.dump.empty()) grabber.save(options.dump / (dump_name + "-painted.ppm"));
        break;
      }
      if (!options.dump.empty() && colours > 0 && colours != last_colours)
        grabber.save(options.dump / (dump_name + "-blank.ppm"));
      last_colours = colours;
      std::this_thread::sleep_for(4ms);
    }
  }
  if (!painted) {
    std::fprintf(stderr, "  %s: not painted within 30 s\n", who.label.c_str());
    end_tree(pid);
    return figures;
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle_seconds));
  const auto tree = process_tree(pid);
  Memory total;
  for (pid_t member : tree) {
    const Memory memory = memory_kib(member);
    total.pss += memory.pss;
    total.own += memory.own;
  }
  figures.pss_mib = static_cast<double>(total.pss) / 1024.0;
  figures.own_mib = static_cast<double>(total.own) / 1024.0;
  figures.processes = static_cast<int>(tree.size());

  const auto before = cpu_ns(tree);
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.idle_seconds));
  const auto after = cpu_ns(process_tree(pid));
  const double wall_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - idle_start).count();
  figures.idle_percent = 100.0 * cpu_spent(before, after, &figures.idle_by_name) / wall_ns;
  for (auto& [name, ns] : figures.idle_by_name) ns = 100.0 * ns / wall_ns;

  if (who.is_program)
    figures.clicks = measure_clicks(display, receiver, pid, interval_ms, options.click_seconds);
  end_tree(pid);
  figures.ok = !who.is_program || figures.clicks.has_value();
  return figures;
}

void print_run(const Contestant& who, const RunFigures& f) {
  std::printf(
      "%-12s map %5.0f paint %5.0f (map->paint %5.0f) ms, CPU to paint %5.0f ms, PSS %5.1f own "
      "%5.1f MiB (%d proc), idle %.3f%%",
      who.label.c_str(), f.map_ms, f.paint_ms, f.paint_ms - f.map_ms, f.startup_cpu_ms, f.pss_mib,
      f.own_mib, f.processes, f.idle_percent);
  if (f.clicks) {
    const ClickFigures& c = *f.clicks;
    std::printf("  | %d ms: %zu clicks %.1f/s p50 %.2f p99 %.2f max %.2f ms, CPU %.2f%%",
                c.interval_ms, c.clicks, c.clicks_per_second, c.p50_ms, c.p99_ms, c.max_ms,
                c.cpu_percent);
  }
  std::printf("\n");
  std::string idle, clicking;
  for (const auto& [name, percent] : f.idle_by_name)
    if (percent >= 0.02) idle += " " + name + " " + std::to_string(percent).substr(0, 5) + "%";
  if (f.clicks) {
    for (const auto& [name, percent] : f.clicks->cpu_by_name)
      if (percent >= 0.05)
        clicking += " " + name + " " + std::to_string(percent).substr(0, 5) + "%";
  }
  std::printf("             idle by thread:%s%s%s\n", idle.c_str(),
              clicking.empty() ? "" : "; clicking by thread:", clicking.c_str());
  std::fflush(stdout);
}

std::vector<int> parse_intervals(const std::string& text) {
  std::vector<int> result;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) result.push_back(std::max(1, std::atoi(part.c_str())));
  return result;
}

int usage() {
  std::fprintf(stderr,
               "usage: vz_bench_startup [--rounds N] [--intervals 100,10] [--idle SECONDS]\n"
               "         [--program [LABEL=]PATH]... [--reference PATH] [--page PATH]\n"
               "         [--reference-variant LABEL=SET,SET...]... [--references-only]\n"
               "         [--dump DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--intervals" && has_value) {
      options.intervals = parse_intervals(argv[++i]);
    } else if (arg == "--idle" && has_value) {
      options.idle_seconds = std::atof(argv[++i]);
    } else if (arg == "--program" && has_value) {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      if (equals == std::string::npos)
        options.programs.emplace_back("program", value);
      else
        options.programs.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (arg == "--reference" && has_value) {
      options.reference = argv[++i];
    } else if (arg == "--page" && has_value) {
      options.page = argv[++i];
    } else if (arg == "--reference-variant" && has_value) {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      if (equals == std::string::npos) return usage();
      options.reference_variants.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (arg == "--references-only") {
      options.references_only = true;
    } else if (arg == "--dump" && has_value) {
      options.dump = argv[++i];
      fs::create_directories(options.dump);
    } else {
      return usage();
    }
  }
  if (options.programs.empty() && !options.references_only)
    options.programs.emplace_back("program", VZ_BENCH_PROGRAM);
  if (options.intervals.empty()) options.intervals = {100};

  const fs::path scratch =
      fs::temp_directory_path() / ("vz-bench-startup-" + std::to_string(getpid()));
  std::vector<Contestant> contestants;
  for (const auto& [label, path] : options.programs)
    contestants.push_back({label, {path.string()}, true, scratch / label});
  contestants.push_back({"reference",
                         {options.reference.string(), options.page.string()},
                         false,
                         scratch / "reference"});
  for (const auto& [label, sets] : options.reference_variants) {
    Contestant variant{label, {options.reference.string()}, false, scratch / label};
    std::stringstream in(sets);
    std::string name;
    while (std::getline(in, name, ',')) {
      variant.argv.push_back("--set");
      variant.argv.push_back(name);
    }
    variant.argv.push_back(options.page.string());
    contestants.push_back(variant);
  }

  vz::bench::VirtualDisplay virtual_display;
  if (!virtual_display.open()) return 1;
  XSetErrorHandler(count_x_error);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int shm_major = 0, shm_minor = 0;
  Bool shm_pixmaps = False;
  if (!XShmQueryVersion(display, &shm_major, &shm_minor, &shm_pixmaps)) {
    std::fprintf(stderr, "the display has no MIT-SHM\n");
    return 1;
  }
  if (DisplayWidth(display, DefaultScreen(display)) < 1280 ||
      DisplayHeight(display, DefaultScreen(display)) < 1024) {
    std::fprintf(stderr, "the display must be at least 1280 x 1024\n");
    return 1;
  }
  Receiver receiver;
  if (!receiver.open({1040, 784, 200, 200, true})) return 1;

  std::printf("display %s; %d rounds; idle span %.0f s; click intervals", std::getenv("DISPLAY"),
              options.rounds, options.idle_seconds);
  for (int interval : options.intervals) std::printf(" %d", interval);
  std::printf(" ms\n");
  for (const auto& who : contestants) {
    std::printf("%-12s", who.label.c_str());
    for (const auto& arg : who.argv) std::printf(" %s", arg.c_str());
    std::printf("\n");
  }

  // Warm-up: file caches, WebKit's data folders.
  for (const auto& who : contestants) {
    std::printf("warm-up %s\n", who.label.c_str());
    std::fflush(stdout);
    Options quick = options;
    quick.idle_seconds = 0.5;
    quick.settle_seconds = 0.5;
    quick.click_seconds = 1;
    run_once(display, receiver, who, options.intervals.front(), quick, "warmup-" + who.label);
  }

  std::map<std::string, std::vector<RunFigures>> results;
  for (int round = 0; round < options.rounds; ++round) {
    const int interval =
        options.intervals[static_cast<std::size_t>(round) % options.intervals.size()];
    for (const auto& who : contestants) {
      RunFigures figures = run_once(display, receiver, who, interval, options,
                                    who.label + "-" + std::to_string(round));
      if (!figures.ok) {
        std::printf("%-12s run failed\n", who.label.c_str());
        continue;
      }
      print_run(who, figures);
      figures.round = round;
      results[who.label].push_back(std::move(figures));
    }
  }

  // Medians, ratios to the default reference (paired: each run against the
  // reference's run of the same round, so the machine's load of the moment
  // weighs on both), and the targets.
  const auto median_of = [&](const std::string& label, auto field) {
    std::vector<double> values;
    for (const auto& f : results[label]) values.push_back(field(f));
    return median(values);
  };
  const auto paired_ratio = [&](const std::string& label, auto field) {
    std::vector<double> ratios;
    for (const auto& f : results[label]) {
      for (const auto& r : results["reference"])
        if (r.round == f.round && field(r) > 0) ratios.push_back(field(f) / field(r));
    }
    return median(ratios);
  };
  const auto paint_of = [](const RunFigures& f) { return f.paint_ms; };
  const auto cpu_of = [](const RunFigures& f) { return f.startup_cpu_ms; };
  const auto pss_of = [](const RunFigures& f) { return f.pss_mib; };
  const auto own_of = [](const RunFigures& f) { return f.own_mib; };
  const auto idle_of = [](const RunFigures& f) { return f.idle_percent; };
  std::printf("\nmedians; \"x ref\": median of each round's ratio to the reference's run\n");
  std::printf("%-12s %4s %7s %8s %7s %6s %7s %6s %8s %6s %8s %6s %7s\n", "", "runs", "map ms",
              "paint ms", "map->pt", "x ref", "CPU ms", "x ref", "PSS MiB", "x ref", "own MiB",
              "x ref", "idle %");
  for (const auto& who : contestants) {
    const std::string& label = who.label;
    if (results[label].empty()) continue;
    std::printf("%-12s %4zu %7.0f %8.0f %7.0f %6.2f %7.0f %6.2f %8.1f %6.2f %8.1f %6.2f %7.3f\n",
                label.c_str(), results[label].size(),
                median_of(label, [](const RunFigures& f) { return f.map_ms; }),
                median_of(label, paint_of),
                median_of(label, [](const RunFigures& f) { return f.paint_ms - f.map_ms; }),
                paired_ratio(label, paint_of), median_of(label, cpu_of),
                paired_ratio(label, cpu_of), median_of(label, pss_of), paired_ratio(label, pss_of),
                median_of(label, own_of), paired_ratio(label, own_of), median_of(label, idle_of));
  }
  const auto clicking = [&](const std::string& label, int interval, auto field) {
    std::vector<double> values;
    for (const auto& f : results[label])
      if (f.clicks && f.clicks->interval_ms == interval) values.push_back(field(*f.clicks));
    return values;
  };
  for (const auto& who : contestants) {
    if (!who.is_program) continue;
    for (int interval : options.intervals) {
      const auto cpu =
          clicking(who.label, interval, [](const ClickFigures& c) { return c.cpu_percent; });
      if (cpu.empty()) continue;
      std::printf(
          "%-12s clicking every %3d ms (%zu runs): CPU %.2f%% of a core, %.1f clicks/s, "
          "period p50 %.2f ms, p99 %.2f ms\n",
          who.label.c_str(), interval, cpu.size(), median(cpu),
          median(clicking(who.label, interval,
                          [](const ClickFigures& c) { return c.clicks_per_second; })),
          median(clicking(who.label, interval, [](const ClickFigures& c) { return c.p50_ms; })),
          median(clicking(who.label, interval, [](const ClickFigures& c) { return c.p99_ms; })));
    }
  }
  if (!results["reference"].empty()) {
    std::printf(
        "\ntargets: paint <= 0.80 x ref, PSS <= 0.75 x ref, idle <= ref + 0.1 point, "
        "CPU at 100 ms <= 1%%, p99 at 10 ms <= 12 ms\n");
    const double ref_idle = median_of("reference", idle_of);
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    for (const auto& who : contestants) {
      const std::string& label = who.label;
      if (!who.is_program || results[label].empty()) continue;
      std::printf("%-12s paint %s, PSS %s, idle %s", label.c_str(),
                  verdict(paired_ratio(label, paint_of) <= 0.8),
                  verdict(paired_ratio(label, pss_of) <= 0.75),
                  verdict(median_of(label, idle_of) <= ref_idle + 0.1));
      const auto cpu = clicking(label, 100, [](const ClickFigures& c) { return c.cpu_percent; });
      if (!cpu.empty()) std::printf(", CPU at 100 ms %s", verdict(median(cpu) <= 1.0));
      const auto p99 = clicking(label, 10, [](const ClickFigures& c) { return c.p99_ms; });
      if (!p99.empty()) std::printf(", p99 at 10 ms %s", verdict(median(p99) <= 12.0));
      std::printf("\n");
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  XCloseDisplay(display);
  return 0;
}
