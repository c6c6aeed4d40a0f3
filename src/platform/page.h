// Running scripts in the page: all that the page's reports (the clicker's
// events, the window's state, the close question) need of the window; the
// shell window (platform/shell.h) provides it.
#pragma once

#include <string>

namespace vz::platform {

class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  // Runs a script in the page. May be called from any thread; throws
  // std::runtime_error when the script cannot be handed to the page (the
  // window is gone), which every caller logs and steps over. The result is
  // never used.
  virtual void run_script(const std::string& script) = 0;
};

}  // namespace vz::platform
