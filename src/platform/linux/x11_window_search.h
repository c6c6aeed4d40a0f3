// Private to the Linux backends: finding a top-level window by its title
// through the window manager's client list, on a display connection of its own.
#pragma once

#include <string_view>

#include "platform/native_window.h"

namespace vz::platform::x11 {

// The X11 id of a managed top-level window whose _NET_WM_NAME (or, without
// one, WM_NAME) equals `title`; 0 when there is none or there is no display.
// Any thread.
NativeHandle find_window_by_title(std::string_view title);

}  // namespace vz::platform::x11
