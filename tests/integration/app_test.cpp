// The program itself on a virtual display with a window manager: its window
// appears, a second copy only brings the first to the front, a request to end
// closes the window and lets go of a held key first, and at display scales 1
// and 2 the window has the same logical size and its edge follows the
// pointer. Each run gets its own home, configuration and runtime folders.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/kept_output.h"
#include "../support/program_process.h"
#include "platform/input.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace vz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::alive;
using test::eventually;
using test::kProgram;
using test::run;
using test::screen_pixel;

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::atoi(line.c_str() + 5) == pid) children.push_back(std::stoi(name));
        break;
      }
    }
  }
  return children;
}

std::vector<std::string> visible_windows() {
  std::istringstream lines(run("xdotool search --onlyvisible --name '^VazizIvivize$' 2>/dev/null"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's position and size on screen, in physical pixels.
std::optional<Geometry> geometry(const std::string& window) {
  std::istringstream lines(run("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  Geometry g;
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") g.x = value, ++found;
    if (key == "Y") g.y = value, ++found;
    if (key == "WIDTH") g.width = value, ++found;
    if (key == "HEIGHT") g.height = value, ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

// How many colours one row of the screen shows between x and x + width.
int colours_in_row(int x, int y, int width) {
  const std::string text =
      run("import -window root -crop " + std::to_string(width) + "x1+" + std::to_string(x) + "+" +
          std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  std::set<std::string> colours;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find('#');
    if (line.rfind("#", 0) != 0 && hash != std::string::npos) colours.insert(line.substr(hash, 7));
  }
  return static_cast<int>(colours.size());
}

// Counts the button presses and the presses of one key that the X server
// processes, whichever window they go to (the RECORD extension sees them
// before they are delivered).
class ServerInputCounter {
 public:
  explicit ServerInputCounter(KeySym key) {
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    if (!control_ || !data_) return;
    key_ = XKeysymToKeycode(control_, key);
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = ButtonPress;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    thread_ = std::thread([this] {
      XRecordEnableContext(data_, context_, &ServerInputCounter::on_data,
                           reinterpret_cast<XPointer>(this));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // recording under way
  }
  ~ServerInputCounter() {
    if (thread_.joinable()) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      thread_.join();
    }
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }
  int clicks() const { return clicks_.load(); }
  int keys() const { return keys_.load(); }

 private:
  static void on_data(XPointer self_ptr, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<ServerInputCounter*>(self_ptr);
    if (data->category == XRecordFromServer && data->data_len >= 1) {
      const int type = data->data[0] & 0x7F;
      if (type == ButtonPress) ++self->clicks_;
      if (type == KeyPress && data->data[1] == self->key_) ++self->keys_;
    }
    XRecordFreeData(data);
  }
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  KeyCode key_ = 0;
  std::thread thread_;
  std::atomic<int> clicks_{0}, keys_{0};
};

std::string wm_state(const std::string& window) {
  return run("xprop -id " + window + " _NET_WM_STATE 2>/dev/null");
}

// One copy of the program with folders of its own.
class Program {
 public:
  explicit Program(const fs::path& home) : home_(home) {}

  // `environment`: more VAR=value words for the program.
  int start(const std::string& environment = "") {
    const std::string h = home_.string();
    const std::string command = "cd '" + h + "' && env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE " +
                                environment + " HOME='" + h + "' XDG_CONFIG_HOME='" + h +
                                "/config' " + "XDG_RUNTIME_DIR='" + h + "/run' APPDATA='" + h +
                                "/appdata' " + "ASAN_OPTIONS=detect_leaks=0 '" + kProgram +
                                "' >>'" + h + "/program.log' 2>&1 & echo $!";
    pid_ = std::atoi(run(command).c_str());
    return pid_;
  }

  int pid() const { return pid_; }

 private:
  fs::path home_;
  int pid_ = 0;
};

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
    char pattern[] = "/tmp/vz-app-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::create_directories(home_ / "appdata" / "VazizIvivize");
  }

  void TearDown() override {
    for (int pid : started_)
      if (alive(pid)) run("kill -TERM " + std::to_string(pid));
    for (int pid : started_) eventually([&] { return !alive(pid); }, 20s);
    // One that did not end is ended, so no later test finds it running on
    // the display (the one-copy lock of an X display is the user's).
    for (int pid : started_)
      if (alive(pid)) run("kill -KILL " + std::to_string(pid));
    test::keep_if_failed(home_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  int start(const std::string& environment = "") {
    Program program(home_);
    int pid = program.start(environment);
    started_.push_back(pid);
    return pid;
  }

  void write_config(const std::string& json) {
    std::ofstream(home_ / "appdata" / "VazizIvivize" / "config.json") << json;
  }

  fs::path home_;
  std::vector<int> started_;
};

TEST_F(App, WindowAppearsAndASecondCopyOnlyBringsItToTheFront) {
  const auto begin = std::chrono::steady_clock::now();
  const int first = start();
  ASSERT_GT(first, 0);
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }))
      << run("cat '" + (home_ / "program.log").string() + "'");
  const auto shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
  const std::string window = windows[0];
  // The class the desktop entry names as StartupWMClass.
  EXPECT_EQ(run("xprop -id " + window + " WM_CLASS 2>/dev/null"),
            "WM_CLASS(STRING) = \"vazizivivize\", \"VazizIvivize\"\n");

  // Figures: time to the window, memory of the host and of its web processes.
  std::this_thread::sleep_for(3s);
  long web_kib = 0;
  for (int child : children_of(first)) web_kib += rss_kib(child);
  std::cout << "[figures] window shown after " << shown_ms << " ms; host RSS "
            << rss_kib(first) / 1024 << " MiB; web processes RSS " << web_kib / 1024 << " MiB\n";
  RecordProperty("window_shown_ms", static_cast<int>(shown_ms));

  // Minimized, then a second copy: it ends without a window of its own and
  // the first comes back to the front.
  run("xdotool windowminimize " + window);
  ASSERT_TRUE(eventually(
      [&] { return wm_state(window).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  const int second = start();
  ASSERT_TRUE(eventually([&] { return !alive(second); })) << "the second copy keeps running";
  EXPECT_TRUE(eventually([&] {
    return wm_state(window).find("_NET_WM_STATE_HIDDEN") == std::string::npos;
  })) << wm_state(window);
  EXPECT_TRUE(
      eventually([&] { return run("xdotool getactivewindow 2>/dev/null") == window + "\n"; }));
  EXPECT_EQ(visible_windows().size(), 1u);
  EXPECT_TRUE(alive(first));
}

TEST_F(App, AskedToEndItClosesTheWindowAndReleasesAHeldKey) {
  write_config(R"({"toggle_key": "f6", "second_key": null, "double_mode": false,
    "different_turn_off": false, "turn_off_key": null, "turn_off_second_key": null,
    "hold_mode": false, "output_action": "shift", "timing_value": 100, "timing_unit": "hold"})");
  const int pid = start();
  ASSERT_TRUE(eventually([&] { return visible_windows().size() == 1; }))
      << run("cat '" + (home_ / "program.log").string() + "'");
  auto input = platform::make_native_input();
  ASSERT_FALSE(input->is_key_down("shift"));
  // The focus in another program's window: a key output is held back while
  // the program's own window has it.
  const test::OtherWindow focused = test::focus_window_of_another_program();
  ASSERT_FALSE(focused.window.empty());
  const int other = focused.pid;

  // F6 switches the hold on: shift goes down and stays down.
  run("xdotool keydown F6; sleep 0.3; xdotool keyup F6");
  ASSERT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(input->is_key_down("shift"));

  run("kill -TERM " + std::to_string(pid));
  ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s));
  EXPECT_FALSE(input->is_key_down("shift")) << "the held key outlived the program";
  EXPECT_TRUE(visible_windows().empty());
  if (input->is_key_down("shift")) run("xdotool keyup shift");
  run("kill " + std::to_string(other));
}

// The page's web process killed (as when it crashes, or the system ends it
// short of memory) while shift is held: the program runs on, the key is let
// go and output is off, and the page comes back in a new web process and
// takes clicks again; the log says what happened.
TEST_F(App, AKilledWebProcessStopsOutputAndThePageComesBack) {
  write_config(R"({"toggle_key": "f6", "second_key": null, "double_mode": false,
    "different_turn_off": false, "turn_off_key": null, "turn_off_second_key": null,
    "hold_mode": false, "output_action": "shift", "timing_value": 100, "timing_unit": "hold"})");
  const int pid = start();
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }))
      << run("cat '" + (home_ / "program.log").string() + "'");
  const std::string window = windows[0];
  const auto web_processes = [&] {
    std::vector<int> found;
    for (int child : children_of(pid)) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("WebKitWebProces", 0) == 0) found.push_back(child);
    }
    return found;
  };
  std::vector<int> web;
  ASSERT_TRUE(eventually([&] { return (web = web_processes()).size() == 1; }))
      << web.size() << " web processes";
  auto input = platform::make_native_input();
  ASSERT_FALSE(input->is_key_down("shift"));
  const test::OtherWindow focused = test::focus_window_of_another_program();
  ASSERT_FALSE(focused.window.empty());
  const int other = focused.pid;
  run("xdotool keydown F6; sleep 0.3; xdotool keyup F6");
  ASSERT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 20s));

  run("kill -KILL " + std::to_string(web[0]));
  EXPECT_TRUE(eventually([&] { return !input->is_key_down("shift"); }, 20s))
      << "the held key outlived the page";
  EXPECT_TRUE(eventually([&] {
    const std::vector<int> now = web_processes();
    return now.size() == 1 && now[0] != web[0];
  })) << "no new web process";
  EXPECT_TRUE(alive(pid)) << "the program ended with its page";
  EXPECT_TRUE(eventually([&] {
    return run("cat '" + (home_ / "program.log").string() + "'")
               .find("the page's process ended unexpectedly") != std::string::npos;
  }));

  // The page is back and listens: "Right" in the output card turns white
  // when clicked (as a user would, until the reloaded page takes it).
  std::optional<Geometry> g;
  ASSERT_TRUE(eventually([&] { return (g = geometry(window)).has_value(); }));
  const int x = g->x + 616, y = g->y + 237;
  EXPECT_TRUE(eventually(
      [&] {
        run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        return eventually([&] { return screen_pixel(x, y) == "#ffffff"; }, 2s);
      },
      60s))
      << "the page did not come back: " << screen_pixel(x, y);
  if (HasFailure()) run("import -window root '" + (home_ / "screen.png").string() + "'");
  if (input->is_key_down("shift")) run("xdotool keyup shift");
  run("kill " + std::to_string(other));
}

