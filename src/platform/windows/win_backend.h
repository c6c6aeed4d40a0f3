// Entry points of the Windows backend beyond the platform interfaces, for the
// shell and the Windows tests: the native window (gui/native_window.cpp) and
// the sleep timer (clock.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/native_window.h"

namespace vz::platform {

// The native window calls (GetWindowRect, MonitorFromWindow, SetWindowPos,
// DwmSetWindowAttribute, FindWindowW, the WM_GETMINMAXINFO procedure).
NativeWindowSystem& windows_native_window_system();

// A form over an existing window. Must be created on the thread that owns the
// window (it subclasses the window to receive WM_SIZE and the dispatched
// work); lives until the process ends. Its dispatch is the backend's one
// hand-over to a window's GUI thread: one registered message, posted to the
// window, and run under one guard that logs what the work throws.
NativeForm& make_windows_form(NativeHandle window);

// Dots per inch (96 at 100 %) of the window's monitor (GetDpiForWindow), of
// the primary monitor (GetDpiForMonitor), and of the system; each falls back
// to the next, and the last to 96, where Windows cannot say.
unsigned window_dpi(NativeHandle window);
unsigned primary_monitor_dpi();
unsigned system_dpi();
// A logical length (96 dots per inch) in physical pixels at `dpi`.
int scale_to_dpi(int logical, unsigned dpi);

// The Desktop Window Manager's colour value, 0x00BBGGRR.
std::uint32_t colorref_of(const Rgb& colour);

// True while sleeps use the high-resolution waitable timer (false once
// Windows refused it and the plain timer took over).
bool windows_high_resolution_timer();

}  // namespace vz::platform
