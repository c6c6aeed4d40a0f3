// What the page may call: every command by name, JSON in, a result out. The
// page channel (page_bridge.h) and the web-view host logic (webview_host.h)
// speak to the program through this, and every shell hands it its window.
//
// Thread safety: call() runs on a bridge thread of its own for each call;
// implementations must allow calls from several threads at once.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace vz::page {

// What one command answers: a JSON value, which settles the page's Promise
// (whatever the value says, {"ok": false} and {"error": ...} included), or a
// failure with the text the user is shown, which rejects it.
class CommandResult {
 public:
  template <typename T>
  requires std::convertible_to<T, json::Value> CommandResult(T&& value)
      : value_(std::forward<T>(value)) {}  // implicit: a value is a result
  static CommandResult failure(std::string text) {
    CommandResult result(std::move(text));
    result.ok_ = false;
    return result;
  }

  bool ok() const { return ok_; }
  // The value, or the failure's text as a JSON string.
  const json::Value& value() const { return value_; }
  // The failure's text; empty for a value.
  std::string failure_text() const { return ok_ ? std::string() : value_.as_string(); }
  bool operator==(const CommandResult&) const = default;

 private:
  json::Value value_;
  bool ok_ = true;
};

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual std::vector<std::string> command_names() const = 0;
  // Runs one command on the calling thread and answers its result. Throws
  // only for a call that cannot be made (an unknown command, the wrong
  // number of arguments); the page's Promise is then rejected too.
  virtual CommandResult call(const std::string& method, const json::Array& params) = 0;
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