// A close from the window manager (wmctrl -c, as its close button, Alt+F4 or
// a task bar would) goes through the page's question when there are unsaved
// changes: the window stays; Escape keeps it, Enter (on "Save and close")
// saves and closes. Without changes it closes at once.
TEST_F(App, AWindowManagerCloseWithUnsavedChangesAsksThePageFirst) {
  const fs::path config = home_ / "appdata" / "VazizIvivize" / "config.json";
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "a change unsaved" : "nothing changed");
    const int pid = start();
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }))
        << run("cat '" + (home_ / "program.log").string() + "'");
    const std::string window = windows[0];
    std::optional<Geometry> g;
    ASSERT_TRUE(eventually([&] { return (g = geometry(window)).has_value(); }));
    if (change) {
      // "Right" in the output card (below the status card of two lines and
      // the input path): the output becomes a right click, unsaved.
      // Until the page is drawn and listening a click may do nothing; the
      // chosen button turns white. The card keeps its place from the first
      // paint on, so a white point there can only be the chosen button.
      const int x = g->x + 616, y = g->y + 237;
      ASSERT_TRUE(eventually(
          [&] {
            run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
            return eventually([&] { return screen_pixel(x, y) == "#ffffff"; }, 2s);
          },
          60s))
          << "the page did not take the click: " << screen_pixel(x, y);
      // The page tells the program of the change at once; a moment for it.
      std::this_thread::sleep_for(1s);
      run("wmctrl -i -c " + window);
      std::this_thread::sleep_for(2s);
      ASSERT_TRUE(alive(pid)) << "the window closed without asking: "
                              << run("cat '" + (home_ / "program.log").string() + "'");
      EXPECT_EQ(visible_windows().size(), 1u);
      // Escape answers "Cancel": the window stays; asked again, Enter saves and closes.
      run("xdotool key Escape");
      std::this_thread::sleep_for(1s);
      run("wmctrl -i -c " + window);
      std::this_thread::sleep_for(2s);
      ASSERT_TRUE(alive(pid)) << "closed without the user's answer";
      run("xdotool key Return");
      ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s)) << "Save and close did not close";
      std::ifstream saved(config);
      std::stringstream text;
      text << saved.rdbuf();
      EXPECT_NE(text.str().find("\"output_action\": \"right_click\""), std::string::npos)
          << text.str();
    } else {
      std::this_thread::sleep_for(3s);  // the page has started and told the program nothing
      run("wmctrl -i -c " + window);
      ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s)) << "the window did not close";
      EXPECT_FALSE(fs::exists(config)) << "closing saved the settings";
    }
  }
}

