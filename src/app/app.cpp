#include "app/app.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>

#include "app/input_setup.h"
#include "app/output_requests.h"
#include "commands/page_clicker_events.h"
#include "commands/shell_own_window.h"
#include "engine/clicker.h"
#include "engine/clicker_run.h"
#include "log/log.h"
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

// Created or Failed when this is the only running copy: a marker that
// cannot be made never keeps the program from starting.
platform::MarkerResult acquire_single_instance_lock(platform::SingleInstance& single) {
  return single.create_marker(kSingleInstanceName);
}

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
    const platform::MarkerResult again = acquire_single_instance_lock(single);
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

// The running copy's marker, kept until the process ends (never destroyed).
std::vector<std::unique_ptr<platform::SingleInstance>>& g_single_instances =
    *new std::vector<std::unique_ptr<platform::SingleInstance>>();

// The input choices of the runs in this process, kept to its end: their
// routes are used by detached threads to the last (never destroyed).
std::vector<std::unique_ptr<InputChoice>>& g_input_choices =
    *new std::vector<std::unique_ptr<InputChoice>>();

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
  json::Value call(const std::string& method, const json::Array& params) override {
    json::Value result = commands_.call(method, params);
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

  // One copy per user session.
  platform::Clock& clock = p.clock ? *p.clock : platform::system_clock();
  std::unique_ptr<platform::SingleInstance> single = p.make_single_instance();
  platform::MarkerResult marker = acquire_single_instance_lock(*single);
  if (marker == platform::MarkerResult::AlreadyExists) {
    marker = focus_existing_window(*single, clock);
    if (marker == platform::MarkerResult::AlreadyExists) return 0;
  }
  // Later starts hand their output requests (--toggle, --on, --off) over
  // here; only the copy that holds the marker opens the channel.
  std::unique_ptr<platform::ChannelListener> channel;
  if (marker == platform::MarkerResult::Created)
    channel = single->open_channel(kSingleInstanceName);
  g_single_instances.push_back(std::move(single));  // holds the marker until the process ends

  // Every object below lives until the process ends: detached threads
  // (listener, workers, bridge calls, the start-up task) may use them to the last.
  InputChoice* choice = g_input_choices.emplace_back(std::make_unique<InputChoice>()).get();
  if (p.choose_input) {
    *choice = p.choose_input();
  } else {
    choice->input = p.make_input();
  }
  platform::InputFacility* input = choice->input.release();
  auto* clicker = new Clicker(*input, clock);
  load_all_settings(*clicker, p.config_path);
  // A key or button a killed run left held is let go first.
  start_held_output_record(*clicker, *input);
  serve_output_requests(std::move(channel), *clicker, [clicker, route = choice->output_route] {
    return why_output_cannot_start(*clicker, route, kRequestPermissionWait);
  });
  // On Wayland the hotkeys are the desktop's shortcuts where it offers them.
  auto* facts = new InputPathFacts(facts_of(*choice));
  DesktopShortcuts* shortcuts = start_desktop_shortcuts(p.open_shortcuts, *clicker, *facts);

  platform::Shell* shell = p.make_shell().release();
  auto* ctx = new WindowContext(shell->native(), clock);
  // Before the window exists: once the browser control has initialised, ask
  // it for native title-bar dragging (shells without such a control never
  // call this, and native_chrome_ok stays false).
  shell->set_browser_ready_hook(
      [ctx](bool success, const std::function<bool()>& enable_native_drag) {
        on_browser_ready(*ctx, success, enable_native_drag);
      });
  CommandServices services = p.services;
  services.config_path = p.config_path;
  services.window = ctx;
  services.input_path = [facts] { return input_path_json(*facts); };
  auto* api = new Commands(*clicker, std::move(services));

  const WindowSize size = fit_to_work_area(shell->native(), kStartWidth, kStartHeight);
  platform::WindowOptions options;
  options.title = kWindowTitle;
  options.page_path = (p.base_dir / "ui" / "index.html").string();
  options.width = size.width;
  options.height = size.height;
  options.min_width = kMinWindowWidth;
  options.min_height = kMinWindowHeight;
  options.resizable = true;
  options.frameless = true;
  options.hidden = true;
  options.background = kWindowBackground;
  auto* page_commands = new CommandsThenStatus(*api);
  platform::ShellWindow& window = shell->create_window(options, *page_commands);

  ctx->shell_window = &window;
  clicker->set_own_window(new ShellOwnWindow(window));
  window.on_closed([clicker] { clicker->stop(); });
  window.on_restored([ctx] { on_window_restored(*ctx); });
  // The user's close through the window system asks the page's question
  // first when there are unsaved changes.
  window.on_close_requested([ctx, &window] { return answer_close_request(*ctx, window); });

  // The output's state in the page, and outside it: the status icon and the
  // title, shown once the window is (see below).
  auto* output_status = new status::OutputStatus(*clicker, window, clock, kWindowTitle);
  auto* events = new ClickerEventsToBoth(*new PageClickerEvents(window), *output_status);
  clicker->set_events(events);
  // A route that the desktop closes or refuses switches output off and says
  // so, on the page and outside it (a refusal that came already is said now).
  if (choice->output_route != nullptr)
    stop_output_when_lost(*choice->output_route, *clicker, *events);
  page_commands->follow(output_status);
  window.on_closed([output_status] { output_status->window_closed(); });
  // The status icon comes up beside the window, after the start-up task has
  // shown and styled it: the GUI loop's first turns stay the window's.
  auto start_status = [output_status, make_icon = p.make_status_icon, &window] {
    std::unique_ptr<platform::StatusIcon> icon;
    if (make_icon && !output_status->closed()) {
      platform::NativeForm* form = window.native_form();
      platform::GuiDispatch dispatch = [form](std::function<void()> work) {
        return form != nullptr && form->dispatch(std::move(work));
      };
      icon = make_icon(*output_status, std::move(dispatch));
    }
    output_status->start(icon.release());  // lives until the process ends
  };

  // A request from the system to end closes the window like the page does.
  g_exit_now = new std::function<void(int)>(p.exit_now);
  g_closing_window = &window;
  if (p.on_termination_request) p.on_termination_request(&close_on_request);

  // The keyboard's hotkeys, unless the desktop's shortcuts stand in for
  // them (both would switch at one press).
  if (shortcuts == nullptr) clicker->start_key_listener();

  shell->run([ctx, shell, &window, start_status] {
    apply_window_styling(*ctx, *shell, window);
    start_status();
  });

  // The window is gone: a held key or button is let go; nothing else is
  // waited for.
  stop_and_release(*clicker, *input);
  return 0;
}

}  // namespace vz
