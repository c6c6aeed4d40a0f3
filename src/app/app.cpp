#include "app/app.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/run.h"
#include "commands/page_clicker_events.h"
#include "commands/shell_own_window.h"
#include "engine/clicker.h"
#include "log/log.h"
#include "page/page_scripts.h"
#include "platform/system.h"
#include "settings/config.h"
#include "status/output_status.h"
#include "status/status_text.h"
#include "window/close_question.h"
#include "window/startup_styling.h"
#include "window/window_context.h"
#include "window/work_area.h"

namespace vz {
namespace {

// The running copy's window, looked for under both its titles (its title
// says whether output is on); nullopt when it shows none.
std::optional<platform::NativeHandle> running_copy_window(platform::SingleInstance& single) {
  if (auto window = single.find_window(kWindowTitle)) return window;
  return single.find_window(status::window_title(kWindowTitle, true));
}

// How long a start waits for a running copy that shows no window: one whose
// window was closed a moment ago is still ending (releasing what it held,
// its threads winding down), one started a moment ago has no window yet.
constexpr double kWindowlessCopyWaitSeconds = 5.0;
constexpr double kWindowlessCopyPollSeconds = 0.1;

// Called when another copy holds the marker. Brings that copy's window to
// the front, restored whatever its state, and answers AlreadyExists; or, when
// the other copy ends meanwhile, takes the marker and answers what taking it
// gave (this start then runs as the only copy).
platform::MarkerResult focus_existing_window(platform::SingleInstance& single,
                                             platform::Clock& clock) {
  const auto give_up = clock.now() + platform::Clock::Duration(kWindowlessCopyWaitSeconds);
  for (;;) {
    if (const std::optional<platform::NativeHandle> window = running_copy_window(single)) {
      single.restore_and_focus(*window);
      return platform::MarkerResult::AlreadyExists;
    }
    if (clock.now() >= give_up) break;
    clock.sleep_for(platform::Clock::Duration(kWindowlessCopyPollSeconds));
    const platform::MarkerResult again = single.create_marker(kSingleInstanceName);
    if (again != platform::MarkerResult::AlreadyExists) {
      log::info("app", "the copy that was running has ended; starting in its place");
      return again;
    }
  }
  // The running copy may be the console, which has no window.
  log::warn("app",
            "VazizIvivize is running already without a window (perhaps "
            "vazizivivize-console); end it first to open the program");
  return platform::MarkerResult::AlreadyExists;
}

// The window a request to end the process closes, and how to end at once
// when there is no window yet.
std::atomic<platform::ShellWindow*> g_closing_window{nullptr};
std::function<void(int)>* g_exit_now = nullptr;

// The handler given to the system for its requests to end the process: a
// callback boundary, so nothing may escape it.
void close_on_request() {
  if (platform::ShellWindow* window = g_closing_window.load()) {
    try {
      window->destroy();
      return;
    } catch (...) {
      log::swallowed("app", "closing the window on a termination request (ending at once)");
    }
  }
  // Nothing to close: no output can be held yet, so end at once.
  if (g_exit_now && *g_exit_now) (*g_exit_now)(0);
}

// The page's commands, after each of which the status outside the page is
// shown again where a setting it names has changed.
class CommandsThenStatus final : public page::CommandTarget {
 public:
  explicit CommandsThenStatus(page::CommandTarget& commands) : commands_(commands) {}
  void follow(status::OutputStatus* status) { status_.store(status); }

  std::vector<std::string> command_names() const override { return commands_.command_names(); }
  page::CommandResult call(const std::string& method, const json::Array& params) override {
    page::CommandResult result = commands_.call(method, params);
    if (status::OutputStatus* shown = status_.load()) shown->refresh();
    return result;
  }