// Output never lands on the program itself: no click is sent while the
// pointer is over its window, no key while it has the focus; both go on once
// the pointer or the focus has left.
TEST_F(App, NoOutputLandsOnItsOwnWindowAndOutputResumesOnceThePointerOrFocusLeaves) {
  struct Case {
    const char* output;
    bool key;  // a key output (else a click)
  };
  for (const Case c : {Case{"left_click", false}, Case{"a", true}}) {
    SCOPED_TRACE(c.output);
    write_config(std::string(R"({"toggle_key": "f6", "second_key": null, "double_mode": false,
      "different_turn_off": false, "turn_off_key": null, "turn_off_second_key": null,
      "hold_mode": false, "output_action": ")") +
                 c.output + R"(", "timing_value": 40, "timing_unit": "milliseconds"})");
    const int pid = start();
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }))
        << run("cat '" + (home_ / "program.log").string() + "'");
    const std::string window = windows[0];
    std::optional<Geometry> g;
    ASSERT_TRUE(eventually([&] { return (g = geometry(window)).has_value(); }));
    // Over the window's status card (clicking there changes nothing), with
    // the focus in it.
    const std::string over = std::to_string(g->x + g->width / 2) + " " + std::to_string(g->y + 110);
    const std::string beside =
        std::to_string(std::min(1900, g->x + g->width + 300)) + " " + std::to_string(g->y + 110);
    run("xdotool windowactivate --sync " + window + " mousemove " + over);
    ASSERT_TRUE(eventually([&] { return run("xdotool getactivewindow") == window + "\n"; }));

    ServerInputCounter counter(XK_a);
    auto sent = [&] { return c.key ? counter.keys() : counter.clicks(); };
    run("xdotool key F6");  // on
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(sent(), 0) << "output landed on the program's own window";

    // Leaves: the pointer for a click, the focus (to a window of another
    // program) for a key.
    int other_pid = 0;
    if (c.key) {
      const test::OtherWindow focused = test::focus_window_of_another_program(20s);
      other_pid = focused.pid;
      ASSERT_FALSE(focused.window.empty());
    } else {
      run("xdotool mousemove " + beside);
    }
    EXPECT_TRUE(eventually([&] { return sent() >= 5; }, 10s)) << sent() << " outputs once it left";

    // Back: stops again (one output may be under way). How soon the program
    // sees the pointer or the focus come back depends on the machine's load:
    // output must stop within a generous while, and then stay stopped.
    if (c.key) {
      run("xdotool windowactivate --sync " + window);
    } else {
      run("xdotool mousemove " + over);
    }
    int stopped = 0;
    EXPECT_TRUE(eventually(
        [&] {
          stopped = sent();
          std::this_thread::sleep_for(700ms);
          return sent() <= stopped + 1;
        },
        20s))
        << "output went on over the program's window";
    stopped = sent();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(sent(), stopped + 1) << "output started again over the program's window";

    if (other_pid > 0) run("kill " + std::to_string(other_pid));
    run("kill -TERM " + std::to_string(pid));
    ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s));
  }
}

