// Private to the GTK backend: the native-window system over the program's own
// windows.
#pragma once

#include "platform/native_window.h"

namespace vz::platform::gtkhost {

// Process-wide; never freed.
NativeWindowSystem& native_system();

}  // namespace vz::platform::gtkhost
