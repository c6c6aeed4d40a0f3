// Hotkey latency on a virtual display, the engine (as the console runs it:
// the clicker on the X11 input facility) side by side with a minimal
// event-driven reference written here (RECORD in, XTest click out):
//   - hotkey to first click: F6 pressed through XTest -> the press reaching
//     a window of the bench's own under the pointer;
//   - hold-to-run release: F6 released -> the held button's release reaching
//     that window;
//   - both again with the mouse's back button (X button 8) as the trigger,
//     in the same trial loops, beside F6's figures;
//   - taps of 2, 5 and 10 ms: the share that toggles the output;
//   - idle wake-ups per second of the engine's threads (context switches).
// The full program (the built vazizivivize, started with a settings file of
// the bench's own) is measured the same way from outside: first click, the
// release in hold-to-run (with F6 and with the back button), and taps of
// 2/5/10 ms in hold-to-run, where each tap that counts gives one press and
// one release of the button.
// usage: vz_bench_hotkeys [trials] [--program PATH | --no-program]
//        (DISPLAY, or a private Xvfb)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"

// Xlib last: its macros (Bool, None) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include "click_receiver.h"
#include "virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records the server's events of the given range on a connection of its own
// and calls `on_event(type, detail)` on its thread.
class Recorder {
 public:
  Recorder(int first, int last, std::function<void(int, int)> on_event)
      : on_event_(std::move(on_event)) {
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = static_cast<unsigned char>(first);
    range->device_events.last = static_cast<unsigned char>(last);
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    thread_ = std::thread([this] {
      XRecordEnableContext(data_, context_, &Recorder::callback, reinterpret_cast<XPointer>(this));
    });
    std::this_thread::sleep_for(200ms);
  }
  ~Recorder() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    thread_.join();
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }

 private:
  static void callback(XPointer self, XRecordInterceptData* data) {
    auto* recorder = reinterpret_cast<Recorder*>(self);
    if (data->category == XRecordFromServer && data->data != nullptr) {
      recorder->on_event_(data->data[0] & 0x7F, data->data[1]);
    }
    XRecordFreeData(data);
  }
  std::function<void(int, int)> on_event_;
  Display* control_;
  Display* data_;
  XRecordContext context_;
  std::thread thread_;
};

// The delay from `since` to the first press (or release) the receiver got
// since it was armed, in ms; -1 when none came within 2 s.
double first_after(vz::bench::ClickReceiver& receiver, bool press, Clock::time_point since) {
  const bool came = press ? receiver.wait_for(1, 2s) : receiver.wait_for_releases(1, 2s);
  if (!came) return -1;
  const auto at = press ? receiver.presses().front() : receiver.releases().front();
  return std::chrono::duration<double, std::milli>(at - since).count();
}

// The reference: F6 pressed -> one click, at once (RECORD in, XTest out).
// In hold mode: F6 down -> the button down, F6 up -> the button up. With a
// trigger button (an X button number) that button instead of F6.
class Reference {
 public:
  explicit Reference(bool hold = false, unsigned int trigger_button = 0)
      : out_(XOpenDisplay(nullptr)),
        f6_(XKeysymToKeycode(out_, XK_F6)),
        recorder_(trigger_button != 0 ? ButtonPress : KeyPress,
                  trigger_button != 0 ? ButtonRelease : KeyRelease,
                  [this, hold, trigger_button](int type, int code) {
                    const bool button_event = type == ButtonPress || type == ButtonRelease;
                    if (trigger_button != 0
                            ? !button_event || code != static_cast<int>(trigger_button)
                            : button_event || code != f6_) {
                      return;
                    }
                    const bool press = type == KeyPress || type == ButtonPress;
                    if (hold) {
                      XTestFakeButtonEvent(out_, 1, press ? True : False, CurrentTime);
                    } else if (press) {
                      XTestFakeButtonEvent(out_, 1, True, CurrentTime);
                      XTestFakeButtonEvent(out_, 1, False, CurrentTime);
                    }
                    XFlush(out_);
                  }) {}
  ~Reference() { XCloseDisplay(out_); }

 private:
  Display* out_;
  int f6_;
  Recorder recorder_;
};

extern "C" char** environ;

