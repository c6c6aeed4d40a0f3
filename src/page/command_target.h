// What the page may call: every command by name, JSON in, JSON out. The
// page channel (page_bridge.h) and the web-view host logic (webview_host.h)
// speak to the program through this, and every shell hands it its window.
//
// Thread safety: call() runs on a bridge thread of its own for each call;
// implementations must allow calls from several threads at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vz::page {

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual std::vector<std::string> command_names() const = 0;
  // Runs one command on the calling thread. Throws when the command fails or
  // does not exist; the page's Promise is then rejected.
  virtual json::Value call(const std::string& method, const json::Array& params) = 0;
};

// A step of the program's own after the shell has handled the browser
// control's initialisation (WebView2's ready notification), run on the GUI
// thread: `success` tells whether the control initialised, and
// `enable_native_drag` switches the control's native title-bar dragging on
// and returns whether the control reports it on (it throws where the control
// does not know the setting).
using BrowserReadyHook =
    std::function<void(bool success, const std::function<bool()>& enable_native_drag)>;

}  // namespace vz::page
