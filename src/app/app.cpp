#include "app/app.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "app/input_setup.h"
#include "app/output_requests.h"
#include "commands/page_clicker_events.h"
#include "engine/clicker.h"
#include "log/log.h"
#include "platform/system.h"
#include "settings/config.h"
#include "window/startup_styling.h"
#include "window/window_context.h"
#include "window/work_area.h"

namespace vz {
namespace {

constexpr std::chrono::milliseconds kReleaseWaitLimit{1000};

// Created or Failed when this is the only running copy: a marker that
// cannot be made never keeps the program from starting.
platform::MarkerResult _acquire_single_instance_lock(platform::SingleInstance& single) {
  return single.create_marker(kSingleInstanceName);
}

// Brings the running copy's window to the front, restored whatever its state.
void _focus_existing_window(platform::SingleInstance& single) {
  try {
    platform::NativeHandle window = single.find_window(kWindowTitle);
    if (window != 0) single.restore_and_focus(window);
  } catch (...) {
    // The second copy ends without a window either way; the log says why
    // the running one was not raised.
    log::swallowed("app", "bringing the running copy to the front");
  }
}

// The running copy's marker, kept until the process ends (never destroyed).
std::vector<std::unique_ptr<platform::SingleInstance>>& g_single_instances =
    *new std::vector<std::unique_ptr<platform::SingleInstance>>();

// The window a request to end the process closes, and how to end at once
// when there is no window yet.
std::atomic<platform::ShellWindow*> g_closing_window{nullptr};
std::function<void(int)>* g_exit_now = nullptr;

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
  if (p.make_dpi_aware) {
    try {
      p.make_dpi_aware();
    } catch (...) {
      log::swallowed("app", "making the process DPI aware");
    }
  }

  // One copy per user session.
  std::unique_ptr<platform::SingleInstance> single = p.make_single_instance();
  const platform::MarkerResult marker = _acquire_single_instance_lock(*single);
  if (marker == platform::MarkerResult::AlreadyExists) {
    _focus_existing_window(*single);
    return 0;
  }
  // Later starts hand their output requests (--toggle, --on, --off) over
  // here; only the copy that holds the marker opens the channel.
  std::unique_ptr<platform::ChannelListener> channel;
  if (marker == platform::MarkerResult::Created)
    channel = single->open_channel(kSingleInstanceName);
  g_single_instances.push_back(std::move(single));  // holds the marker until the process ends

  platform::Clock& clock = p.clock ? *p.clock : platform::system_clock();

  // Every object below lives until the process ends: detached threads
  // (listener, workers, bridge calls, the start-up task) may use them to the last.
  InputChoice* choice = new InputChoice;
  if (p.choose_input) {
    *choice = p.choose_input();
  } else {
    choice->input = p.make_input();
  }
  platform::InputFacility* input = choice->input.release();
  auto* clicker = new Clicker(*input, clock);
  load_all_settings(*clicker, p.config_path);
  // A key or button a killed run left held is let go first.
  auto* held_record = new HeldOutputRecord(HeldOutputRecord::default_path(
      platform::user_runtime_folder(), platform::get_env("DISPLAY")));
  release_left_held_output(*input, *held_record);
  clicker->set_held_record(held_record);
  serve_output_requests(std::move(channel), *clicker);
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
  options.min_width = MIN_WINDOW_WIDTH;
  options.min_height = MIN_WINDOW_HEIGHT;
  options.resizable = true;
  options.frameless = true;
  options.hidden = true;
  options.background = kWindowBackground;
  platform::ShellWindow& window = shell->create_window(options, *api);

  ctx->shell_window = &window;
  auto* events = new PageClickerEvents(window);
  clicker->set_events(events);
  // A route that the desktop closes or refuses switches output off and says
  // so on the page (a refusal that came already is said now).
  if (choice->output_route != nullptr)
    stop_output_when_lost(*choice->output_route, *clicker, *events);
  window.on_closed([clicker] { clicker->stop(); });
  window.on_restored([ctx] { on_window_restored(*ctx); });

  // A request from the system to end closes the window like the page does.
  g_exit_now = new std::function<void(int)>(p.exit_now);
  g_closing_window = &window;
  if (p.on_termination_request) p.on_termination_request(&close_on_request);

  // The keyboard's hotkeys, unless the desktop's shortcuts stand in for
  // them (both would switch at one press).
  if (shortcuts == nullptr) clicker->start_key_listener();

  shell->run([ctx, shell, &window] { apply_window_styling(*ctx, *shell, window); });

  // The window is gone and `running` is false: a holding worker lets go of
  // its key or button at once (woken by the change); nothing else is waited for.
  clicker->wait_output_released(kReleaseWaitLimit);
  return 0;
}

}  // namespace vz