// The whole program, started with its own XDG folders and a settings file
// that gives the trigger (F6 unless told) and a left click; ended with SIGTERM
// as a session would.
class Program {
 public:
  Program(const std::string& path, bool hold_mode, const char* output = "left_click",
          const char* trigger = "f6") {
    char pattern[] = "/tmp/vz-bench-hotkeys-XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* name : {"config/VazizIvivize", "data", "cache", "state", "runtime"}) {
      std::filesystem::create_directories(home_ / name);
    }
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream(home_ / "config/VazizIvivize/config.json")
        << "{\"toggle_key\": \"" << trigger
        << "\", \"second_key\": null, \"double_mode\": false,"
           " \"different_turn_off\": false, \"turn_off_key\": null,"
           " \"turn_off_second_key\": null, \"hold_mode\": "
        << (hold_mode ? "true" : "false") << ", \"output_action\": \"" << output
        << "\", \"timing_value\": 10, \"timing_unit\": \"" << (hold_mode ? "hold" : "seconds")
        << "\"}\n";
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "XDG_", 4) != 0) env.emplace_back(*entry);
    }
    for (const char* name : {"config", "data", "cache", "state", "runtime"}) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      env.push_back("XDG_" + upper + (upper == "RUNTIME" ? "_DIR=" : "_HOME=") +
                    (home_ / name).string());
    }
    env.emplace_back("NO_AT_BRIDGE=1");
    // Without a session bus GLib would have dbus-launch start one on the
    // display, which outlives the run: an address with nobody behind it
    // instead (the program then runs without a status icon and says so).
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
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
        std::fprintf(stderr, "the program did not end on SIGTERM; killed\n");
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      kill(-pid_, SIGKILL);  // WebKit's helpers, should any be left
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  bool started() const { return pid_ > 0; }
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

// Context switches of every thread of a process ("self" or a pid).
// Context switches of each thread of a process ("self" or a pid), by
// "name (tid)".
std::map<std::string, long> switches_by_thread(const std::string& process) {
  std::map<std::string, long> result;
  const std::string folder = "/proc/" + process + "/task/";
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

long context_switches(const std::string& process = "self") {
  long total = 0;
  for (const auto& [thread, count] : switches_by_thread(process)) total += count;
  return total;
}

// The user's trigger: F6, or a mouse button (X button number) pressed where
// the pointer is, over the click receiver.
struct Keyboard {
  explicit Keyboard(unsigned int trigger_button = 0) : button(trigger_button) {}
  Display* display = XOpenDisplay(nullptr);
  KeyCode f6 = XKeysymToKeycode(display, XK_F6);
  unsigned int button = 0;
  ~Keyboard() { XCloseDisplay(display); }
  void key(bool down) {
    if (button != 0) {
      XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
    } else {
      XTestFakeKeyEvent(display, f6, down ? True : False, CurrentTime);
    }
    XSync(display, False);
  }
};

// Timings, with the trials in which nothing came counted apart.
void report(const char* what, const std::vector<double>& all) {
  std::vector<double> ms;
  for (double m : all) {
    if (m >= 0) ms.push_back(m);
  }
  std::printf("%-44s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (n=%zu, missed %zu)\n", what,
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size(),
              all.size() - ms.size());
}

}  // namespace

// Toggle mode: a press switches on (the first click at once, the next in
// 10 s), a second tap off; `wait_off` returns once the output is off.
std::vector<double> first_click_trials(Keyboard& keyboard, vz::bench::ClickReceiver& receiver,
                                       int trials, const std::function<void()>& wait_off) {
  std::vector<double> first;
  for (int i = 0; i < trials; ++i) {
    receiver.arm();
    const auto mark = Clock::now();
    keyboard.key(true);
    first.push_back(first_after(receiver, true, mark));
    keyboard.key(false);
    std::this_thread::sleep_for(5ms);
    keyboard.key(true);
    keyboard.key(false);
    wait_off();
  }
  return first;
}

// The program gives no sign that it is off again but its page; a second tap
// 100 ms before the next trial leaves it time.
void wait_off_toggled() { std::this_thread::sleep_for(100ms); }

// Hold-to-run: the held button goes up when F6 does.
std::vector<double> release_trials(Keyboard& keyboard, vz::bench::ClickReceiver& receiver,
                                   int trials) {
  std::vector<double> release;
  for (int i = 0; i < trials; ++i) {
    receiver.arm();
    keyboard.key(true);
    first_after(receiver, true, Clock::now());
    std::this_thread::sleep_for(20ms);
    const auto mark = Clock::now();
    keyboard.key(false);
    release.push_back(first_after(receiver, false, mark));
    std::this_thread::sleep_for(5ms);
  }
  return release;
}

