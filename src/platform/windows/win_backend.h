// Entry points of the Windows backend beyond the platform interfaces, for the
// shell and the Windows tests.
#pragma once

#include <memory>

#include "platform/native_window.h"

namespace vz::platform {

// The native window calls (GetWindowRect, MonitorFromWindow, SetWindowPos,
// DwmSetWindowAttribute, FindWindowW, the WM_GETMINMAXINFO procedure).
NativeWindowSystem& windows_native_window_system();

// A form over an existing window. Must be created on the thread that owns the
// window (it subclasses the window to receive WM_SIZE and queued work); lives
// until the process ends.
NativeForm& make_windows_form(NativeHandle window);

// True while sleeps use the high-resolution waitable timer (false once
// Windows refused it and the plain timer took over).
bool windows_high_resolution_timer();

}  // namespace vz::platform