// A window of another program above the program's, under the pointer, takes
// the clicks: they are sent, never held back; once it has gone, the pointer
// is over the program's own window again and the clicks stop.
TEST_F(App, ClicksOverAnotherProgramsWindowAboveItsOwnAreSentAndStopOnceThatWindowGoes) {
  write_config(R"({"toggle_key": "f6", "second_key": null, "double_mode": false,
    "different_turn_off": false, "turn_off_key": null, "turn_off_second_key": null,
    "hold_mode": false, "output_action": "left_click", "timing_value": 40,
    "timing_unit": "milliseconds"})");
  const int pid = start();
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }))
      << run("cat '" + (home_ / "program.log").string() + "'");
  const std::string window = windows[0];
  std::optional<Geometry> g;
  ASSERT_TRUE(eventually([&] { return (g = geometry(window)).has_value(); }));
  const int x = g->x + g->width / 2, y = g->y + 110;  // the status card
  run("xdotool windowactivate --sync " + window + " mousemove " + std::to_string(x) + " " +
      std::to_string(y));

  // Another program's window, raised above the program's, under the pointer.
  const int other_pid = std::atoi(run("xev -geometry 300x200+" + std::to_string(x - 150) + "+" +
                                      std::to_string(y - 100) + " >/dev/null 2>&1 & echo $!")
                                      .c_str());
  std::string other;
  ASSERT_TRUE(eventually(
      [&] {
        other = run("xdotool search --onlyvisible --name '^Event Tester$' | head -n 1");
        return !other.empty();
      },
      20s));
  other.pop_back();  // the line's end
  run("xdotool windowactivate --sync " + other + " windowraise " + other);

  ServerInputCounter counter(XK_a);
  run("xdotool key F6");  // on
  EXPECT_TRUE(eventually([&] { return counter.clicks() >= 5; }, 10s))
      << counter.clicks() << " clicks over the other program's window";

  // It goes: the pointer is over the program's own window again.
  run("kill " + std::to_string(other_pid));
  std::this_thread::sleep_for(500ms);
  const int stopped = counter.clicks();
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(counter.clicks(), stopped + 1) << "clicks went on over the program's own window";

  run("kill -TERM " + std::to_string(pid));
  ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s));
}

