/*
 * Builds the JavaScript the host runs in the page. page_bridge_script fills a template that leaves
 * a settling function in the window, and settle_script later calls that function with the id the
 * bridge gave the call. The other scripts call window.orvelUI or dispatch an event, and those that
 * use orvelUI do nothing while it does not exist. Variable text goes in through the compact JSON
 * writer, except the post function, which is inserted as code.
 */
#include "page/page_scripts.h"

#include <utility>

namespace vz {
namespace {

// The bridge gives up when there is no channel, when it is already installed, or in a sub-frame.
// Each call stores its resolve and reject under a new id before posting, so an answer always finds
// its entry; settling removes the entry first, so a second answer for that id is ignored. If
// posting throws, the entry is removed and the Promise rejected at once. The ready event waits for
// DOMContentLoaded while the document is loading, so that listeners added by the page's scripts
// can hear it.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const post = @POST@;
  if (!post || window.orvelHost || window.top !== window) return;
  const token = @TOKEN@;
  const names = @NAMES@;
  const pending = new Map();
  let nextId = 1;
  const call = (method, params) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ token, id, method, params });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
  const host = {};
  for (const name of names) host[name] = (...args) => call(name, args);
  Object.freeze(host);
  Object.defineProperty(window, '__orvelHostSettle', {
    value: (id, ok, value) => {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value === undefined ? null : value);
      else entry.reject(new Error(String(value)));
    },
  });
  const drag = Object.freeze({
    start: (screenX, screenY) => {
      post({ token, drag: true, x: Number(screenX), y: Number(screenY) });
    },
  });
  Object.defineProperty(window, 'orvelHost', { value: host, enumerable: true });
  Object.defineProperty(window, 'orvelDrag', { value: drag, enumerable: true });
  const ready = () => window.dispatchEvent(new Event('orvel:host-ready'));
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();)JS";

// Replaces the first occurrence only. `key` must be present: otherwise find gives npos and replace
// throws std::out_of_range.
void replace_once(std::string& text, std::string_view key, std::string_view value) {
  text.replace(text.find(key), key.size(), value);
}

}  // namespace

std::string page_bridge_script(const std::vector<std::string>& command_names,
                               const std::string& token, std::string_view post_function) {
  json::Array names(command_names.begin(), command_names.end());
  std::string script = kBridgeScript;
  // The post function goes in ahead of the other two marks, so its text must not contain them. The
  // names go in last, so nothing inside a name is taken for a mark.
  replace_once(script, "@POST@", post_function);
  replace_once(script, "@TOKEN@", json::write_compact(json::Value(token)));
  replace_once(script, "@NAMES@", json::write_compact(json::Value(std::move(names))));
  return script;
}

// Id 7 resolved with true gives a call with the arguments (7,true,true). The leading test makes
// the script do nothing in a document without the bridge.
std::string settle_script(long long id, bool ok, const json::Value& value) {
  return "window.__orvelHostSettle && window.__orvelHostSettle(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + json::write_compact(value) + ")";
}

std::string activated_script(bool on) {
  return std::string("window.orvelUI && window.orvelUI.setActivated(") + (on ? "true" : "false") +
         ")";
}

std::string output_error_script() {
  // The message is fixed and sits in single quotes, so an apostrophe added to it would end the
  // JavaScript string.
  return "window.orvelUI && window.orvelUI.showOutputError('VazizIvivize stopped - that output "
         "key/button could not be sent.')";
}

std::string output_stopped_script(const std::string& what) {
  return "window.orvelUI && window.orvelUI.showOutputError(" +
         json::write_compact(json::Value(what)) + ")";
}

std::string stopped_script(const std::string& reason) {
  // The compact writer escapes what would end a script string or line.
  return "window.orvelUI && window.orvelUI.showStopped(" +
         json::write_compact(json::Value(reason)) + ")";
}

std::string paused_script(bool paused) {
  // setPaused itself is tested as well, so a page that lacks it ignores the script instead of
  // throwing.
  return std::string("window.orvelUI && window.orvelUI.setPaused && window.orvelUI.setPaused(") +
         (paused ? "true" : "false") + ")";
}

std::string request_close_script() {
  return "window.orvelUI && window.orvelUI.requestClose && window.orvelUI.requestClose()";
}

std::string settings_replaced_script() {
  return "window.orvelUI && window.orvelUI.settingsReplaced && "
         "window.orvelUI.settingsReplaced()";
}

std::string window_state_script(bool maximized) {
  // The event goes to the window and needs no orvelUI, so there is no guard; the state is in
  // detail.maximized.
  return std::string(
             "window.dispatchEvent(new CustomEvent('orvel:window-state',{detail:{maximized:") +
         (maximized ? "true" : "false") + "}}))";
}

}  // namespace vz
