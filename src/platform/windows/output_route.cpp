// Windows has one output route, SendInput through the input facility; the
// Wayland routes are not found here.
#include "platform/output_route.h"

namespace vz::platform {

RouteAttempt open_wlroots_route() { return {nullptr, "not a Wayland desktop"}; }

RouteAttempt open_portal_route(const PortalRouteOptions&) {
  return {nullptr, "not a Wayland desktop"};
}

}  // namespace vz::platform
