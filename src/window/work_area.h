// Keeping the window inside the usable part of a monitor (its work area,
// which leaves out the taskbar):
//  - the start size is cut down to the primary monitor's work area;
//  - the shown window is pulled, and only if need be shrunk, into the work
//    area of the monitor it is on;
//  - a maximized window covers exactly its monitor's work area, through our
//    own answer to the window system's question about the size limits.
// Every guard is best-effort: a failing query leaves the window as it is
// (and is logged).
//
// Units: the start size is in logical pixels, the unit of the window's
// options, and the work area is converted to it with the monitor's scale
// factor; the clamp and the maximize answer work on the native rectangles,
// in physical pixels.
#pragma once

#include "platform/native_window.h"

namespace vz {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The start size for a window of width x height logical pixels on the
// primary monitor: each dimension is cut to the work area (in logical
// pixels, rounded down) but never below the window's minimum (760 x 640). A
// dimension of the work area that is not positive, or a failed query,
// leaves that dimension unchanged.
WindowSize fit_to_work_area(platform::NativeWindowSystem& native, int width, int height);

// Moves the window into the work area of its nearest monitor, shrinking it to
// the work area's size where it is larger (no minimum applies here). Does
// nothing when the window already fits or a query fails.
void clamp_window_to_work_area(platform::NativeWindowSystem& native, platform::NativeHandle handle);

// The size limits of a maximized window on a monitor: maximized position
// relative to the monitor's origin, maximized size and largest tracking size
// equal to the work area. The smallest tracking size is left as it is.
void fill_size_limits(const platform::MonitorInfo& monitor, platform::SizeLimits& info);

// Installs our answer to the size-limits question on the window. Runs on the
// GUI thread that owns the window (see arm_size_limits). Does nothing
// for handle 0; a failure is logged. Never throws.
void install_size_limits(platform::NativeWindowSystem& native, platform::NativeHandle handle);

// Queues install_size_limits to the form's GUI thread without waiting;
// when that cannot be queued (no form, or queueing refused) installs it on the
// calling thread instead, the one step that does not go through the GUI
// thread's dispatch. Failures are logged, not reported. Any thread; never
// throws.
void arm_size_limits(platform::NativeForm* form, platform::NativeWindowSystem& native,
                     platform::NativeHandle handle);

}  // namespace vz
