/*
 * Turns resize notifications into page events: each reads the form, compares the result with the
 * last recorded state, and starts background work only on a difference. The handler keeps plain
 * pointers to the context, form and page, so all three must outlive it.
 */
#include "window/window_state.h"

#include <stdexcept>
#include <system_error>

#include "log/log.h"
#include "page/page_scripts.h"

namespace vz {

void emit_window_state(WindowContext& ctx, platform::NativeForm& form,
                       platform::ScriptTarget& page) {
  bool maximized = false;
  try {
    std::lock_guard lock(ctx.window_state_mutex);
    maximized = form.window_state() == platform::WindowState::Maximized;
    // An empty optional equals neither true nor false, so the first reading always goes out;
    // readings of false, false, true send two events.
    if (ctx.last_window_state == maximized) return;
    ctx.last_window_state = maximized;
  } catch (const std::runtime_error&) {
    log::swallowed("window.state", "reading the window state for the page");
    return;
  }
  platform::ScriptTarget* target = &page;
  try {
    ctx.run_in_background([target, script = window_state_script(maximized)] {
      // The thread's entry: nothing may escape it.
      try {
        target->run_script(script);
      } catch (...) {
        log::swallowed("window.state", "sending the window state to the page");
      }
    });
  } catch (const std::system_error&) {
    log::swallowed("window.state", "starting the thread that tells the page the window state");
  }
}

void watch_window_state(WindowContext& ctx, platform::NativeForm* form,
                        platform::ScriptTarget& page) {
  if (form == nullptr) return;
  try {
    WindowContext* context = &ctx;
    platform::ScriptTarget* target = &page;
    form->add_resize_handler(
        [context, form, target] { emit_window_state(*context, *form, *target); });
    // Runs after subscribing, so a change between the two steps is still noticed; the comparison
    // drops a repeat.
    emit_window_state(ctx, *form, page);
  } catch (const std::runtime_error&) {
    log::swallowed("window.state", "watching the window state (the page is not told of changes)");
  }
}

}  // namespace vz