 private:
  page::CommandTarget& commands_;
  std::atomic<status::OutputStatus*> status_{nullptr};
};

// The clicker's reports, to the page first and then to the status outside it.
class ClickerEventsToBoth final : public ClickerEvents {
 public:
  ClickerEventsToBoth(ClickerEvents& first, ClickerEvents& second)
      : first_(first), second_(second) {}
  void activation_changed(bool on) override {
    first_.activation_changed(on);
    second_.activation_changed(on);
  }
  void output_failed() override {
    first_.output_failed();
    second_.output_failed();
  }
  void stopped_by_itself(const std::string& reason) override {
    first_.stopped_by_itself(reason);
    second_.stopped_by_itself(reason);
  }
  void output_stopped(const std::string& what) override {
    first_.output_stopped(what);
    second_.output_stopped(what);
  }
  void output_paused(bool paused) override {
    first_.output_paused(paused);
    second_.output_paused(paused);
  }

 private:
  ClickerEvents& first_;
  ClickerEvents& second_;
};

// The program's front: the window with the page, the status icon and the
// title beside it.
class WindowFront final : public RunFront {
 public:
  WindowFront(AppPlatform& platform, platform::Clock& clock) : p_(platform), clock_(clock) {}

  // The shell, and the window's context for the commands.
  void prepare(CommandServices& services) override {
    shell_ = p_.make_shell().release();
    ctx_ = new WindowContext(shell_->native(), clock_);
    // Before the window exists: once the browser control has initialised,
    // ask it for native title-bar dragging (shells without such a control
    // never call this, and native_chrome_ok stays false).
    shell_->set_browser_ready_hook(
        [ctx = ctx_](bool success, const std::function<bool()>& enable_native_drag) {
          on_browser_ready(*ctx, success, enable_native_drag);
        });
    services.window = ctx_;
    // A profile chosen from outside the page: the page reads the settings again.
    services.settings_replaced = [ctx = ctx_] {
      platform::ShellWindow* window = ctx->shell_window.load();
      if (window == nullptr) return;
      try {
        window->run_script(settings_replaced_script());
      } catch (const std::runtime_error&) {
        log::swallowed("app.profiles", "telling the page of the settings of a profile");
      }
    };
  }

  // The window, created hidden (the start-up task shows it), and the
  // clicker's reports to the page and to the status outside it.
  ClickerEvents& show(Run& run) override {
    Clicker* clicker = run.clicker;
    const WindowSize size = fit_to_work_area(shell_->native(), kStartWidth, kStartHeight);
    platform::WindowOptions options;
    options.title = kWindowTitle;
    options.page_path = (p_.base_dir / "ui" / "index.html").string();
    options.width = size.width;
    options.height = size.height;
    options.min_width = kMinWindowWidth;
    options.min_height = kMinWindowHeight;
    options.resizable = true;
    options.frameless = true;
    options.hidden = true;
    options.background = kWindowBackground;
    auto* page_commands = new CommandsThenStatus(*run.commands);
    window_ = &shell_->create_window(options, *page_commands);
    platform::ShellWindow& window = *window_;

    ctx_->shell_window = &window;
    clicker->set_own_window(new ShellOwnWindow(window));
    window.on_closed([clicker] { clicker->stop(); });
    window.on_restored([ctx = ctx_] { on_window_restored(*ctx); });
    // The user's close through the window system asks the page's question
    // first when there are unsaved changes.
    window.on_close_requested([ctx = ctx_, &window] { return answer_close_request(*ctx, window); });
    // The page's process gone (a crash, the system short of memory): output
    // stops and lets go of what it held; the shell loads the page again,
    // which then shows the state as it is.
    window.on_page_lost([clicker](const std::string& why) {
      if (clicker->switch_output(OutputSwitch::Off)) {
        log::warn("app", "output stayed on after the page was lost (" + why + ")");
      } else {
        log::info("app", "output is off: " + why);
      }
    });

    // The output's state in the page, and outside it: the status icon and
    // the title, shown once the window is (see run_window).
    output_status_ = new status::OutputStatus(*clicker, window, clock_, kWindowTitle);
    // Quit in its menu asks like the close button when there are unsaved
    // changes, in the window it brings back.
    output_status_->on_quit([ctx = ctx_, &window] { quit_or_ask(*ctx, window); });
    page_commands->follow(output_status_);
    window.on_closed([output_status = output_status_] { output_status->window_closed(); });
    // A request from the system to end closes this window, or ends the
    // process at once when there is none to close.
    if (g_exit_now == nullptr) g_exit_now = new std::function<void(int)>();
    *g_exit_now = p_.exit_now;
    g_closing_window = &window;
    return *new ClickerEventsToBoth(*new PageClickerEvents(window), *output_status_);
  }