// Started once F6 gives a click: up to 30 s while the program starts.
bool wait_ready(Keyboard& keyboard, vz::bench::ClickReceiver& receiver, bool hold_mode) {
  const auto give_up = Clock::now() + 30s;
  while (Clock::now() < give_up) {
    receiver.arm();
    keyboard.key(true);
    const bool clicked = receiver.wait_for(1, 500ms);
    keyboard.key(false);
    if (clicked) {
      if (!hold_mode) {  // and off again
        std::this_thread::sleep_for(20ms);
        keyboard.key(true);
        keyboard.key(false);
      }
      std::this_thread::sleep_for(300ms);
      return true;
    }
  }
  return false;
}

void measure_program_holding(const std::string& path, Keyboard& keyboard,
                             vz::bench::ClickReceiver& receiver, int trials) {
  Program program(path, true);
  if (!program.started() || !wait_ready(keyboard, receiver, true)) {
    std::printf("program: did not start in hold-to-run (%s)\n", path.c_str());
    return;
  }
  report("program: hold-to-run release", release_trials(keyboard, receiver, trials));
  // Taps in hold-to-run: each tap that counts is one press and one release.
  for (int tap_ms : {2, 5, 10}) {
    const int taps = 50;
    int counted = 0;
    for (int i = 0; i < taps; ++i) {
      receiver.arm();
      keyboard.key(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(tap_ms));
      keyboard.key(false);
      if (receiver.wait_for(1, 500ms) && receiver.wait_for_releases(1, 500ms)) ++counted;
      std::this_thread::sleep_for(15ms);
    }
    std::printf("program: taps of %2d ms that clicked (hold)     %d/%d (%.0f %%)\n", tap_ms,
                counted, taps, 100.0 * counted / taps);
  }
  // Idle: the program's own process, every thread (GTK's main loop included;
  // WebKit's web and network processes are apart and not counted).
  std::this_thread::sleep_for(1s);
  const std::string pid = std::to_string(program.pid());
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
  std::printf("program idle: %.1f wake-ups per second (%zu threads, 5 s)%s\n",
              static_cast<double>(total) / 5.0, after.size(), woken.c_str());
}

// The reference's own trials while the program, on the same display, also
// switches on and off at every F6 (its output a key, F13, that clicks nothing)
// and redraws its page: what the display and the machine add to any clicker's
// figure while the program reacts. In hold mode both hold while F6 is down.
void measure_reference_beside_program(const std::string& path, Keyboard& keyboard,
                                      vz::bench::ClickReceiver& receiver, int trials,
                                      bool hold_mode) {
  Program program(path, hold_mode, "f13");
  std::this_thread::sleep_for(8s);  // started and drawn
  Reference reference(hold_mode);
  std::this_thread::sleep_for(200ms);
  if (hold_mode) {
    report("reference beside the reacting program: release",
           release_trials(keyboard, receiver, trials));
  } else {
    report("reference beside the reacting program",
           first_click_trials(keyboard, receiver, trials, wait_off_toggled));
  }
}

// The program with the back button as its trigger: first click and the
// release in hold-to-run, the same trials as F6's.
void measure_program_button(const std::string& path, Keyboard& back_button,
                            vz::bench::ClickReceiver& receiver, int trials) {
  {
    Program program(path, false, "left_click", "mouse back");
    if (!program.started() || !wait_ready(back_button, receiver, false)) {
      std::printf("program: did not start or never clicked on the back button\n");
      return;
    }
    report("program: back button to first click",
           first_click_trials(back_button, receiver, trials, wait_off_toggled));
  }
  Program program(path, true, "left_click", "mouse back");
  if (!program.started() || !wait_ready(back_button, receiver, true)) {
    std::printf("program: did not start in hold-to-run on the back button\n");
    return;
  }
  report("program: back button hold-to-run release", release_trials(back_button, receiver, trials));
}

void measure_program(const std::string& path, Keyboard& keyboard, Keyboard& back_button,
                     vz::bench::ClickReceiver& receiver, int trials) {
  {
    Program program(path, false);
    if (!program.started() || !wait_ready(keyboard, receiver, false)) {
      std::printf("program: did not start or never clicked (%s)\n", path.c_str());
      return;
    }
    report("program: hotkey to first click",
           first_click_trials(keyboard, receiver, trials, wait_off_toggled));
  }
  measure_program_button(path, back_button, receiver, trials);
  measure_reference_beside_program(path, keyboard, receiver, trials, false);
  measure_program_holding(path, keyboard, receiver, trials);
  measure_reference_beside_program(path, keyboard, receiver, trials, true);
}

