// The start-up window task and the repaint nudge. The window is created
// hidden and frameless; as the GUI loop starts, apply_window_styling finds its
// native handle, shows it, gives it back what a frameless window loses (dark
// frame, rounded corners, the accent border), pulls it into the work area,
// arms the maximize handler and the window-state watcher, and forces a first
// paint. Every fault it steps over is logged.
#pragma once

#include <chrono>
#include <functional>

#include "platform/native_window.h"
#include "platform/shell.h"
#include "window/window_context.h"

namespace vz {

inline constexpr int kHandleAttemptsFromForm = 80;
inline constexpr int kHandleAttemptsByTitle = 40;
inline constexpr double kHandleAttemptInterval = 0.05;  // seconds
inline constexpr std::chrono::seconds kShownWaitLimit{10};

// The start-up task; runs on a thread of its own, sleeping on ctx.clock.
// Never throws: a fault in the title search, in showing the window or in the
// final nudge ends the task where it happened.
void apply_window_styling(WindowContext& ctx, platform::Shell& shell,
                          platform::ShellWindow& window);

// Grows the window by one pixel and back, its top-left corner kept (physical
// pixels, native calls only, never the shell's size operations) so the web
// view does its first real paint. Does nothing for handle 0 or when the
// rectangle cannot be read.
void nudge_repaint(platform::NativeWindowSystem& native, platform::NativeHandle handle);

// For the window's restored notification: nudges the repaint of the window
// found by the start-up task, if any. Never throws.
void on_window_restored(WindowContext& ctx);

// After the shell has handled the browser control's initialisation: when it
// succeeded, `enable_frame_and_read_back` switches native title-bar
// dragging on and returns whether the control reports it on; that answer (or
// false, when it throws std::runtime_error) becomes native_chrome_ok. An unsuccessful
// initialisation leaves native_chrome_ok as it was.
void on_browser_ready(WindowContext& ctx, bool success,
                      const std::function<bool()>& enable_frame_and_read_back);

}  // namespace vz
