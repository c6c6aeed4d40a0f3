/*
 * Each report is built into script text and passed to run(), the single place that calls the page
 * and absorbs its std::runtime_error.
 */
#include "commands/page_clicker_events.h"

#include <stdexcept>

#include "log/log.h"
#include "page/page_scripts.h"

namespace vz {

void PageClickerEvents::activation_changed(bool on) { run(activated_script(on)); }

void PageClickerEvents::output_failed() { run(output_error_script()); }

void PageClickerEvents::output_stopped(const std::string& what) {
  run(output_stopped_script(what));
}

void PageClickerEvents::output_paused(bool paused) { run(paused_script(paused)); }

void PageClickerEvents::stopped_by_itself(const std::string& reason) {
  run(stopped_script(reason));
}

void PageClickerEvents::run(const std::string& script) {
  // Only std::runtime_error ends here; an exception of another type passes on to whoever made the
  // report.
  try {
    page_.run_script(script);
  } catch (const std::runtime_error&) {
    // The window may be closing, or the page not there yet.
    log::swallowed("clicker.page", "telling the page of a change");
  }
}

}  // namespace vz
