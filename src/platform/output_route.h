// Output routes: the ways synthetic key and mouse output can reach the
// desktop. On X11 the input facility (platform/input.h) sends it itself
// through XTest. On Wayland, XTest through XWayland reaches only X11
// programs, so output takes one of the desktop's own routes instead: the
// virtual pointer and keyboard of wlroots compositors (sway, Hyprland,
// river) or the RemoteDesktop portal (GNOME, KDE). Which route is tried when,
// and what happens when one is lost, is decided by portable code
// (engine/output_routes.h); a backend only opens a route and translates.
//
// Key names are those of platform/key_table.h; a name a route cannot send
// makes the call throw InputError, like the input facility.
//
// Thread safety: every method may be called from any thread at any time.
// Failures: sends throw InputError; a release has reached the desktop when
// it returns (the process may end right after). A route that ends by itself
// (the desktop refused or closed the session, the connection was lost)
// calls its loss handler once, from a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/input.h"

namespace vz::platform {

// Whether a route can send yet.
enum class RouteState {
  Ready,    // output is sent
  Pending,  // the desktop is asking the user to allow it; sends throw InputError
  Lost      // refused, closed or disconnected; sends throw InputError
};

class OutputRoute {
 public:
  virtual ~OutputRoute() = default;

  virtual void press_key(std::string_view key) = 0;
  virtual void release_key(std::string_view key) = 0;
  virtual void tap_key(std::string_view key) = 0;
  virtual bool has_mouse() const = 0;
  virtual void click(MouseButton button) = 0;
  virtual void press_button(MouseButton button) = 0;
  virtual void release_button(MouseButton button) = 0;

  virtual RouteState state() const { return RouteState::Ready; }
  // False while the desktop has not allowed the route, and once it refused:
  // a Lost route that was never allowed was refused, not ended.
  virtual bool was_allowed() const { return true; }
  // `handler` is called once, on a thread of the route's, when the route is
  // lost after it was opened, with what happened in the user's words. Set
  // once, before output is sent.
  virtual void on_lost(std::function<void(const std::string& what)> handler) { (void)handler; }
};

// The result of trying to open a route.
struct RouteAttempt {
  std::unique_ptr<OutputRoute> route;  // nullptr: not available here
  std::string why_not;                 // why not, for the log
};

// Whether this system has Wayland sessions at all (Linux), and the name of
// its own output route in the log ("X11 (XTest)", "SendInput").
bool wayland_sessions_exist();
const char* native_route_name();

// The virtual pointer and keyboard of a wlroots compositor, on the Wayland
// display of WAYLAND_DISPLAY.
RouteAttempt open_wlroots_route();

// What the RemoteDesktop portal route keeps between runs.
struct PortalRouteOptions {
  // The token the portal gave at the last approval (interface version 2),
  // so the user is not asked again; empty when there is none.
  std::string restore_token;
  // Called (on the route's thread) with the new token the portal gives at
  // approval, to be kept for the next run.
  std::function<void(const std::string&)> keep_restore_token;
};

// The RemoteDesktop portal on the session bus: a session with a keyboard
// and a pointer, started at once (the desktop asks the user; the route is
// Pending until the answer comes, Lost when it is a refusal).
RouteAttempt open_portal_route(const PortalRouteOptions& options);

}  // namespace vz::platform
