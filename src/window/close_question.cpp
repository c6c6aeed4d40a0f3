#include "window/close_question.h"

#include "log/log.h"
#include "page/page_scripts.h"

namespace vz {

bool answer_close_request(WindowContext& ctx, platform::ScriptTarget& page) {
  if (!ctx.unsaved_changes.load()) return false;
  try {
    page.run_script(request_close_script());
    return true;
  } catch (...) {
    // Closing loses the unsaved changes, but a window that can be neither
    // asked nor closed would be worse.
    log::swallowed("window.close", "asking the page before closing (the window closes)");
    return false;
  }
}

}  // namespace vz