// A later start with --on, --off or --toggle hands it to the running
// program, which switches its output (here: shift held down), says the state
// and ends with status 0; with nothing running it says so and ends with 1.
// The requests come from a shell of another session of the user on the
// same X display (a runtime folder of its own): they reach the program all
// the same.
TEST_F(App, OnOffAndToggleAreHandedToTheRunningProgram) {
  write_config(R"({"toggle_key": "f6", "second_key": null, "double_mode": false,
    "different_turn_off": false, "turn_off_key": null, "turn_off_second_key": null,
    "hold_mode": true, "output_action": "shift", "timing_value": 100, "timing_unit": "hold"})");
  const std::string h = home_.string();
  fs::create_directories(home_ / "shell-run");
  fs::permissions(home_ / "shell-run", fs::perms::owner_all);
  const auto request = [&](const std::string& option) {
    const std::string command =
        "cd '" + h + "' && env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE HOME='" + h +
        "' XDG_RUNTIME_DIR='" + h + "/shell-run' ASAN_OPTIONS=detect_leaks=0 '" + kProgram + "' " +
        option + " 2>&1; echo \"status $?\"";
    return run(command);
  };
  EXPECT_EQ(request("--on").rfind("VazizIvivize is not running, so --on has nothing to switch.", 0),
            0u);
  EXPECT_NE(request("--on").find("status 1"), std::string::npos);

  const int pid = start();
  ASSERT_TRUE(eventually([&] { return visible_windows().size() == 1; }))
      << run("cat '" + (home_ / "program.log").string() + "'");
  auto input = platform::make_native_input();
  ASSERT_FALSE(input->is_key_down("shift"));
  // No key goes to the program's own window: the focus goes to another
  // program's, as when the user switches from a desktop shortcut.
  const int other_pid =
      std::atoi(run("xev -geometry 300x200+1300+600 >/dev/null 2>&1 & echo $!").c_str());
  std::string other;
  ASSERT_TRUE(eventually(
      [&] {
        other = run("xdotool search --onlyvisible --name '^Event Tester$' | head -n 1");
        return !other.empty();
      },
      20s));
  run("xdotool windowactivate --sync " + other);

  // Hold mode: --on holds shift until --off, whatever the hotkey does.
  EXPECT_EQ(request("--on"), "VazizIvivize: output is on.\nstatus 0\n");
  ASSERT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(input->is_key_down("shift"))
      << "the released hotkey ended an output switched on from outside";
  EXPECT_EQ(request("--off"), "VazizIvivize: output is off.\nstatus 0\n");
  EXPECT_FALSE(input->is_key_down("shift")) << "the release reached the server before the answer";
  EXPECT_EQ(request("--toggle"), "VazizIvivize: output is on.\nstatus 0\n");
  ASSERT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 10s));

  // A plain second start still only brings the window to the front (which
  // lets go of the key while the window has the focus); the output stays on.
  const int second = start();
  ASSERT_TRUE(eventually([&] { return !alive(second); })) << "the second copy keeps running";
  run("xdotool windowactivate --sync " + other);
  EXPECT_TRUE(eventually([&] { return input->is_key_down("shift"); }, 10s));

  run("kill -TERM " + std::to_string(pid));
  ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s));
  EXPECT_FALSE(input->is_key_down("shift")) << "the held key outlived the program";
  if (input->is_key_down("shift")) run("xdotool keyup shift");
  EXPECT_NE(request("--off").find("VazizIvivize is not running"), std::string::npos);
  if (other_pid > 0) run("kill " + std::to_string(other_pid));
}

