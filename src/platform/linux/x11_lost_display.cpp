#include "platform/linux/x11_lost_display.h"
// clang-format off
// Before Xlib, whose Status macro would clash with platform::Status.
#include "platform/system.h"
// clang-format on

#include <X11/Xlib.h>

#include <atomic>
#include <string>

#include "log/log.h"

namespace vz::platform::x11 {
namespace {

std::atomic<bool> g_told{false};

int on_lost_display(Display* display) {
  if (!g_told.exchange(true)) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    log::error("x11", "lost the connection to the X display " +
                          log::value(name != nullptr ? name : "(unknown)") +
                          " (its server ended or was killed): VazizIvivize ends now; a key or "
                          "button it held is let go by the next start on that display");
    log::flush();
  }
  exit_now(1);  // never returns; Xlib would end the process anyway
}

}  // namespace

void end_on_lost_display() { XSetIOErrorHandler(on_lost_display); }

}  // namespace vz::platform::x11
