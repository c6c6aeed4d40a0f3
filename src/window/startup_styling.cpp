/*
 * Takes the hidden window to its finished look in one pass: poll for its handle, publish that in
 * the context, show the window, set the frame's look, wait for the shown notification, clamp, arm
 * the handlers, then force a repaint. Later steps rely on the handle and on the window having been
 * shown, so the order matters. Failures in the frame's look, the wait and the arming are logged
 * and passed over, while other exceptions end the task in apply_window_styling. The notification
 * handlers meet this task only through the context's atomics.
 */
#include "window/startup_styling.h"

#include <stdexcept>

#include "log/log.h"
#include "window/border.h"
#include "window/window_state.h"
#include "window/work_area.h"

namespace vz {

using platform::NativeHandle;

namespace {

// Returns 0 for "not yet", be it a missing window, a missing form or a read that throws, so the
// polling caller simply tries again.
NativeHandle handle_from_first_form(platform::Shell& shell) {
  platform::ShellWindow* first = shell.first_window();
  if (first == nullptr) return 0;
  try {
    platform::NativeForm* form = first->native_form();
    if (form == nullptr) return 0;
    return form->handle();
  } catch (const std::runtime_error&) {
    log::swallowed("window.startup", "reading the window's handle from its form");
    return 0;
  }
}

// Sleeps after every failed attempt, the last one included: 80 form attempts take at least 80 x
// 0.05 = 4 s, and the 40 title attempts add 2 s more.
template <typename Attempt>
NativeHandle find_with_attempts(WindowContext& ctx, int attempts, Attempt attempt) {
  for (int i = 0; i < attempts; ++i) {
    const NativeHandle handle = attempt();
    if (handle != 0) return handle;
    ctx.clock.sleep_for(platform::Clock::Duration(kHandleAttemptInterval));
  }
  return 0;
}

void style_window(WindowContext& ctx, platform::Shell& shell, platform::ShellWindow& window) {
  NativeHandle handle = find_with_attempts(ctx, kHandleAttemptsFromForm,
                                           [&] { return handle_from_first_form(shell); });
  if (handle == 0) {
    handle = find_with_attempts(ctx, kHandleAttemptsByTitle,
                                [&] { return ctx.native.find_window(kWindowTitle).value_or(0); });
  }
  if (handle == 0) {
    log::warn("window.startup", "the window's handle was not found: it is shown unstyled");
    window.show();
    return;
  }
  // Stored before the window is shown, so a restored notification that comes from then on finds a
  // handle to nudge.
  ctx.window_handle.store(handle);
  window.show();

  // Styled right after showing: these attributes only hold on a visible window.
  // The first failure skips the rest of the frame's look.
  platform::Status styled = ctx.native.set_dark_frame(handle, true);
  if (styled.ok()) {
    styled = ctx.native.set_corner_preference(handle, platform::CornerPreference::Round);
  }
  if (styled.ok()) styled = set_border_color(ctx.native, handle, kLightBorderHex);
  if (!styled.ok()) log::warn("window.startup", "styling the window's frame: " + styled.message());

  try {
    if (!window.wait_shown(kShownWaitLimit)) {
      log::warn("window.startup", "no shown notification within 10 s; styling goes on");
    }
  } catch (const std::runtime_error&) {
    log::swallowed("window.startup", "waiting for the window to be shown");
  }

  clamp_window_to_work_area(ctx.native, handle);

  // Only reading the form can throw; the two steps log their own failures.
  try {
    // A null form is allowed: the size limits are then installed from this thread, and the state
    // watcher does nothing.
    platform::NativeForm* form = window.native_form();
    arm_size_limits(form, ctx.native, handle);
    watch_window_state(ctx, form, window);
  } catch (const std::runtime_error&) {
    log::swallowed("window.startup", "arming the maximize handler and the window-state watcher");
  }

  nudge_repaint(ctx.native, handle);
}

}  // namespace

void apply_window_styling(WindowContext& ctx, platform::Shell& shell,
                          platform::ShellWindow& window) {
  // The start-up task's thread entry: nothing may escape it.
  try {
    style_window(ctx, shell, window);
  } catch (...) {
    // The task ends here; the user sees the window as far as it got.
    log::swallowed("window.startup", "the start-up window task (it ends here)");
  }
}

void nudge_repaint(platform::NativeWindowSystem& native, NativeHandle handle) {
  if (handle == 0) return;
  const auto rect = native.window_rect(handle);
  if (!rect) return;
  // The second resize is tried even when the first fails, so the size read above is asked for
  // again in either case: 800 x 640 goes to 801 x 640 and back.
  const platform::Status grown =
      native.resize(handle, rect->width() + 1, rect->height(), platform::kKeepTopLeft);
  const platform::Status back =
      native.resize(handle, rect->width(), rect->height(), platform::kKeepTopLeft);
  if (!grown.ok() || !back.ok()) {
    log::warn("window.repaint", "nudging the repaint: " + (grown.ok() ? back : grown).message());
  }
}

void on_window_restored(WindowContext& ctx) { nudge_repaint(ctx.native, ctx.window_handle.load()); }

void on_browser_ready(WindowContext& ctx, bool success,
                      const std::function<bool()>& enable_frame_and_read_back) {
  if (!success) return;
  try {
    // An empty function counts as false; calling it would throw std::bad_function_call, which the
    // handler below does not catch.
    ctx.native_chrome_ok.store(enable_frame_and_read_back ? enable_frame_and_read_back() : false);
  } catch (const std::runtime_error&) {
    log::swallowed("window.browser", "switching native title-bar dragging on");
    ctx.native_chrome_ok.store(false);
  }
}

}  // namespace vz
