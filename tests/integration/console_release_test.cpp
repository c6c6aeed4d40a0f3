// The console holding shift (hold-timing output, F6 as its key) is ended
// again and again, under CPU load, by each way a process ends: the held key
// must be up on the X server once the process is gone. A console killed
// outright cannot release anything: the next one to start does, from the
// held-output record the first one left: also after quick toggles, after the
// display's name, the runtime folder or the keyboard layout changed, and
// whatever hostile thing lies where the record is looked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../support/kept_output.h"
#include "platform/system.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Changes to a console's environment: a variable set, or unset (nullopt).
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A console with its standard input and output on pipes.
class Console {
 public:
  Console(const fs::path& program, const fs::path& home, const Environment& changes = {},
          const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setenv("APPDATA", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", home.c_str(), 1);
      setenv("XDG_STATE_HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      for (const auto& [name, value] : changes) {
        if (value) {
          setenv(name.c_str(), value->c_str(), 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      const int log =
          open((home.parent_path() / "console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Console() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_input();
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return seen_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t ignored = write(in_, text.data(), text.size());
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void signal(int number) { kill(pid_, number); }
  pid_t pid() const { return pid_; }
  // Waits until the output has a line containing `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    return wait_until([&](const std::string& seen) { return seen.find(text) != std::string::npos; },
                      timeout);
  }
  // Waits until the output has `count` times `text`.
  bool wait_for_count(const std::string& text, std::size_t count,
                      std::chrono::milliseconds timeout = 30s) {
    return wait_until([&](const std::string& seen) { return count_of(seen, text) >= count; },
                      timeout);
  }
  static std::size_t count_of(const std::string& seen, const std::string& text) {
    std::size_t count = 0;
    for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++count;
    return count;
  }
  // Waits until `done` holds for the output so far.
  bool wait_until(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(seen_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return done(seen_);
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits until the process has ended without reaping it: it stays a zombie
  // until wait_end or the destructor. False after `timeout`.
  bool wait_zombie(std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Waits for the process to end; its exit status, or -1 after `timeout`.
  int wait_end(std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string seen_;
};

class ConsoleReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fs::path(VZ_BINARY_DIR) / "tools" / "vazizivivize-console";
    ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
    for (int attempt = 0; attempt < 40 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(display_, nullptr);
    shift_ = XKeysymToKeycode(display_, XK_Shift_L);
    f6_ = XKeysymToKeycode(display_, XK_F6);
    home_ = fs::temp_directory_path() / ("vz-release-" + std::to_string(getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    stop_load();
    if (display_ != nullptr) {
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XTestFakeKeyEvent(display_, f6_, False, CurrentTime);
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    if (HasFailure()) {
      std::ifstream log(home_ / "console.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (text.size() > 3000) text = text.substr(text.size() - 3000);
      std::cout << "--- the consoles' log (end)\n" << text << "\n";
    }
    vz::test::keep_if_failed(home_);
    std::error_code error;
    fs::remove_all(home_, error);
  }

  // A thread spinning: the machine is busy while the consoles end.
  void start_load() {
    for (int i = 0; i < 1; ++i) {
      load_.emplace_back([this] {
        std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin * 3 + 1;
        spun_ += spin;
      });
    }
  }
  void stop_load() {
    stop_ = true;
    for (auto& thread : load_) thread.join();
    load_.clear();
  }

  bool shift_down() {
    XSync(display_, False);
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[shift_ / 8] & (1 << (shift_ % 8))) != 0;
  }
  void tap_f6() {
    XTestFakeKeyEvent(display_, f6_, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(5ms);
    XTestFakeKeyEvent(display_, f6_, False, CurrentTime);
    XSync(display_, False);
  }
  // A console that keeps shift down, once its output is on.
  bool start_holding(Console& console, const std::vector<std::string>& timing = kHeld) {
    if (!console.started() || !set_up_keys(console, timing)) return false;
    tap_f6();
    if (!console.wait_for("setActivated(true)")) {
      ADD_FAILURE() << "F6 did not switch the output on: " << console.output();
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!shift_down()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "shift was not held: " << console.output();
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Ends a holding console `trials` times by `end_it`; every time, shift is
  // up once the process is gone. The next console starts (in a folder of its
  // own, beside the running one as --second-copy allows) while the current
  // one runs, so that start-up time overlaps.
  void run_trials(const char* way, const std::function<void(Console&)>& end_it) {
    constexpr int kTrials = 100;
    const fs::path homes[2] = {home_ / "a", home_ / "b"};
    for (const auto& home : homes) fs::create_directories(home);
    start_load();
    int stuck = 0;
    const std::vector<std::string> beside = {"--second-copy"};
    auto next = std::make_unique<Console>(program_, homes[0], Environment{}, beside);
    for (int trial = 0; trial < kTrials; ++trial) {
      std::unique_ptr<Console> console = std::move(next);
      ASSERT_TRUE(start_holding(*console)) << way << " trial " << trial;
      if (trial + 1 < kTrials)
        next = std::make_unique<Console>(program_, homes[(trial + 1) % 2], Environment{}, beside);
      end_it(*console);
      const int status = console->wait_end();
      ASSERT_NE(status, -1) << way << ": the console did not end, trial " << trial;
      if (shift_down()) {
        ++stuck;
        XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
        XSync(display_, False);
      }
    }
    stop_load();
    EXPECT_EQ(stuck, 0) << way << ": shift left down after " << stuck << " of " << kTrials;
    for (const auto& home : homes) EXPECT_FALSE(has_record(home)) << way;
  }

  // The display's part of a record's name: without its screen number.
  static std::string display_tag() {
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (const auto colon = display.rfind(':'); colon != std::string::npos) {
      if (const auto dot = display.find('.', colon); dot != std::string::npos) display.erase(dot);
    }
    std::string tag;
    for (char c : display) {
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
      tag += plain ? c : '_';
    }
    return tag;
  }
  // The name an earlier version gave its record; every record's name starts so.
  static std::string record_base() { return "vazizivivize-held-output-" + display_tag(); }
  // The records of this display in `folder`.
  static std::vector<fs::path> records_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name == record_base() || name.starts_with(record_base() + "-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
  static bool has_record(const fs::path& folder) { return !records_in(folder).empty(); }

  // How shift is kept down while the output is on: held (hold timing), or
  // pressed for 10 s (the longest press there is) at each output.
  static inline const std::vector<std::string> kHeld = {R"(["set_timing","5","hold"])"};
  static inline const std::vector<std::string> kLongPress = {R"(["set_timing","1","seconds"])",
                                                             R"(["set_option","press_ms",10000])"};

  // A console on the test's keys: F6 switches shift on and off, down while on.
  bool set_up_keys(Console& console, const std::vector<std::string>& timing = kHeld) {
    console.send(R"(["set_key","main","F6"])");
    console.send(R"(["set_key","output","shift"])");
    for (const std::string& command : timing) console.send(command);
    // Answered in order: once this is, every setting above is in place.
    const std::size_t answered = Console::count_of(console.output(), "toggleKey");
    console.send(R"(["get_config"])");
    if (!console.wait_for_count("toggleKey", answered + 1)) {
      ADD_FAILURE() << "no answer to the settings: " << console.output();
      return false;
    }
    return true;
  }
  // Whether `console` has finished starting (it answers a command).
  static bool answers(Console& console) {
    console.send(R"(["get_config"])");
    return console.wait_for("toggleKey");
  }
  bool key_down(KeyCode code) {
    XSync(display_, False);
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }
  bool within(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  fs::path program_;
  fs::path home_;
  Display* display_ = nullptr;
  KeyCode shift_ = 0;
  KeyCode f6_ = 0;
  std::vector<std::thread> load_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> spun_{0};
};

TEST_F(ConsoleReleaseTest, EndOfInputReleasesTheHeldKeyEveryTime) {
  run_trials("end of input", [](Console& c) { c.close_input(); });
}

TEST_F(ConsoleReleaseTest, SigtermReleasesTheHeldKeyEveryTime) {
  run_trials("SIGTERM", [](Console& c) { c.signal(SIGTERM); });
}

TEST_F(ConsoleReleaseTest, SigintReleasesTheHeldKeyEveryTime) {
  run_trials("SIGINT", [](Console& c) { c.signal(SIGINT); });
}

TEST_F(ConsoleReleaseTest, SighupReleasesTheHeldKeyEveryTime) {
  run_trials("SIGHUP", [](Console& c) { c.signal(SIGHUP); });
}

TEST_F(ConsoleReleaseTest, CloseWindowReleasesTheHeldKeyEveryTime) {
  run_trials("close_window", [](Console& c) { c.send(R"(["close_window"])"); });
}

// Killed while shift is held (hold timing) or during a long press: the key
// stays down, the record names it, and the next start lets go of it.
TEST_F(ConsoleReleaseTest, AConsoleKilledWhileHoldingIsMendedByTheNextStart) {
  const std::pair<const char*, std::vector<std::string>> ways[] = {{"held", kHeld},
                                                                   {"long-press", kLongPress}};
  for (const auto& [way, timing] : ways) {
    SCOPED_TRACE(way);
    const fs::path home = home_ / way;
    fs::create_directories(home);
    {
      Console console(program_, home);
      ASSERT_TRUE(start_holding(console, timing));
      EXPECT_TRUE(has_record(home));
      console.signal(SIGKILL);
      ASSERT_NE(console.wait_end(), -1);
    }
    // Nothing released it: XTest keeps the key down after its client is gone.
    EXPECT_TRUE(shift_down());
    EXPECT_TRUE(has_record(home));

    Console next(program_, home);
    ASSERT_TRUE(next.started());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (shift_down() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(shift_down());
    next.send(R"(["get_config"])");
    EXPECT_TRUE(next.wait_for("toggleKey"));
    EXPECT_FALSE(has_record(home));
    next.close_input();
    EXPECT_EQ(next.wait_end(), 0);
  }
}

// A console killed while holding whose parent has not yet taken its exit
// status (a zombie, which still answers kill(pid, 0)) is gone: the next
// start releases what it held, at once or after a moment. Several trials,
// under CPU load.
TEST_F(ConsoleReleaseTest, AKilledConsoleNotYetReapedIsMendedByTheNextStart) {
  constexpr int kTrials = 6;
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  start_load();
  int stuck = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Console killed(program_, home);
    ASSERT_TRUE(start_holding(killed));
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait_zombie());
    ASSERT_TRUE(shift_down()) << "nothing released it";
    // Restarted at once, 0.2 s or 1 s after the kill, the old one a zombie throughout.
    std::this_thread::sleep_for(std::chrono::milliseconds(trial % 3 == 0   ? 0
                                                          : trial % 3 == 1 ? 200
                                                                           : 1000));
    Console next(program_, home);
    ASSERT_TRUE(answers(next)) << next.output();
    if (!within(10s, [&] { return !shift_down(); })) {
      ++stuck;
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XSync(display_, False);
    }
    EXPECT_EQ(kill(killed.pid(), 0), 0) << "the killed console was reaped too early";
    next.close_input();
    EXPECT_EQ(next.wait_end(), 0);
    EXPECT_NE(killed.wait_end(), -1);
  }
  stop_load();
  EXPECT_EQ(stuck, 0) << "shift left down after " << stuck << " of " << kTrials;
  EXPECT_FALSE(has_record(home));
}

// Twenty senders that connect to the request socket and say nothing never
// delay "--off": it is answered, and the held key is up, with them all
// still connected.
TEST_F(ConsoleReleaseTest, IdleSendersNeverDelayOffWhileAKeyIsHeld) {
  constexpr int kTrials = 3;
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  // The user's folder for the lock and the socket of an X display (the same
  // for every shell of the user on it).
  const std::optional<fs::path> lock_folder = vz::platform::session_lock_folder();
  ASSERT_TRUE(lock_folder);
  const fs::path socket_path =
      *lock_folder / ("VazizIvivize_SingleInstance_5B93A0E7-display" + display_tag() + ".sock");
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Console holding(program_, home);
    ASSERT_TRUE(start_holding(holding));
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to " << socket_path << ": " << std::strerror(errno);
        close(fd);
        break;
      }
      idle.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    Console off(program_, home, {}, {"--off"});
    ASSERT_TRUE(off.wait_for("output is off")) << off.output();
    EXPECT_EQ(off.wait_end(), 0);
    std::printf(
        "--off answered in %.0f ms beside %zu idle senders\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        idle.size());
    EXPECT_FALSE(shift_down());
    for (int fd : idle) close(fd);
    holding.close_input();
    EXPECT_EQ(holding.wait_end(), 0);
    if (shift_down()) {
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XSync(display_, False);
    }
  }
}

// "--off" and "--toggle" from a shell of the same user on the same X display
// reach the running console whatever that shell's XDG_RUNTIME_DIR (another
// usable one, none) and however it spells the display; a plain start from
// there is refused as a second copy.
TEST_F(ConsoleReleaseTest, RequestsFromAnyShellOfTheUserOnTheDisplayReachTheRunningCopy) {
  std::string display = std::getenv("DISPLAY");
  if (const auto dot = display.find('.', display.rfind(':')); dot != std::string::npos) {
    display.erase(dot);
  }
  struct Case {
    const char* what;
    std::function<Environment(const fs::path& other_runtime)> shell;
  };
  const Case cases[] = {
      {"another usable runtime folder",
       [](const fs::path& other) {
         return Environment{{"XDG_RUNTIME_DIR", other.string()}};
       }},
      {"no runtime folder",
       [](const fs::path&) {
         return Environment{{"XDG_RUNTIME_DIR", std::nullopt}};
       }},
      {"another runtime folder, the display spelled unix:N.0",
       [&](const fs::path& other) {
         return Environment{{"XDG_RUNTIME_DIR", other.string()},
                            {"DISPLAY", "unix" + display + ".0"}};
       }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = home_ / ("case-" + std::to_string(++number));
    const fs::path other = home_ / ("other-run-" + std::to_string(number));
    for (const fs::path& folder : {home, other}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    Console holding(program_, home);
    ASSERT_TRUE(start_holding(holding));
    {
      Console off(program_, other, c.shell(other), {"--off"});
      EXPECT_TRUE(off.wait_for("output is off", 30s)) << off.output();
      EXPECT_EQ(off.wait_end(30s), 0);
    }
    EXPECT_FALSE(shift_down()) << "--off from the other shell did not reach the running copy";
    {
      Console toggle(program_, other, c.shell(other), {"--toggle"});
      EXPECT_TRUE(toggle.wait_for("output is on", 30s)) << toggle.output();
      EXPECT_EQ(toggle.wait_end(30s), 0);
    }
    EXPECT_TRUE(within(30s, [&] { return shift_down(); })) << "--toggle did not switch it on";
    {
      // A plain start there is a second copy, refused.
      Console second(program_, other, c.shell(other));
      const int status = second.wait_end(30s);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
          << "a second console ran beside the first";
    }
    holding.close_input();
    EXPECT_EQ(holding.wait_end(30s), 0);
    EXPECT_FALSE(shift_down()) << "the held key outlived the console";
    if (shift_down()) {
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XSync(display_, False);
    }
  }
}

// Quick toggles in hold timing start a new worker while the one before it
// still lets go; a console killed right after must still leave a record the
// next start releases. Run under CPU load, a console started and killed per
// trial: VZ_TOGGLE_TRIALS trials, 40 by default (200 and more by hand).
TEST_F(ConsoleReleaseTest, QuickTogglesThenAKillNeverLeaveTheKeyStuck) {
  int trials = 40;
  if (const char* text = std::getenv("VZ_TOGGLE_TRIALS")) trials = std::atoi(text);
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  start_load();
  const auto began = std::chrono::steady_clock::now();
  int stuck = 0, unrecorded = 0, not_held = 0;
  const auto count_stuck = [&] {
    if (!shift_down()) return;
    ++stuck;
    XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
    XSync(display_, False);
  };
  for (int trial = 0; trial < trials; ++trial) {
    Console console(program_, home);
    ASSERT_TRUE(console.started());
    // Once it answers, the start has released what the last one left.
    ASSERT_TRUE(answers(console)) << "trial " << trial;
    count_stuck();
    // The settings file keeps the keys for the consoles after the first.
    if (trial == 0) {
      ASSERT_TRUE(set_up_keys(console));
      console.send(R"(["save_settings"])");
      ASSERT_TRUE(console.wait_for_count(R"({"ok":true})", 2)) << console.output();
    }
    // Three taps with no pause between them, as a script types them: on,
    // off, on.
    for (int tap = 0; tap < 3; ++tap) {
      XTestFakeKeyEvent(display_, f6_, True, CurrentTime);
      XTestFakeKeyEvent(display_, f6_, False, CurrentTime);
    }
    XSync(display_, False);
    ASSERT_TRUE(console.wait_for_count("setActivated(", 3))
        << "trial " << trial << ": " << console.output();
    // On, so shift is down (once the key passes from worker to worker).
    if (!within(20s, [&] { return shift_down(); })) ++not_held;
    // The burst's workers let go and end meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(trial % 20));
    // The record's own name (a listing of the folder may miss a file being
    // renamed over).
    if (shift_down() && !fs::exists(home / (record_base() + "-" + std::to_string(console.pid()))) &&
        !fs::exists(home / record_base())) {  // (where an earlier version kept it)
      ++unrecorded;
    }
    console.signal(SIGKILL);
    ASSERT_NE(console.wait_end(), -1) << "trial " << trial;
  }
  {
    Console last(program_, home);
    ASSERT_TRUE(answers(last));
    count_stuck();
    last.close_input();
    EXPECT_EQ(last.wait_end(), 0);
  }
  stop_load();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "%d trials in %.0f s: shift stuck after %d, no record while held in %d, not held while on "
      "in %d\n",
      trials, took, stuck, unrecorded, not_held);
  EXPECT_EQ(stuck, 0) << "of " << trials;
  EXPECT_EQ(unrecorded, 0) << "of " << trials;
  EXPECT_EQ(not_held, 0) << "of " << trials;
  EXPECT_FALSE(has_record(home));
}

// Whatever lies where an earlier version kept its record (and where every
// record's name begins), the console starts, holds and ends as ever: a folder
// or a pipe there neither stops nor hangs it, a link there is not followed
// (neither read into the log nor written through), and a huge file is not read.
TEST_F(ConsoleReleaseTest, WhateverLiesAtTheRecordsNameTheConsoleStartsAndHolds) {
  const fs::path outside = home_ / "outside.txt";
  const std::string secret = "secret-text-of-another-file";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
      {"named pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"link to nothing", [&](const fs::path& at) { fs::create_symlink(home_ / "made", at); }},
      {"file of 100 MB",
       [](const fs::path& at) {
         std::ofstream file(at, std::ios::binary);
         file.seekp(100 * 1024 * 1024 - 1);
         file.put('x');
       }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = home_ / ("case-" + std::to_string(++number));
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    std::ofstream(outside, std::ios::trunc) << secret;
    std::ofstream(home_ / "console.log", std::ios::trunc).close();
    fs::remove(home_ / "made");
    const fs::path at = home / record_base();
    c.make(at);
    {
      // Each case on its own: what one does not survive is said, and the
      // next is tried.
      Console console(program_, home);
      if (!answers(console)) {
        ADD_FAILURE() << "no answer at start: " << console.output();
      } else if (start_holding(console)) {
        console.close_input();
        EXPECT_EQ(console.wait_end(), 0);
      }
    }
    if (shift_down()) {
      ADD_FAILURE() << "shift left down";
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XSync(display_, False);
    }
    std::ifstream log_file(home_ / "console.log");
    const std::string log((std::istreambuf_iterator<char>(log_file)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds the link's target";
    EXPECT_LT(log.size(), 64u * 1024);
    std::ifstream outside_file(outside);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(outside_file)),
                          std::istreambuf_iterator<char>()),
              secret)
        << "written through the link";
    EXPECT_FALSE(fs::exists(home_ / "made")) << "made through the link";
    std::error_code ignored;
    fs::remove_all(at, ignored);
  }
}

// A run killed while holding is mended by the next start even when the
// next one is told the display another way (with or without its screen
// number, "unix:" or "unix/" before it), or is started with or without
// XDG_RUNTIME_DIR.
TEST_F(ConsoleReleaseTest, AKilledRunIsMendedWhenTheDisplaysNameOrTheRuntimeFolderChanged) {
  std::string display = std::getenv("DISPLAY");
  if (const auto dot = display.find('.', display.rfind(':')); dot != std::string::npos) {
    display.erase(dot);
  }
  // Each case has folders of its own: nothing one leaves can mend another.
  struct Case {
    const char* what;
    std::function<Environment(const fs::path&runtime)> killed, next;
  };
  const Case cases[] = {
      {"spelled unix: the next time",
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display}};
       },
       [&](const fs::path&) {
         return Environment{{"DISPLAY", "unix" + display}};
       }},
      {"spelled unix/ with a screen, then plainly",
       [&](const fs::path&) {
         return Environment{{"DISPLAY", "unix/" + display + ".0"}};
       },
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display}};
       }},
      {"screen number dropped",
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display + ".0"}};
       },
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display}};
       }},
      {"screen number added",
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display}};
       },
       [&](const fs::path&) {
         return Environment{{"DISPLAY", display + ".0"}};
       }},
      {"runtime folder unset",
       [](const fs::path& runtime) {
         return Environment{{"XDG_RUNTIME_DIR", runtime.string()}};
       },
       [](const fs::path&) {
         return Environment{{"XDG_RUNTIME_DIR", std::nullopt}};
       }},
      {"runtime folder set",
       [](const fs::path&) {
         return Environment{{"XDG_RUNTIME_DIR", std::nullopt}};
       },
       [](const fs::path& runtime) {
         return Environment{{"XDG_RUNTIME_DIR", runtime.string()}};
       }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = home_ / ("case-" + std::to_string(++number));
    const fs::path runtime = home_ / ("run-" + std::to_string(number));
    for (const fs::path& folder : {home, runtime}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    {
      Console killed(program_, home, c.killed(runtime));
      ASSERT_TRUE(start_holding(killed));
      killed.signal(SIGKILL);
      ASSERT_NE(killed.wait_end(), -1);
    }
    ASSERT_TRUE(shift_down());
    Console next(program_, home, c.next(runtime));
    ASSERT_TRUE(answers(next));
    EXPECT_FALSE(shift_down());
    next.close_input();
    EXPECT_EQ(next.wait_end(), 0);
    if (shift_down()) {
      XTestFakeKeyEvent(display_, shift_, False, CurrentTime);
      XSync(display_, False);
    }
  }
}

// The X server goes away while a console holds shift (killed, as when it
// crashes): the console ends with status 1 and a line of its own saying so,
// and its held-output record stays. A server started again on that display
// and a console started there find the record and take it away, with
// nothing held.
TEST_F(ConsoleReleaseTest, ALostDisplayEndsTheConsoleAndTheNextStartTakesItsRecord) {
  const auto output_of = [](const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
      pclose(pipe);
    }
    return text;
  };
  const std::string xvfb_sh = VZ_SOURCE_DIR "/tests/support/xvfb.sh";
  const fs::path state = home_ / "xvfb";
  // A display of the test's own, which Xvfb picks free.
  ASSERT_EQ(
      std::system(("'" + xvfb_sh + "' start '" + state.string() + "' --no-wm >/dev/null").c_str()),
      0);
  std::string display, first_server;
  {
    std::ifstream in(state / "display");
    std::getline(in, display);
    std::getline(in, first_server);
  }
  ASSERT_FALSE(display.empty());
  int second_server = 0;
  struct Servers {
    std::function<void()> stop;
    ~Servers() { stop(); }
  } servers{[&] {
    std::system(("'" + xvfb_sh + "' stop '" + state.string() + "' >/dev/null").c_str());
    if (second_server > 0) {
      kill(second_server, SIGKILL);
      waitpid(second_server, nullptr, 0);
    }
  }};
  const auto shift_down_on = [&](bool& down) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    char keys[32] = {};
    XQueryKeymap(x, keys);
    const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
    down = (keys[shift / 8] & (1 << (shift % 8))) != 0;
    XCloseDisplay(x);  // before the server goes: a broken connection ends its process
    return true;
  };
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  const std::string tag = "_" + display.substr(1);
  const auto has_record_of_display = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home, error)) {
      if (entry.path().filename().string().starts_with("vazizivivize-held-output-" + tag + "-"))
        return true;
    }
    return false;
  };
  const Environment on_display{{"DISPLAY", display}};

  Console console(program_, home, on_display);
  ASSERT_TRUE(set_up_keys(console));
  {
    Console on(program_, home, on_display, {"--on"});
    ASSERT_TRUE(on.wait_for("output is on")) << on.output();
    EXPECT_EQ(on.wait_end(), 0);
  }
  bool down = false;
  ASSERT_TRUE(within(20s, [&] { return shift_down_on(down) && down; })) << "shift was not held";
  ASSERT_TRUE(has_record_of_display());

  std::ofstream(home_ / "console.log", std::ios::app) << "--- the X server is killed\n";
  kill(std::stoi(first_server), SIGKILL);
  const int status = console.wait_end(30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  std::ifstream log_file(home_ / "console.log");
  const std::string log((std::istreambuf_iterator<char>(log_file)),
                        std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("lost the connection to the X display " + display), std::string::npos) << log;
  EXPECT_TRUE(has_record_of_display()) << "the record went with the console";

  // The server again on the same number; it must be ours (xvfb.sh check)
  // before anything runs on it. (The killed one left its socket's file,
  // which the new one replaces.)
  const fs::path second_log = home_ / "second-xvfb.log";
  second_server =
      std::atoi(output_of("Xvfb " + display + " -screen 0 1280x720x24 -nolisten tcp -noreset >'" +
                          second_log.string() + "' 2>&1 </dev/null & echo $!")
                    .c_str());
  ASSERT_GT(second_server, 0);
  ASSERT_TRUE(within(30s,
                     [&] {
                       return std::system(("'" + xvfb_sh + "' check " + display + " " +
                                           std::to_string(second_server) + " >/dev/null 2>&1")
                                              .c_str()) == 0;
                     }))
      << "no server of the test's own on " << display << ": "
      << output_of("cat '" + second_log.string() + "'");

  Console next(program_, home, on_display);
  ASSERT_TRUE(answers(next)) << next.output();
  EXPECT_FALSE(has_record_of_display()) << "the next start left the record";
  ASSERT_TRUE(shift_down_on(down));
  EXPECT_FALSE(down);
  next.close_input();
  EXPECT_EQ(next.wait_end(), 0);
}

