#include "window/close_question.h"

#include <stdexcept>

#include "log/log.h"
#include "page/page_scripts.h"

namespace vz {

bool answer_close_request(WindowContext& ctx, platform::ScriptTarget& page) {
  if (!ctx.unsaved_changes.load()) return false;
  try {
    page.run_script(request_close_script());
    return true;
  } catch (const std::runtime_error&) {
    // Closing loses the unsaved changes, but a window that can be neither
    // asked nor closed would be worse.
    log::swallowed("window.close", "asking the page before closing (the window closes)");
    return false;
  }
}

void quit_or_ask(WindowContext& ctx, platform::ShellWindow& window) {
  if (ctx.unsaved_changes.load()) {
    try {
      window.present();
    } catch (const std::runtime_error&) {
      log::swallowed("window.close",
                     "showing the window to ask before quitting (the page is asked all the same)");
    }
    if (answer_close_request(ctx, window)) return;
  }
  window.destroy();
}

}  // namespace vz
