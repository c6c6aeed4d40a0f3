// The one start-up routine of a run, which the program and the console share:
// its order, the rule for a running copy, and what the front is given and
// told.
#include "app/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/fake/fake_input.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Marker : public platform::SingleInstance {
 public:
  Marker(platform::MarkerResult result, std::vector<std::string>& log)
      : result_(result), log_(log) {}
  platform::MarkerResult create_marker(std::string_view) override {
    log_.push_back("marker");
    return result_;
  }
  std::optional<platform::NativeHandle> find_window(std::string_view) override {
    return std::nullopt;
  }
  void restore_and_focus(platform::NativeHandle) override {}
  std::unique_ptr<platform::ChannelListener> open_channel(std::string_view) override {
    log_.push_back("channel");
    return nullptr;
  }
  platform::SendOutcome send(std::string_view, std::string_view,
                             std::chrono::milliseconds) override {
    return {};
  }

 private:
  platform::MarkerResult result_;
  std::vector<std::string>& log_;
};

// What the clicker reports, as lines (from the clicker's threads).
class Reports final : public ClickerEvents {
 public:
  void activation_changed(bool on) override { add(on ? "on" : "off"); }
  void output_failed() override { add("failed"); }
  void output_stopped(const std::string& what) override { add("stopped " + what); }
  void stopped_by_itself(const std::string& reason) override { add(reason); }
  void output_paused(bool paused) override { add(paused ? "paused" : "unpaused"); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Front final : public RunFront {
 public:
  explicit Front(std::vector<std::string>& log) : log_(log) {}
  void prepare(CommandServices& services) override {
    log_.push_back("prepare");
    prepared_config = services.config_path;
    has_input_path = static_cast<bool>(services.input_path);
  }
  ClickerEvents& show(Run& run) override {
    log_.push_back("show");
    shown = &run;
    // The commands exist and read the saved settings by now.
    config_when_shown = json::write_compact(*run.commands->get_config().value().find("toggleKey"));
    return reports;
  }

  fs::path prepared_config;
  bool has_input_path = false;
  Run* shown = nullptr;
  std::string config_when_shown;
  Reports reports;

 private:
  std::vector<std::string>& log_;
};

struct Starting {
  explicit Starting(platform::MarkerResult marker) {
    dir = fs::temp_directory_path() /
          ("vz-run-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "config.json")
        << R"({"toggle_key": "f6", "output_action": "left_click", "timing_unit": "hours"})";
    setup.make_single_instance = [this, marker] { return std::make_unique<Marker>(marker, log); };
    setup.on_running_copy =
        [this](platform::SingleInstance&) -> std::optional<platform::MarkerResult> {
      log.push_back("running copy");
      return beside;
    };
    setup.choose_input = [this] {
      log.push_back("input");
      auto made = std::make_unique<platform::FakeInput>();
      input = made.get();
      InputChoice choice;
      choice.input = std::move(made);
      return choice;
    };
    setup.on_termination_request = [this](void (*)()) { log.push_back("termination"); };
    setup.on_termination = [] {};
    setup.config_path = dir / "config.json";
  }
  ~Starting() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  std::vector<std::string> log;
  std::optional<platform::MarkerResult> beside;
  platform::FakeInput* input = nullptr;
  RunSetup setup;
};

TEST(StartRun, WiresTheRunInOneOrderAndEndsItLikeAClosedWindow) {
  Starting s(platform::MarkerResult::Created);
  Front front(s.log);
  vz::Run* run = start_run(s.setup, front);
  ASSERT_NE(run, nullptr);

  const std::vector<std::string> order{"marker",  "channel", "input",
                                       "prepare", "show",    "termination"};
  EXPECT_EQ(s.log, order);
  EXPECT_EQ(front.prepared_config, s.dir / "config.json");
  EXPECT_TRUE(front.has_input_path) << "the page's line of the input path";
  EXPECT_EQ(front.shown, run);
  EXPECT_EQ(front.config_when_shown, R"({"key":"f6","display":"F6"})");
  const json::Value path = run->commands->get_input_path().value();
  EXPECT_TRUE(path.find("path") != nullptr && path.find("hint") != nullptr)
      << json::write_compact(path);

  // The clicker reports to the front, and the run ends as a closed window
  // ends it, output on or not: nothing held, the loops stopped.
  ASSERT_TRUE(run->clicker->switch_output(OutputSwitch::On));
  EXPECT_TRUE(s.input->wait_for_outputs(1, 10s)) << "the first click";
  EXPECT_FALSE(run->clicker->switch_output(OutputSwitch::Off));
  ASSERT_TRUE(run->clicker->switch_output(OutputSwitch::On));
  EXPECT_TRUE(end_run(*run));
  EXPECT_FALSE(run->clicker->running.load());
  EXPECT_TRUE(run->clicker->wait_threads_ended(10s));
  EXPECT_EQ(front.reports.lines(), (std::vector<std::string>{"on", "off", "on"}));
}

// The program and the console differ only in their rule for a copy that
// runs already: start nothing (the program, once it has shown that copy's
// window; the console without --second-copy), or run beside it without the
// request channel (the console with --second-copy).
TEST(StartRun, ACopyThatRunsAlreadyIsTheCallersRuleToJudge) {
  {
    Starting s(platform::MarkerResult::AlreadyExists);
    Front front(s.log);
    EXPECT_EQ(start_run(s.setup, front), nullptr);
    EXPECT_EQ(s.log, (std::vector<std::string>{"marker", "running copy"}));
  }
  {
    Starting s(platform::MarkerResult::AlreadyExists);
    s.beside = platform::MarkerResult::AlreadyExists;
    Front front(s.log);
    vz::Run* run = start_run(s.setup, front);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(s.log, (std::vector<std::string>{"marker", "running copy", "input", "prepare", "show",
                                               "termination"}));
    EXPECT_TRUE(end_run(*run));
    EXPECT_TRUE(run->clicker->wait_threads_ended(10s));
  }
}

}  // namespace
}  // namespace vz
