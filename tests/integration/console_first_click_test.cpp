// The console's first click at every activation, the way a user gets it: the
// start key held down until a click arrives at a window under the pointer,
// then tapped again to stop, one activation after another about every half
// second, at intervals of 300 ms and 1 s. Every activation's first click
// comes while the key is held, and no click comes after a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/program_process.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "../../bench/click_receiver.h"

extern "C" char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vz::test::eventually;

// The console with folders of its own, standard input a pipe, standard
// output a file; ended by the end of its input.
class Console {
 public:
  Console() {
    char pattern[] = "/tmp/vz-first-click-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    home_ = pattern;
    for (const char* name : {"run", "appdata", "state", "config"})
      fs::create_directories(home_ / name);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    int in[2];
    if (pipe(in) != 0) return;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      env.push_back(text);
    }
    const std::string h = home_.string();
    env.push_back("APPDATA=" + h + "/appdata");
    env.push_back("XDG_RUNTIME_DIR=" + h + "/run");
    env.push_back("XDG_STATE_HOME=" + h + "/state");
    env.push_back("XDG_CONFIG_HOME=" + h + "/config");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (home_ / "out").string(), err = (home_ / "err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_addclose(&files, in[1]);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path = std::string(VZ_BINARY_DIR) + "/tools/vazizivivize-console";
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &files, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    input_ = in[1];
  }
  ~Console() {
    if (input_ >= 0) close(input_);  // end of input: the console ends
    if (pid_ > 0) {
      int status = 0;
      if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  bool started() const { return pid_ > 0 && input_ >= 0; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // How many lines of its standard output are exactly `line`.
  int count(const std::string& line) const {
    std::ifstream file(home_ / "out");
    int n = 0;
    for (std::string l; std::getline(file, l);) n += l == line;
    return n;
  }
  // Sends `command` and waits until its answer `answer` has been printed.
  bool ask(const std::string& command, const std::string& answer) {
    const int before = count(answer);
    send(command);
    return eventually([&] { return count(answer) > before; });
  }
  std::string output() const {
    std::ifstream out(home_ / "out"), err(home_ / "err");
    std::stringstream text;
    text << "--- output\n" << out.rdbuf() << "--- errors\n" << err.rdbuf();
    return text.str();
  }

 private:
  fs::path home_;
  pid_t pid_ = 0;
  int input_ = -1;
};

// F6 on the keyboard as a hand presses it: through XTest, flushed and never
// waited for (a keyboard gets no answer from the server). While the test
// runs nothing has the focus, so no window takes the key, and F6 does not
// repeat while held: the key events reach nobody but whoever records them.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    f6_ = XKeysymToKeycode(display_, XK_F6);
    XGetInputFocus(display_, &focus_, &revert_);
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    XKeyboardControl control{};
    control.key = f6_;
    control.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    XSync(display_, False);
  }
  ~Keyboard() {
    if (display_ == nullptr) return;
    key(false);
    XKeyboardControl control{};
    control.key = f6_;
    control.auto_repeat_mode = AutoRepeatModeDefault;
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    XSetInputFocus(display_, focus_, revert_, CurrentTime);
    XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && f6_ != 0; }
  void key(bool down) {
    XTestFakeKeyEvent(display_, f6_, down ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
  KeyCode f6_ = 0;
  Window focus_ = PointerRoot;
  int revert_ = RevertToPointerRoot;
};

const std::string kOff = R"x({"script":"window.orvelUI && window.orvelUI.setActivated(false)"})x";

TEST(ConsoleFirstClick, EveryActivationClicksWhileTheStartKeyIsHeld) {
  // A window of another client above everything, under the pointer, counts
  // the left button's presses.
  vz::bench::ClickReceiver receiver;
  ASSERT_TRUE(receiver.open({0, 0, 1920, 1080, true, Button1}));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  Console console;
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(console.ask(R"(["set_key","main","F6"])", R"({"key":"f6","display":"F6"})"))
      << console.output();
  ASSERT_TRUE(console.ask(R"(["set_mouse","output","left"])",
                          R"({"action":"left_click","display":"LEFT CLICK"})"));

  // Generous: a loaded machine may starve the console for a while, but a
  // first click waits for nothing but the key.
  constexpr auto kFirstClickLimit = 10s;
  constexpr int kActivations = 10;
  int activations = 0;
  for (const int interval_ms : {300, 1000}) {
    SCOPED_TRACE(std::to_string(interval_ms) + " ms");
    ASSERT_TRUE(
        console.ask(R"(["set_timing",")" + std::to_string(interval_ms) + R"(","milliseconds"])",
                    R"({"ok":true})"));
    for (int i = 0; i < kActivations; ++i) {
      SCOPED_TRACE("activation " + std::to_string(i + 1));
      receiver.arm();
      keyboard.key(true);
      const bool clicked = receiver.wait_for(1, kFirstClickLimit);
      keyboard.key(false);
      ASSERT_TRUE(clicked) << "no click while the start key was held\n" << console.output();
      // A tap switches it off again.
      keyboard.key(true);
      keyboard.key(false);
      ++activations;
      ASSERT_TRUE(eventually([&] { return console.count(kOff) == activations; }))
          << console.output();
      std::this_thread::sleep_for(400ms);
    }
  }
}

}  // namespace
