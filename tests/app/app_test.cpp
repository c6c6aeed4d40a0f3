// The start-up sequence's portable parts: where the resources are found, and
// the single-instance rule that lets a second copy start nothing.
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_status_icon.h"
#include "platform/fake/fake_window.h"
#include "status/status_text.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("vz-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void page_in(const fs::path& base) {
    fs::create_directories(base / "ui");
    std::ofstream(base / "ui" / "index.html") << "<html></html>";
  }

 private:
  fs::path path_;
};

TEST(BaseDir, FoundBesideTheProgramOrInTheInstalledShareFolderOnly) {
  struct Case {
    const char* exe;
    const char* page;  // where ui/index.html is
    const char* base;  // what is found
  };
  const Case cases[] = {
      {"build/src/vazizivivize", "build/src", "build/src"},                // build folder
      {"Programs/VazizIvivize/vazizivivize.exe", "Programs/VazizIvivize",  // Windows folder
       "Programs/VazizIvivize"},
      {"usr/bin/vazizivivize", "usr/share/vazizivivize", "usr/share/vazizivivize"},  // installed
      {"opt/vz/bin/vazizivivize", "opt/vz/share/vazizivivize", "opt/vz/share/vazizivivize"},
      // A page above the program (a source tree around a build tree) is not
      // the program's: the program's folder is the answer, where none is.
      {"tree/build/dev/src/vazizivivize", "tree", "tree/build/dev/src"},
      {"usr/bin/vazizivivize", "usr", "usr/bin"},
      {"usr/bin/vazizivivize", "usr/share/other", "usr/bin"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.page_in(dir.path() / c.page);
    EXPECT_EQ(find_base_dir(dir.path() / c.exe), dir.path() / c.base)
        << c.exe << " with the page in " << c.page;
  }
}

TEST(BaseDir, BesideTheProgramComesFirstAndPathsAreClean) {
  TempDir dir;
  dir.page_in(dir.path() / "share" / "vazizivivize");
  dir.page_in(dir.path() / "bin");
  EXPECT_EQ(find_base_dir(dir.path() / "bin" / "vazizivivize"), dir.path() / "bin");
  // Through "..": the same folder, spelled without it (the page's address
  // must be the one the web view reports).
  fs::create_directories(dir.path() / "lib");
  fs::remove_all(dir.path() / "bin" / "ui");
  EXPECT_EQ(find_base_dir(dir.path() / "lib" / ".." / "bin" / "vazizivivize"),
            dir.path() / "share" / "vazizivivize");
  EXPECT_EQ(base_dir_candidates("/opt/vz/bin/vazizivivize"),
            (std::vector<fs::path>{"/opt/vz/bin", "/opt/vz/share/vazizivivize"}));
}

class RecordingSingleInstance : public platform::SingleInstance {
 public:
  RecordingSingleInstance(platform::MarkerResult result, std::vector<std::string>& log)
      : result_(result), log_(log) {}
  platform::MarkerResult create_marker(std::string_view name) override {
    log_.push_back("marker " + std::string(name));
    return result_;
  }
  std::optional<platform::NativeHandle> find_window(std::string_view title) override {
    log_.push_back("find " + std::string(title));
    return 42;
  }
  void restore_and_focus(platform::NativeHandle window) override {
    log_.push_back("focus " + std::to_string(window));
  }
  std::unique_ptr<platform::ChannelListener> open_channel(std::string_view name) override {
    log_.push_back("open " + std::string(name));
    return nullptr;
  }
  platform::SendOutcome send(std::string_view, std::string_view,
                             std::chrono::milliseconds) override {
    log_.push_back("send");
    return {};
  }

 private:
  platform::MarkerResult result_;
  std::vector<std::string>& log_;
};

AppPlatform recording_platform(platform::MarkerResult marker, std::vector<std::string>& log) {
  AppPlatform p;
  p.make_dpi_aware = [&log] { log.push_back("dpi"); };
  p.make_single_instance = [marker, &log] {
    return std::make_unique<RecordingSingleInstance>(marker, log);
  };
  p.make_input = [&log]() -> std::unique_ptr<platform::InputFacility> {
    log.push_back("input");
    throw std::runtime_error("no input in this test");
  };
  p.make_shell = [&log]() -> std::unique_ptr<platform::Shell> {
    log.push_back("shell");
    throw std::runtime_error("no shell in this test");
  };
  return p;
}

TEST(StartUp, ASecondCopyFocusesTheFirstAndStartsNothing) {
  std::vector<std::string> log;
  AppPlatform p = recording_platform(platform::MarkerResult::AlreadyExists, log);
  EXPECT_EQ(run_app(p), 0);
  const std::vector<std::string> expected{"dpi", "marker VazizIvivize_SingleInstance_5B93A0E7",
                                          "find VazizIvivize", "focus 42"};
  EXPECT_EQ(log, expected);
}

TEST(StartUp, ASecondCopyFindsTheFirstAlsoWhileItsOutputIsOn) {
  std::vector<std::string> log;
  AppPlatform p = recording_platform(platform::MarkerResult::AlreadyExists, log);
  p.make_single_instance = [&log] {
    class OnWindow : public RecordingSingleInstance {
     public:
      using RecordingSingleInstance::RecordingSingleInstance;
      std::optional<platform::NativeHandle> find_window(std::string_view title) override {
        RecordingSingleInstance::find_window(title);
        if (title == "VazizIvivize - on") return 42;
        return std::nullopt;
      }
    };
    return std::make_unique<OnWindow>(platform::MarkerResult::AlreadyExists, log);
  };
  EXPECT_EQ(run_app(p), 0);
  const std::vector<std::string> expected{"dpi", "marker VazizIvivize_SingleInstance_5B93A0E7",
                                          "find VazizIvivize", "find VazizIvivize - on",
                                          "focus 42"};
  EXPECT_EQ(log, expected);
}

// A copy that holds the marker but shows no window may be ending (its window
// closed a moment ago) or starting: a start waits a few seconds for it to go
// or to show its window, then runs in its place or leaves it be.
TEST(StartUp, ACopyWithoutAWindowIsWaitedForBeforeTheStartGivesUp) {
  class Windowless : public RecordingSingleInstance {
   public:
    Windowless(int busy_markers, int window_after, std::vector<std::string>& log)
        : RecordingSingleInstance(platform::MarkerResult::AlreadyExists, log),
          busy_(busy_markers),
          window_after_(window_after) {}
    platform::MarkerResult create_marker(std::string_view name) override {
      RecordingSingleInstance::create_marker(name);
      return markers_++ < busy_ ? platform::MarkerResult::AlreadyExists
                                : platform::MarkerResult::Created;
    }
    std::optional<platform::NativeHandle> find_window(std::string_view title) override {
      ++looks_;
      if (looks_ > window_after_) return RecordingSingleInstance::find_window(title);
      return std::nullopt;
    }

   private:
    int busy_, window_after_, markers_ = 0, looks_ = 0;
  };
  struct Case {
    const char* what;
    int busy_markers;   // create_marker calls answered AlreadyExists
    int window_after;   // find_window calls answered 0
    bool runs;          // this start goes on as the only copy
    double waited_min;  // fake seconds
    double waited_max;
  };
  const Case cases[] = {
      {"the other copy ends after four looks", 4, 1000, true, 0.35, 0.45},
      {"the other copy shows its window after a while", 1000, 20, false, 0.9, 1.1},
      {"the other copy stays without a window", 1000, 100000, false, 5.0, 5.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    platform::FakeClock clock;
    clock.set_auto_advance(true);
    AppPlatform p = recording_platform(platform::MarkerResult::AlreadyExists, log);
    p.clock = &clock;
    p.make_single_instance = [&] {
      return std::make_unique<Windowless>(c.busy_markers, c.window_after, log);
    };
    if (c.runs) {
      EXPECT_THROW(run_app(p), std::runtime_error);  // it went on to the input facility
      EXPECT_EQ(log.back(), "input");
      EXPECT_NE(std::find(log.begin(), log.end(), "open VazizIvivize_SingleInstance_5B93A0E7"),
                log.end());
    } else {
      EXPECT_EQ(run_app(p), 0);
      EXPECT_EQ(std::find(log.begin(), log.end(), "input"), log.end());
      EXPECT_EQ(log.back() == "focus 42", c.window_after < 1000);
    }
    EXPECT_GE(clock.elapsed().count(), c.waited_min);
    EXPECT_LE(clock.elapsed().count(), c.waited_max);
  }
}

TEST(StartUp, AMarkerThatCannotBeMadeDoesNotStopTheProgram) {
  // Only the copy that holds the marker opens the request channel.
  for (auto marker : {platform::MarkerResult::Created, platform::MarkerResult::Failed}) {
    std::vector<std::string> log;
    AppPlatform p = recording_platform(marker, log);
    EXPECT_THROW(run_app(p), std::runtime_error);  // it went on to the input facility
    std::vector<std::string> expected{"dpi", "marker VazizIvivize_SingleInstance_5B93A0E7"};
    if (marker == platform::MarkerResult::Created)
      expected.push_back("open VazizIvivize_SingleInstance_5B93A0E7");
    expected.push_back("input");
    EXPECT_EQ(log, expected);
  }
}

// A shell that records what the start-up sequence asks of it. Its GUI loop
// reports the browser control ready, then closes the window and returns.
class RecordingShell : public platform::Shell {
 public:
  explicit RecordingShell(std::vector<std::string>& log) : log_(log) {
    native_.set_monitors({{{0, 0, 1024, 768}, {0, 0, 800, 728}}});
  }
  platform::ShellWindow& create_window(const platform::WindowOptions& options,
                                       page::CommandTarget& commands) override {
    log_.push_back("create " + options.title + " " + std::to_string(options.width) + "x" +
                   std::to_string(options.height) + (options.hidden ? " hidden" : "") +
                   (options.frameless ? " frameless" : "") + " " + options.background);
    options_ = options;
    commands_ = &commands;
    return window_;
  }
  platform::ShellWindow* first_window() override { return commands_ ? &window_ : nullptr; }
  void run(std::function<void()> startup_task) override {
    log_.push_back(startup_task ? "run with a task" : "run");
    if (hook_) hook_(true, [] { return true; });
    if (run_task && startup_task) startup_task();
    if (during_run) during_run();
    window_.fire_closed();
  }
  platform::NativeWindowSystem& native() override { return native_; }
  void set_browser_ready_hook(BrowserReadyHook hook) override {
    log_.push_back("ready hook");
    hook_ = std::move(hook);
  }

  platform::WindowOptions options_;
  page::CommandTarget* commands_ = nullptr;
  platform::FakeShellWindow window_;
  // Whether the loop runs the start-up task (on its own thread, before
  // anything else), and what the user does then, before the window closes.
  bool run_task = false;
  std::function<void()> during_run;

 private:
  std::vector<std::string>& log_;
  platform::FakeNativeWindowSystem native_;
  BrowserReadyHook hook_;
};

TEST(StartUp, WiresSettingsBridgeAndWindowInOrderAndEndsWhenTheWindowCloses) {
  TempDir dir;
  const fs::path config = dir.path() / "config.json";
  std::ofstream(config) << R"({"toggle_key": "f6", "timing_value": 250, "timing_unit": "seconds"})";

  std::vector<std::string> log;
  AppPlatform p = recording_platform(platform::MarkerResult::Created, log);
  p.make_input = [&]() -> std::unique_ptr<platform::InputFacility> {
    log.push_back("input");
    return std::make_unique<platform::FakeInput>();
  };
  RecordingShell* shell = nullptr;
  p.make_shell = [&]() -> std::unique_ptr<platform::Shell> {
    log.push_back("shell");
    auto made = std::make_unique<RecordingShell>(log);
    shell = made.get();
    return made;
  };
  p.base_dir = dir.path();
  p.config_path = config;

  EXPECT_EQ(run_app(p), 0);

  // The start size is cut to the 800-pixel-wide work area; the window is
  // created hidden and frameless after the ready hook, and the loop runs last.
  // The request channel opens right after the marker is taken.
  const std::vector<std::string> expected{"dpi",
                                          "marker VazizIvivize_SingleInstance_5B93A0E7",
                                          "open VazizIvivize_SingleInstance_5B93A0E7",
                                          "input",
                                          "shell",
                                          "ready hook",
                                          "create VazizIvivize 800x640 hidden frameless #eaf4fb",
                                          "run with a task"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(shell->options_.min_width, 760);
  EXPECT_EQ(shell->options_.min_height, 640);
  EXPECT_EQ(fs::path(shell->options_.page_path), dir.path() / "ui" / "index.html");

  // The bridge handed to the window reads the loaded settings, and the ready
  // hook switched native dragging on.
  ASSERT_NE(shell->commands_, nullptr);
  json::Value config_seen = shell->commands_->call("get_config", {}).value();
  EXPECT_EQ(json::write_compact(*config_seen.find("toggleKey")), R"({"key":"f6","display":"F6"})");
  EXPECT_EQ(json::write_compact(*config_seen.find("timingValue")), "250");
  EXPECT_EQ(json::write_compact(shell->commands_->call("get_window_chrome", {}).value()),
            R"({"native":true,"maximized":false})");
}

// The status icon's menu in the whole start-up sequence: Start holds the
// output, the title and the icon say so, and Quit while it is held ends the
// program as a close does: the window is destroyed, the held button is let
// go before run_app returns, and the icon is taken down.
TEST(StartUp, QuitFromTheStatusMenuWhileHoldingEndsLikeClosingTheWindow) {
  TempDir dir;
  const fs::path config = dir.path() / "config.json";
  std::ofstream(config)
      << R"({"toggle_key": "f6", "output_action": "left_click", "timing_unit": "hold"})";

  std::vector<std::string> log;
  AppPlatform p = recording_platform(platform::MarkerResult::Created, log);
  platform::FakeInput* input = nullptr;
  p.make_input = [&]() -> std::unique_ptr<platform::InputFacility> {
    auto made = std::make_unique<platform::FakeInput>();
    input = made.get();
    return made;
  };
  platform::FakeStatusIcon icon;
  platform::StatusIconEvents* events = nullptr;
  platform::FakeForm form;
  RecordingShell* shell = nullptr;
  p.make_shell = [&]() -> std::unique_ptr<platform::Shell> {
    auto made = std::make_unique<RecordingShell>(log);
    shell = made.get();
    shell->window_.set_native_form(&form);  // the start-up task finds the window at once
    shell->run_task = true;
    shell->during_run = [&] {
      ASSERT_NE(events, nullptr);
      events->menu_chosen(status::kStartOutput);
      ASSERT_TRUE(input->wait_until_held("left"));
      EXPECT_EQ(icon.last()->tooltip, "Output on: left click held down, F6 to stop");
      EXPECT_EQ(shell->window_.titles().back(), "VazizIvivize - on");
      events->menu_chosen(status::kQuit);
      EXPECT_TRUE(shell->window_.destroyed());
    };
    return made;
  };
  p.make_status_icon = [&](platform::StatusIconEvents& given, platform::GuiDispatch) {
    events = &given;
    class Forward : public platform::StatusIcon {
     public:
      explicit Forward(platform::FakeStatusIcon& to) : to_(to) {}
      void show(const platform::StatusIconLook& look) override { to_.show(look); }
      void remove() override { to_.remove(); }

     private:
      platform::FakeStatusIcon& to_;
    };
    return std::unique_ptr<platform::StatusIcon>(std::make_unique<Forward>(icon));
  };
  p.base_dir = dir.path();
  p.config_path = config;

  EXPECT_EQ(run_app(p), 0);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->held().empty()) << "the held button outlived the window";
  EXPECT_TRUE(icon.removed());
  // The icon came up once the start-up task had shown the window.
  EXPECT_EQ(shell->window_.calls().front(), "show");
  EXPECT_EQ(icon.looks().front().tooltip, "Output off: F6 to start");
}

// Quit in the status icon's menu with unsaved changes shows the window and
// asks the page's question instead of ending; the page's answer closes it.
// Without unsaved changes Quit ends at once, as before.
TEST(StartUp, QuitFromTheStatusMenuWithUnsavedChangesShowsTheWindowAndAsksFirst) {
  struct Case {
    const char* what;
    bool unsaved;
  };
  for (const Case c : {Case{"nothing unsaved", false}, Case{"a change unsaved", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path config = dir.path() / "config.json";
    std::vector<std::string> log;
    AppPlatform p = recording_platform(platform::MarkerResult::Created, log);
    p.make_input = [] { return std::make_unique<platform::FakeInput>(); };
    platform::StatusIconEvents* events = nullptr;
    platform::FakeForm form;
    RecordingShell* shell = nullptr;
    p.make_shell = [&]() -> std::unique_ptr<platform::Shell> {
      auto made = std::make_unique<RecordingShell>(log);
      shell = made.get();
      shell->window_.set_native_form(&form);
      shell->run_task = true;
      shell->during_run = [&] {
        ASSERT_NE(events, nullptr);
        platform::FakeShellWindow& window = shell->window_;
        shell->commands_->call("set_unsaved_changes", {c.unsaved});
        const std::size_t calls = window.calls().size();
        const std::vector<std::string> scripts_before = window.scripts();
        events->menu_chosen(status::kQuit);
        EXPECT_EQ(window.destroyed(), !c.unsaved);
        const std::vector<std::string> all = window.calls();
        const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(calls),
                                             all.end());
        if (!c.unsaved) {
          EXPECT_EQ(after, std::vector<std::string>{"destroy"});
          const std::vector<std::string> scripts = window.scripts();
          EXPECT_EQ(std::count(scripts.begin() + static_cast<std::ptrdiff_t>(scripts_before.size()),
                               scripts.end(),
                               "window.orvelUI && window.orvelUI.requestClose && "
                               "window.orvelUI.requestClose()"),
                    0)
              << "the page was asked";
          return;
        }
        // Shown (restored, in front), and the page asked; then the page's
        // "Close without saving" closes the window.
        EXPECT_EQ(after, std::vector<std::string>{"present"});
        // (Other reports, such as the window's state after it was shown, may
        // come beside the question.)
        const std::vector<std::string> scripts = window.scripts();
        const std::vector<std::string> told(
            scripts.begin() + static_cast<std::ptrdiff_t>(scripts_before.size()), scripts.end());
        EXPECT_EQ(std::count(told.begin(), told.end(),
                             "window.orvelUI && window.orvelUI.requestClose && "
                             "window.orvelUI.requestClose()"),
                  1)
            << "the page was asked once";
        shell->commands_->call("close_window", {});
        EXPECT_TRUE(window.destroyed());
      };
      return made;
    };
    p.make_status_icon = [&](platform::StatusIconEvents& given, platform::GuiDispatch) {
      events = &given;
      return std::make_unique<platform::FakeStatusIcon>();
    };
    p.base_dir = dir.path();
    p.config_path = config;
    EXPECT_EQ(run_app(p), 0);
  }
}

}  // namespace
}  // namespace vz
