// Hotkey latency on a virtual display, the engine (as the console runs it:
// the clicker on the X11 input facility) side by side with a minimal
// event-driven reference written here (RECORD in, XTest click out):
//   - hotkey to first click: F6 pressed through XTest -> the click seen by
//     an observer recording button events;
//   - hold-to-run release: F6 released -> the held button's release seen;
//   - taps of 2, 5 and 10 ms: the share that toggles the output;
//   - idle wake-ups per second of the engine's threads (context switches).
// usage: vz_bench_hotkeys [trials]   (DISPLAY, or a private Xvfb)
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Times from a mark to the next button event of a kind.
class ButtonWatch {
 public:
  ButtonWatch()
      : recorder_(ButtonPress, ButtonRelease, [this](int type, int) {
          std::lock_guard lock(mutex_);
          (type == ButtonPress ? presses_ : releases_).push_back(Clock::now());
          changed_.notify_all();
        }) {}
  // Waits for the first event of `type` after `since`; its delay, or -1 ms.
  double wait(int type, Clock::time_point since, std::chrono::milliseconds timeout = 2s) {
    std::unique_lock lock(mutex_);
    std::vector<Clock::time_point>& list = type == ButtonPress ? presses_ : releases_;
    Clock::time_point found{};
    changed_.wait_for(lock, timeout, [&] {
      for (auto t : list) {
        if (t >= since) {
          found = t;
          return true;
        }
      }
      return false;
    });
    if (found == Clock::time_point{}) return -1;
    return std::chrono::duration<double, std::milli>(found - since).count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> presses_, releases_;
  Recorder recorder_;
};

// The reference: F6 pressed -> one click, at once (RECORD in, XTest out).
class Reference {
 public:
  Reference()
      : out_(XOpenDisplay(nullptr)),
        f6_(XKeysymToKeycode(out_, XK_F6)),
        recorder_(KeyPress, KeyRelease, [this](int type, int code) {
          if (type != KeyPress || code != f6_) return;
          XTestFakeButtonEvent(out_, 1, True, CurrentTime);
          XTestFakeButtonEvent(out_, 1, False, CurrentTime);
          XFlush(out_);
        }) {}
  ~Reference() { XCloseDisplay(out_); }

 private:
  Display* out_;
  int f6_;
  Recorder recorder_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

long context_switches() {
  long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 27);
    }
  }
  closedir(tasks);
  return total;
}

struct Keyboard {
  Display* display = XOpenDisplay(nullptr);
  KeyCode f6 = XKeysymToKeycode(display, XK_F6);
  ~Keyboard() { XCloseDisplay(display); }
  void key(bool down) {
    XTestFakeKeyEvent(display, f6, down ? True : False, CurrentTime);
    XSync(display, False);
  }
};

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-44s p50 %6.2f ms  p99 %6.2f ms  (n=%zu)\n", what, percentile(ms, 0.5),
              percentile(ms, 0.99), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 100;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  XInitThreads();  // before any other Xlib call
  vz::bench::VirtualDisplay screen;
  if (!screen.open()) return 1;
  Keyboard keyboard;
  ButtonWatch buttons;

  // The reference, alone.
  {
    Reference reference;
    std::this_thread::sleep_for(200ms);
    std::vector<double> first;
    for (int i = 0; i < trials; ++i) {
      const auto mark = Clock::now();
      keyboard.key(true);
      first.push_back(buttons.wait(ButtonPress, mark));
      keyboard.key(false);
      std::this_thread::sleep_for(10ms);
    }
    report("reference: hotkey to first click", first);
  }

  auto input = vz::platform::make_native_input();
  std::printf("engine input reports key events: %s\n", input->has_key_events() ? "yes" : "no");
  auto* clicker = new vz::VazizIvivize(*input, vz::platform::system_clock());
  clicker->toggle_key.store("f6");
  clicker->output_action.store("left_click");
  clicker->timing_value.store({10, ""});
  clicker->timing_unit.store("seconds");
  clicker->start_key_listener();
  std::this_thread::sleep_for(300ms);

  // Toggle mode: press switches on (first click at once), a second press off.
  std::vector<double> first;
  for (int i = 0; i < trials; ++i) {
    const auto mark = Clock::now();
    keyboard.key(true);
    first.push_back(buttons.wait(ButtonPress, mark));
    keyboard.key(false);
    std::this_thread::sleep_for(5ms);
    keyboard.key(true);
    keyboard.key(false);
    for (int w = 0; w < 200 && clicker->activated; ++w) std::this_thread::sleep_for(1ms);
  }
  report("engine: hotkey to first click", first);

  // Hold-to-run: the held button goes up when F6 does.
  clicker->hold_mode = true;
  clicker->timing_unit.store("hold");
  std::vector<double> release;
  for (int i = 0; i < trials; ++i) {
    auto mark = Clock::now();
    keyboard.key(true);
    buttons.wait(ButtonPress, mark);
    std::this_thread::sleep_for(20ms);
    mark = Clock::now();
    keyboard.key(false);
    release.push_back(buttons.wait(ButtonRelease, mark));
    std::this_thread::sleep_for(5ms);
  }
  report("engine: hold-to-run release", release);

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
  return 0;
}