// A key held on one keyboard layout and left by a killed run is released by
// its key code after the layout changed (the same key now carries another
// letter, and the letter another key).
TEST_F(ConsoleReleaseTest, AKeyHeldOnOneLayoutIsReleasedAfterTheLayoutChanged) {
  const std::string display = std::getenv("DISPLAY");
  const auto set_layout = [&](const char* layout) {
    const std::string command = "setxkbmap -display '" + display + "' " + layout;
    return std::system(command.c_str()) == 0;
  };
  ASSERT_TRUE(set_layout("us"));
  XSync(display_, False);
  const KeyCode a = XKeysymToKeycode(display_, XK_a);
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  {
    Console killed(program_, home);
    ASSERT_TRUE(killed.started());
    killed.send(R"(["set_key","main","F6"])");
    killed.send(R"(["set_key","output","a"])");
    killed.send(R"(["set_timing","5","hold"])");
    ASSERT_TRUE(killed.wait_for(R"({"ok":true})"));
    tap_f6();
    ASSERT_TRUE(within(20s, [&] { return key_down(a); }));
    killed.signal(SIGKILL);
    ASSERT_NE(killed.wait_end(), -1);
  }
  ASSERT_TRUE(key_down(a));
  ASSERT_TRUE(set_layout("fr"));
  XSync(display_, False);
  const bool moved = XKeysymToKeycode(display_, XK_a) != a;
  {
    Console next(program_, home);
    EXPECT_TRUE(answers(next));
    EXPECT_TRUE(within(10s, [&] { return !key_down(a); }));
    next.close_input();
    EXPECT_EQ(next.wait_end(), 0);
  }
  if (key_down(a)) {
    XTestFakeKeyEvent(display_, a, False, CurrentTime);
    XSync(display_, False);
  }
  EXPECT_TRUE(set_layout("us"));
  EXPECT_TRUE(moved) << "the French layout has \"a\" on another key";
}

}  // namespace
