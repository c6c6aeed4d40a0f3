// Which way output goes, decided once at start-up, and what happens when a
// route is lost.
//
// The session is X11 or Wayland (WAYLAND_DISPLAY, else XDG_SESSION_TYPE
// "wayland"; DISPLAY alone is X11). On X11 the input facility of the X
// display reads the hotkeys and sends the output, as it always has. On
// Wayland the output routes are tried in this order, and the first that
// opens is used:
//   1. the wlroots virtual pointer and keyboard (no question to the user);
//   2. the RemoteDesktop portal (the desktop asks the user once);
//   3. XTest through XWayland, which reaches X11 programs only.
// The hotkeys are read from the X display (XWayland) where there is one.
// The log says which routes were tried and why each that was passed over
// was. A route lost while the program runs (refused, closed, disconnected)
// switches output off: a held key or button is released first, then the
// page is told what happened and what to do.
//
// Thread safety: choose_input runs once, on the start-up thread. The input
// it returns may be used from any thread (platform/input.h).
// Failures: choose_input throws InputError when no route at all can send.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clicker_events.h"
#include "platform/input.h"
#include "platform/output_route.h"

namespace vz {

class Clicker;

enum class Session { X11, Wayland, None };

using EnvReader = std::function<std::optional<std::string>(std::string_view)>;

Session detect_session(const EnvReader& env);

// The names routes go by in the log and on the page.
inline constexpr const char* kRouteX11 = "X11 (XTest)";
inline constexpr const char* kRouteXWayland = "XWayland (X11 programs only)";
inline constexpr const char* kRouteWlroots = "wlroots virtual pointer and keyboard";
inline constexpr const char* kRoutePortal = "RemoteDesktop portal";

// What choose_input needs from the platform.
struct InputPlatform {
  EnvReader env;
  // False where the system has no Wayland sessions (Windows): its own
  // facility does it all, whatever the environment says.
  bool wayland_sessions = true;
  // The name of that facility's route in the log and on the page.
  std::string native_route = kRouteX11;
  // The X display's facility; throws InputError when there is none.
  std::function<std::unique_ptr<platform::InputFacility>()> open_x11;
  std::function<platform::RouteAttempt()> open_wlroots;
  std::function<platform::RouteAttempt()> open_portal;
};

struct InputChoice {
  std::unique_ptr<platform::InputFacility> input;
  Session session = Session::None;
  std::string route;                     // one of the kRoute names
  std::vector<std::string> passed_over;  // "name: why", in the order tried
  bool hotkeys_from_x11 = false;         // the X display reads the hotkeys
  // The route, when output goes through one (not the X11 facility itself).
  platform::OutputRoute* output_route = nullptr;
};

// Opens the input for this session as above, logging every route tried.
InputChoice choose_input(const InputPlatform& platform);

// An input facility whose output goes through `route` and whose key state
// comes from `keys` (nullptr: no key is ever down, and the listener sleeps
// until a field changes).
std::unique_ptr<platform::InputFacility> routed_input(std::unique_ptr<platform::InputFacility> keys,
                                                      std::unique_ptr<platform::OutputRoute> route);

// What the page says about the way input and output go, in one short line:
// `path` says which path is in force, `hint` (may be empty) what the user
// can do where a part of it is missing.
struct InputPathText {
  std::string path;
  std::string hint;
};

class DesktopShortcuts;

// The facts the line is made from.
struct InputPathFacts {
  Session session = Session::None;
  std::string route;                                    // a kRoute name
  const platform::OutputRoute* output_route = nullptr;  // for its state
  bool hotkeys_from_x11 = false;
  const DesktopShortcuts* shortcuts = nullptr;  // the desktop's shortcuts, when bound
  std::string shortcuts_why_not;                // why there are none
};

// The command a user binds to a key of the desktop where no hotkey reaches.
inline constexpr const char* kToggleCommand = "vazizivivize --toggle";

InputPathText describe_input_path(const InputPathFacts& facts);

// Why switching output on would send nothing, in the user's words: what is
// wrong and what the user can do about it. Empty when it would send.
struct OutputRefusal {
  std::string reason;  // "the desktop did not allow VazizIvivize to send input"
  std::string advice;  // "restart VazizIvivize and allow it in the desktop's dialog"
  bool refused() const { return !reason.empty(); }
  // One line: "<reason>: <advice>" (a request's answer on the command line).
  std::string text() const;
  // Sentences for the page and the status icon, after `lead` ("Output is
  // off"): "<lead>: <reason>. <Advice>."
  std::string sentence(std::string_view lead) const;
};

// Why switching `clicker`'s output on would send nothing now: no output
// chosen, or `route` (may be nullptr) still waiting for the desktop's
// permission after `wait`, or refused or lost. For requests from outside the
// hotkeys, which are answered with it instead of a state that is not true,
// and for an output that failed on a route the desktop refused or ended.
OutputRefusal output_refusal(const Clicker& clicker, const platform::OutputRoute* route,
                             std::chrono::milliseconds wait);
// output_refusal(...).text(), "" when output would be sent.
std::string why_output_cannot_start(const Clicker& clicker, const platform::OutputRoute* route,
                                    std::chrono::milliseconds wait);
// How long a request waits for the desktop's permission (within the
// requesting start's wait for its answer).
inline constexpr std::chrono::milliseconds kRequestPermissionWait{2000};

// Makes a loss of `route` switch `clicker`'s output off: the output is
// switched off, a held key or button released (waited for, at most a
// second), and then `events` hears what happened (output_stopped). Both
// must outlive the route.
void stop_output_when_lost(platform::OutputRoute& route, Clicker& clicker, ClickerEvents& events);

}  // namespace vz
