// The console holding shift (hold-timing output, F6 as its key) is ended
// again and again, under CPU load, by each way a process ends: the held key
// must be up on the X server once the process is gone. A console killed
// outright cannot release anything: the next one to start does, from the
// held-output record the first one left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A console with its standard input and output on pipes.
class Console {
 public:
  Console(const fs::path& program, const fs::path& home) {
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
      const int log =
          open((home.parent_path() / "console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 2);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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
  // Waits until the output has a line containing `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (seen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return seen_.find(text) != std::string::npos;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits for the process to end; its exit status, or -1 after `timeout`.
  int wait_end(std::chrono::milliseconds timeout = 10s) {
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
  // A console that holds shift down, once its output is on.
  bool start_holding(Console& console) {
    if (!console.started()) return false;
    console.send(R"(["set_key","main","F6"])");
    console.send(R"(["set_key","output","shift"])");
    console.send(R"(["set_timing","5","hold"])");
    if (!console.wait_for(R"({"ok":true})")) {
      ADD_FAILURE() << "no answer to the settings: " << console.output();
      return false;
    }
    tap_f6();
    if (!console.wait_for("setActivated(true)")) {
      ADD_FAILURE() << "F6 did not switch the output on: " << console.output();
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + 5s;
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
  // own) while the current one runs, so that start-up time overlaps.
  void run_trials(const char* way, const std::function<void(Console&)>& end_it) {
    constexpr int kTrials = 100;
    const fs::path homes[2] = {home_ / "a", home_ / "b"};
    for (const auto& home : homes) fs::create_directories(home);
    start_load();
    int stuck = 0;
    auto next = std::make_unique<Console>(program_, homes[0]);
    for (int trial = 0; trial < kTrials; ++trial) {
      std::unique_ptr<Console> console = std::move(next);
      ASSERT_TRUE(start_holding(*console)) << way << " trial " << trial;
      if (trial + 1 < kTrials) next = std::make_unique<Console>(program_, homes[(trial + 1) % 2]);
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
    for (const auto& home : homes) EXPECT_FALSE(fs::exists(home / record_name())) << way;
  }

  static std::string record_name() {
    std::string name = "vazizivivize-held-output";
    if (const char* display = std::getenv("DISPLAY")) {
      name += "-";
      for (const char* c = display; *c; ++c) {
        const bool plain = std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-';
        name += plain ? *c : '_';
      }
    }
    return name;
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

TEST_F(ConsoleReleaseTest, AConsoleKilledWhileHoldingIsMendedByTheNextStart) {
  const fs::path home = home_ / "a";
  fs::create_directories(home);
  {
    Console console(program_, home);
    ASSERT_TRUE(start_holding(console));
    EXPECT_TRUE(fs::exists(home / record_name()));
    console.signal(SIGKILL);
    ASSERT_NE(console.wait_end(), -1);
  }
  // Nothing released it: XTest keeps the key down after its client is gone.
  EXPECT_TRUE(shift_down());
  EXPECT_TRUE(fs::exists(home / record_name()));

  Console next(program_, home);
  ASSERT_TRUE(next.started());
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (shift_down() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(shift_down());
  next.send(R"(["get_config"])");
  EXPECT_TRUE(next.wait_for("toggleKey"));
  EXPECT_FALSE(fs::exists(home / record_name()));
  next.close_input();
  EXPECT_EQ(next.wait_end(), 0);
}

}  // namespace