  // The GUI loop, until the window is gone. The status icon comes up beside
  // the window, after the start-up task has shown and styled it: the loop's
  // first turns stay the window's.
  void run_window() {
    auto start_status = [output_status = output_status_, make_icon = p_.make_status_icon,
                         window = window_] {
      std::unique_ptr<platform::StatusIcon> icon;
      if (make_icon && !output_status->closed()) {
        platform::NativeForm* form = window->native_form();
        platform::GuiDispatch dispatch = [form](std::function<void()> work) {
          return form != nullptr && form->dispatch(std::move(work));
        };
        icon = make_icon(*output_status, std::move(dispatch));
      }
      output_status->start(icon.release());  // lives until the process ends
    };
    shell_->run([ctx = ctx_, shell = shell_, window = window_, start_status] {
      apply_window_styling(*ctx, *shell, *window);
      start_status();
    });
  }

 private:
  AppPlatform& p_;
  platform::Clock& clock_;
  platform::Shell* shell_ = nullptr;
  WindowContext* ctx_ = nullptr;
  platform::ShellWindow* window_ = nullptr;
  status::OutputStatus* output_status_ = nullptr;
};

bool has_page(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::is_regular_file(dir / "ui" / "index.html", error);
}

}  // namespace

std::vector<std::filesystem::path> base_dir_candidates(const std::filesystem::path& exe) {
  // Lexically clean, so the page's address is the one the shell compares
  // every navigation and message against.
  const std::filesystem::path dir = exe.parent_path().lexically_normal();
  return {dir, (dir.parent_path() / "share" / "vazizivivize").lexically_normal()};
}

std::filesystem::path find_base_dir(const std::filesystem::path& exe) {
  for (const auto& candidate : base_dir_candidates(exe))
    if (has_page(candidate)) return candidate;
  return exe.parent_path();
}

int run_app(AppPlatform& p) {
  // At load: DPI awareness before the shell or any window exists.
  if (p.make_dpi_aware) p.make_dpi_aware();

  platform::Clock& clock = p.clock ? *p.clock : platform::system_clock();
  RunSetup setup;
  setup.make_single_instance = p.make_single_instance;
  // A second copy brings the first to the front and starts nothing.
  setup.on_running_copy =
      [&clock](platform::SingleInstance& single) -> std::optional<platform::MarkerResult> {
    const platform::MarkerResult marker = focus_existing_window(single, clock);
    if (marker == platform::MarkerResult::AlreadyExists) return std::nullopt;
    return marker;
  };
  if (p.choose_input) {
    setup.choose_input = p.choose_input;
  } else {
    setup.choose_input = [&p] {
      InputChoice choice;
      choice.input = p.make_input();
      return choice;
    };
  }
  setup.open_shortcuts = p.open_shortcuts;
  // A request from the system to end closes the window like the page does.
  setup.on_termination_request = p.on_termination_request;
  setup.on_termination = &close_on_request;
  setup.clock = &clock;
  setup.config_path = p.config_path;
  setup.services = p.services;

  // What the front makes lives until the process ends; the front itself is
  // only the way there.
  WindowFront front(p, clock);
  Run* run = start_run(setup, front);
  if (run == nullptr) return 0;

  front.run_window();
  // The window is gone: a held key or button is let go; nothing else is
  // waited for.
  end_run(*run);
  return 0;
}

}  // namespace vz
