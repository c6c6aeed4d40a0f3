// Windows has one output route, SendInput through the input facility, and
// its hotkeys are read from the keyboard; the Wayland routes and the
// desktop's shortcuts are not found here.
#include "platform/output_route.h"

#include "platform/global_shortcuts.h"

namespace vz::platform {

bool wayland_sessions_exist() { return false; }

const char* native_route_name() { return "SendInput"; }

RouteAttempt open_wlroots_route() { return {nullptr, "not a Wayland desktop"}; }

RouteAttempt open_portal_route(const PortalRouteOptions&) {
  return {nullptr, "not a Wayland desktop"};
}

ShortcutsAttempt open_global_shortcuts() { return {nullptr, "not a Wayland desktop"}; }

}  // namespace vz::platform