int main(int argc, char** argv) {
  int trials = 100;
#ifdef VZ_BENCH_PROGRAM
  std::string program = VZ_BENCH_PROGRAM;
#else
  std::string program;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--no-program") {
      program.clear();
    } else {
      trials = std::atoi(argv[i]);
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XInitThreads();  // before any other Xlib call
  vz::bench::VirtualDisplay screen;
  if (!screen.open()) return 1;
  Keyboard keyboard;
  Keyboard back_button(8);
  vz::bench::ClickReceiver receiver;
  // Only the output's left button counts: a trigger button lands there too.
  if (!receiver.open({0, 0, 1280, 1024, true, Button1})) return 1;

  // The reference, alone.
  {
    Reference reference;
    std::this_thread::sleep_for(200ms);
    // It clicks at every press; the second tap's click is over before the
    // next trial starts.
    report("reference: hotkey to first click", first_click_trials(keyboard, receiver, trials, [] {
             std::this_thread::sleep_for(10ms);
           }));
  }
  {
    Reference reference(true);
    std::this_thread::sleep_for(200ms);
    report("reference: hold-to-run release", release_trials(keyboard, receiver, trials));
  }
  {
    Reference reference(false, 8);
    std::this_thread::sleep_for(200ms);
    report("reference: back button to first click",
           first_click_trials(back_button, receiver, trials,
                              [] { std::this_thread::sleep_for(10ms); }));
  }
  {
    Reference reference(true, 8);
    std::this_thread::sleep_for(200ms);
    report("reference: back button hold-to-run release",
           release_trials(back_button, receiver, trials));
  }

  auto input = vz::platform::make_native_input();
  std::printf("engine input reports key events: %s\n", input->has_key_events() ? "yes" : "no");
  auto* clicker = new vz::Clicker(*input, vz::platform::system_clock());
  clicker->toggle_key.store("f6");
  clicker->output_action.store("left_click");
  clicker->timing_value.store({10, ""});
  clicker->timing_unit.store("seconds");
  clicker->start_key_listener();
  std::this_thread::sleep_for(300ms);

  const auto wait_engine_off = [&] {
    for (int w = 0; w < 200 && clicker->activated; ++w) std::this_thread::sleep_for(1ms);
  };
  report("engine: hotkey to first click",
         first_click_trials(keyboard, receiver, trials, wait_engine_off));
  clicker->toggle_key.store("mouse back");
  std::this_thread::sleep_for(50ms);
  report("engine: back button to first click",
         first_click_trials(back_button, receiver, trials, wait_engine_off));

  clicker->hold_mode = true;
  clicker->timing_unit.store("hold");
  report("engine: back button hold-to-run release", release_trials(back_button, receiver, trials));
  clicker->toggle_key.store("f6");
  std::this_thread::sleep_for(50ms);
  report("engine: hold-to-run release", release_trials(keyboard, receiver, trials));

  // Taps: each one must toggle.
  clicker->hold_mode = false;
  clicker->output_action.store(std::nullopt);
  for (int tap_ms : {2, 5, 10}) {
    int toggles = 0;
    const int taps = 50;
    for (int i = 0; i < taps; ++i) {
      const std::uint64_t before = clicker->generation();
      keyboard.key(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(tap_ms));
      keyboard.key(false);
      for (int w = 0; w < 500 && clicker->generation() == before; ++w) {
        std::this_thread::sleep_for(1ms);
      }
      if (clicker->generation() != before) ++toggles;
      std::this_thread::sleep_for(15ms);
    }
    std::printf("engine: taps of %2d ms that toggled            %d/%d (%.0f %%)\n", tap_ms, toggles,
                taps, 100.0 * toggles / taps);
  }
  if (clicker->activated) clicker->set_activation(false);

  // Idle: nothing pressed, nothing on.
  std::this_thread::sleep_for(300ms);
  const long before = context_switches();
  std::this_thread::sleep_for(5s);
  const long after = context_switches();
  // The main thread's own sleep counts once.
  std::printf("engine idle: %.1f wake-ups per second (all threads, 5 s)\n",
              static_cast<double>(after - before - 1) / 5.0);

  clicker->stop();
  clicker->wait_threads_ended(2s);
  if (!program.empty()) measure_program(program, keyboard, back_button, receiver, trials);
  return 0;
}
