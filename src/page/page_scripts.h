// Every script the host runs in the page, in one place: the bridge injected
// before the page's own scripts, the answer to one call, and the events the
// host sends as the clicker and the window change. Each text here is part of
// the page's contract (ui/ and the page tests rely on it byte for byte).
//
// Thread safety: all functions may be called from any thread. None throws
// but for a failed allocation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vz {

// The script injected at document start in the main frame: it gives the page
// window.orvelHost (one function per name in `command_names`) and
// window.orvelDrag, and carries `token` in every message. `post_function` is
// a JavaScript expression giving a function that carries one message object
// to the host, or null where the channel is missing (see the two below).
std::string page_bridge_script(const std::vector<std::string>& command_names,
                               const std::string& token, std::string_view post_function);

// The page's channel to the host in WebKitGTK (one script message handler,
// named kWebKitMessageHandler) and in WebView2 (the control's web messages).
inline constexpr const char* kWebKitMessageHandler = "orvelHost";
inline constexpr const char* kWebKitPostFunction =
    "(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvelHost)"
    " ? (message) => window.webkit.messageHandlers.orvelHost.postMessage(JSON.stringify(message))"
    " : null";
inline constexpr const char* kWebView2PostFunction =
    "(window.chrome && window.chrome.webview)"
    " ? (message) => window.chrome.webview.postMessage(message)"
    " : null";

// Settles the page's Promise for call `id`: resolved with `value` when `ok`,
// otherwise rejected with an Error whose message is `value` as text.
std::string settle_script(long long id, bool ok, const json::Value& value);

// The output was switched on (`on`) or off.
std::string activated_script(bool on);
// An output could not be sent, and the clicker switched itself off.
std::string output_error_script();
// Output stopped for the reason `what` (the page's error line shows it).
std::string output_stopped_script(const std::string& what);
// The output switched itself off, and why ("Stopped after 500 clicks"),
// as a JavaScript string.
std::string stopped_script(const std::string& reason);
// Output is held back (`paused`) because it would land on the program's own
// window, or goes out again.
std::string paused_script(bool paused);
// The user asked the window system to close the window: the page closes the
// way its own close button does (asking first about unsaved changes).
std::string request_close_script();
// The settings were replaced from outside the page (a profile chosen from
// the command line or the status icon's menu): the page reads them again.
std::string settings_replaced_script();
// The window's maximized state changed (the "orvel:window-state" event).
std::string window_state_script(bool maximized);

}  // namespace vz