// The window is 880 x 640 logical pixels at every scale (GDK_SCALE), pulled
// into the 1920 x 1080 screen where it does not fit, shows the page across
// its width, and a 200-pixel drag of its east edge, made the way a user makes
// it, changes its width by 200 pixels.
TEST_F(App, AtScales1And2TheWindowHasItsLogicalSizeAndItsEdgeFollowsThePointer) {
  struct Case {
    int scale;
    int width, height;  // physical pixels
  };
  for (const Case c : {Case{1, 880, 640}, Case{2, 1760, 1080}}) {
    SCOPED_TRACE("GDK_SCALE=" + std::to_string(c.scale));
    const int pid = start("GDK_SCALE=" + std::to_string(c.scale));
    std::vector<std::string> windows;
    // A generous wait: on a loaded machine the sanitized program at scale 2
    // can take a while to come up.
    ASSERT_TRUE(eventually([&] { return (windows = visible_windows()).size() == 1; }, 90s))
        << windows.size() << " windows; " << run("cat '" + (home_ / "program.log").string() + "'");
    const std::string window = windows[0];
    std::optional<Geometry> g;
    EXPECT_TRUE(eventually([&] {
      g = geometry(window);
      return g && g->width == c.width && g->height == c.height;
    })) << (g ? std::to_string(g->width) + " x " + std::to_string(g->height) : "no geometry");
    ASSERT_TRUE(g);

    // The page is drawn over the whole width: its cards and texts give the
    // middle row many colours on either half.
    EXPECT_TRUE(eventually([&] {
      return colours_in_row(g->x + 8, g->y + g->height / 2, g->width / 2 - 8) >= 3 &&
             colours_in_row(g->x + g->width / 2, g->y + g->height / 2, g->width / 2 - 8) >= 3;
    }));

    // The east edge is the page's: 5 CSS pixels inside the window's
    // one-pixel border. Shrink or grow, whichever the screen has room for.
    const int delta = g->x + g->width + 220 < 1920 ? 200 : -200;
    const int x = g->x + g->width - 4 * c.scale, y = g->y + g->height / 2;
    std::optional<Geometry> now;
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {  // until the page listens
      run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
          " sleep 0.2 mousedown 1");
      for (int step = 1; step <= 10; ++step) {
        run("xdotool mousemove " + std::to_string(x + delta * step / 10) + " " + std::to_string(y) +
            " sleep 0.05");
      }
      run("xdotool sleep 0.2 mouseup 1");
      moved = eventually([&] { return (now = geometry(window)) && now->width != g->width; }, 15s);
    }
    ASSERT_TRUE(moved) << "the edge did not move";
    EXPECT_TRUE(eventually([&] {
      return (now = geometry(window)) && now->width == g->width + delta;
    })) << now->width
        << " after a drag of " << delta << " from " << g->width;
    EXPECT_EQ(now->x, g->x) << "the west edge stays";

    // Ended with its web processes, so the next run starts on a quiet machine.
    const std::vector<int> children = children_of(pid);
    run("kill -TERM " + std::to_string(pid));
    ASSERT_TRUE(eventually([&] { return !alive(pid); }, 20s));
    for (int child : children) eventually([&] { return !alive(child); }, 20s);
  }
}

}  // namespace
}  // namespace vz
