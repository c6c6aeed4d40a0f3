/*
 * Connects the platform's backends to the choice of an output route and gathers what the user is
 * told about it. choose_native_input hands choose_input a set of callbacks; facts_of copies the
 * resulting choice into InputPathFacts, and start_desktop_shortcuts reads the session from those
 * facts and adds its own outcome. The facts must therefore be filled before the shortcuts start,
 * and input_path_json shows the shortcuts' outcome only if called after that.
 * window_display_problem stands apart and needs only the environment.
 */
#include "app/input_setup.h"

#include <memory>

#include "log/log.h"
#include "platform/system.h"

namespace vz {

std::filesystem::path restore_token_path() {
  return platform::user_state_home() / "vazizivivize" / "remote-desktop-token";
}

InputChoice choose_native_input() {
  InputPlatform p;
  p.env = [](std::string_view name) { return platform::get_env(name); };
  p.wayland_sessions = platform::wayland_sessions_exist();
  p.native_route = platform::native_route_name();
  p.open_x11 = [] { return platform::make_native_input(); };
  p.open_wlroots = [] { return platform::open_wlroots_route(); };
  // The token file is read when this callback runs, not while the callbacks are being set up.
  p.open_portal = [] {
    platform::PortalRouteOptions options;
    const std::filesystem::path path = restore_token_path();
    std::string token;
    // A missing file is the normal state before a token was ever kept, so it is not logged. Either
    // way the route is opened with an empty token.
    if (const platform::Status read = platform::read_file(path, token); !read.ok()) {
      if (!read.is_not_found())
        log::warn("input", "cannot read the portal's restore token: " + read.message());
      token.clear();
    }
    options.restore_token = token;
    // The path is captured by value, since this callback can run after the enclosing one has
    // returned.
    options.keep_restore_token = [path](const std::string& fresh) {
      std::error_code error;
      // The error is not looked at: without the folder the write below fails and is logged there.
      std::filesystem::create_directories(path.parent_path(), error);
      if (const platform::Status kept = platform::replace_file_atomically(path, fresh);
          !kept.ok()) {
        log::warn(
            "input",
            "cannot keep the portal's restore token (the desktop asks again at the next start): " +
                kept.message());
      }
    };
    return platform::open_portal_route(options);
  };
  return choose_input(p);
}

DesktopShortcuts* start_desktop_shortcuts(const std::function<platform::ShortcutsAttempt()>& open,
                                          Clicker& clicker, InputPathFacts& facts) {
  // This return logs nothing and leaves the facts as they were.
  if (facts.session != Session::Wayland || !open) return nullptr;
  platform::ShortcutsAttempt attempt;
  try {
    attempt = open();
  } catch (...) {
    attempt.shortcuts.reset();
    attempt.why_not = log::describe(std::current_exception());
  }
  if (!attempt.shortcuts) {
    facts.shortcuts_why_not = attempt.why_not;
    log::info("shortcuts", "no desktop shortcuts (" + attempt.why_not + "); the hotkeys reach " +
                               (facts.hotkeys_from_x11 ? "X11 windows only" : "no window") +
                               "; bind \"" + kToggleCommand +
                               "\" to a key in the desktop's settings instead");
    return nullptr;
  }
  // Both live until the process ends: the backend's thread calls into them.
  platform::GlobalShortcuts* backend = attempt.shortcuts.release();
  // Where the desktop binds no trigger, the keyboard's hotkeys (XWayland)
  // stand in until it does: the caller starts them only without desktop
  // shortcuts.
  auto* shortcuts = new DesktopShortcuts(
      *backend, clicker,
      [&clicker] {
        try {
          clicker.start_key_listener();
        } catch (...) {
          log::swallowed("shortcuts", "starting the keyboard's hotkeys in place of the desktop's");
        }
      },
      [&clicker] { clicker.stop_key_listener(); });
  shortcuts->bind();
  // Set only after bind has returned; the facts borrow the pointer and do not own it.
  facts.shortcuts = shortcuts;
  log::info("shortcuts", "the hotkeys are the desktop's shortcuts (GlobalShortcuts portal)");
  return shortcuts;
}

InputPathFacts facts_of(const InputChoice& choice) {
  InputPathFacts facts;
  facts.session = choice.session;
  facts.route = choice.route;
  facts.output_route = choice.output_route;
  facts.hotkeys_from_x11 = choice.hotkeys_from_x11;
  return facts;
}

json::Value input_path_json(const InputPathFacts& facts) {
  const InputPathText text = describe_input_path(facts);
  return json::Object{{"path", text.path}, {"hint", text.hint}};
}

// An empty DISPLAY counts as unset; with DISPLAY=":0" there is no problem to report, even on
// Wayland.
std::optional<std::string> window_display_problem(const EnvReader& env) {
  const std::optional<std::string> display = env("DISPLAY");
  if (platform::wayland_sessions_exist() && detect_session(env) == Session::Wayland &&
      (!display || display->empty())) {
    return "VazizIvivize shows its window through XWayland, the X11 support of Wayland desktops, "
           "and this "
           "session has none (DISPLAY is not set). Install or turn on XWayland, then start "
           "VazizIvivize again.";
  }
  return std::nullopt;
}

}  // namespace vz
