/*
 * Drives one browser control from its creation to the answers it shows. controller_ready installs
 * the bridge script, runs the program's hook and starts the navigation; navigation_starting then
 * locks the address that message_received compares each source with. Accepted calls go to
 * answer_page_call, whose worker hands the script to Setup::dispatch, and the view is looked up
 * again only when that work runs. A failure is passed on once, through failed.
 */
#include "page/webview_host.h"

#include <stdexcept>
#include <utility>

#include "log/log.h"
#include "page/page_bridge.h"

namespace vz {
namespace {

constexpr std::string_view kWhere = "webview";

// For example, "page.html#top" gives "page.html". The result views the caller's text and must not
// outlive it.
std::string_view without_fragment(std::string_view uri) {
  auto hash = uri.find('#');
  return hash == std::string_view::npos ? uri : uri.substr(0, hash);
}

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

bool is_own_page(std::string_view uri, std::string_view page_uri) {
  // An empty page address matches nothing, so no message is accepted before the first navigation
  // has locked one.
  return !page_uri.empty() && without_fragment(uri) == without_fragment(page_uri);
}

std::string WebViewFailure::user_text() const {
  const std::string page = kWebViewRuntimePage;
  switch (kind) {
    case Kind::LoaderMissing:
      return with_detail(
                 "VazizIvivize cannot show its window: WebView2Loader.dll is missing from the "
                 "program's folder",
                 detail) +
             ".\n\nInstall VazizIvivize again to restore it.";
    case Kind::RuntimeMissing:
      // The detail is left out here; log_text still carries it.
      return "VazizIvivize cannot show its window: the Microsoft Edge WebView2 Runtime is not "
             "installed.\n\nIt is free from Microsoft: " +
             page + "\n\nOpen the download page now?";
    case Kind::EnvironmentFailed:
      return with_detail(
                 "VazizIvivize cannot show its window: the Microsoft Edge WebView2 Runtime "
                 "would not start",
                 detail) +
             ".\n\nInstalling the runtime again may help: " + page +
             "\n\nOpen the download page now?";
    case Kind::ControllerFailed:
      return with_detail(
                 "VazizIvivize cannot show its window: the Microsoft Edge WebView2 Runtime "
                 "could not create the page's view",
                 detail) +
             ".\n\nInstalling the runtime again may help: " + page +
             "\n\nOpen the download page now?";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string WebViewFailure::log_text() const {
  switch (kind) {
    case Kind::LoaderMissing:
      return with_detail("the page cannot be shown: WebView2Loader.dll is missing", detail);
    case Kind::RuntimeMissing:
      return with_detail("the page cannot be shown: the WebView2 Runtime is not installed", detail);
    case Kind::EnvironmentFailed:
      return with_detail("the page cannot be shown: the WebView2 environment failed", detail);
    case Kind::ControllerFailed:
      return with_detail("the page cannot be shown: the WebView2 controller failed", detail);
  }
  return {};
}

WebViewHost::WebViewHost(page::CommandTarget& commands, Setup setup)
    : commands_(commands),
      setup_(std::move(setup)),
      token_(new_bridge_token()),
      live_view_(std::make_shared<WebView*>(nullptr)) {}

// Clearing the cell, and not just releasing it, also covers an answer that has locked it at this
// moment: it then reads null instead of a dead view.
WebViewHost::~WebViewHost() { *live_view_ = nullptr; }

void WebViewHost::controller_ready(WebView& view, const ViewBounds& client, bool minimized) {
  if (failed_ || view_ != nullptr) {
    log::warn(kWhere, failed_
                          ? "a browser control was reported ready after the failure; it is not used"
                          : "a second browser control was reported ready; it is not used");
    return;
  }
  view_ = &view;
  *live_view_ = &view;
  view.set_bounds(client);
  view.set_visible(!minimized);
  // The bridge must be registered before navigate, or the first document could start without it.
  view.add_startup_script(
      page_bridge_script(commands_.command_names(), token_, setup_.post_function));
  // The shell's own handling is done: the program's step follows, then the page.
  report_ready(true);
  // Set before navigate, because the view may report the navigation from inside that call, and
  // navigation_starting locks an address only once this is true.
  navigating_ = true;
  view.navigate(setup_.page_uri);
}

void WebViewHost::failed(WebViewFailure failure) {
  if (failed_) {
    log::warn(kWhere, "after the first failure: " + failure.log_text());
    return;
  }
  // Set before the callbacks run, so a failure reported from within them is only logged.
  failed_ = true;
  log::error(kWhere, failure.log_text());
  // Does nothing if the control was already reported ready; the fail callback below runs in either
  // case.
  report_ready(false);
  if (setup_.fail) setup_.fail(failure);
}

bool WebViewHost::navigation_starting(std::string_view uri) {
  std::string_view address = without_fragment(uri);
  // Our own navigation is the first one the view reports; the address it
  // reaches (as the control spells it) is the only one allowed from then on.
  if (locked_uri_.empty() && navigating_) locked_uri_ = std::string(address);
  if (!locked_uri_.empty() && address == locked_uri_) return true;
  log::warn(kWhere, "refused a navigation away from the page: " + std::string(address));
  return false;
}

void WebViewHost::message_received(std::string_view source, std::string_view json) {
  // Only our page's main frame speaks to the bridge, and only with the token
  // that our injected script alone knows.
  if (!is_own_page(source, locked_uri_)) {
    log::warn(kWhere,
              "ignored a message from another document: " + std::string(without_fragment(source)));
    return;
  }
  auto message = decode_page_message(json, token_);
  if (!message) {
    log::warn(kWhere, "ignored a message without the bridge's token or not in its form");
    return;
  }
  if (message->kind == PageMessage::Kind::Drag) {
    if (setup_.begin_drag) setup_.begin_drag(message->x, message->y);
    return;
  }
  // The answer goes back through the GUI thread, which settles the Promise.
  std::weak_ptr<WebView*> live = live_view_;
  // The worker gets copies of the dispatcher and the weak pointer, never `this`, because the host
  // may end while the command is still running.
  auto dispatch = setup_.dispatch;
  answer_page_call(commands_, std::move(*message), [live, dispatch](std::string script) {
    if (!dispatch) return;
    bool posted = dispatch([live, script = std::move(script)] {
      // Checked when the work runs on the GUI thread, where the host is also destroyed, so the
      // view cannot vanish between the test and the call.
      if (auto view = live.lock(); view && *view) (*view)->run_script(script);
    });
    if (!posted) log::info(kWhere, "an answer to the page was dropped: the window is gone");
  });
}

void WebViewHost::client_resized(const ViewBounds& client, bool minimized) {
  // A size that arrives before the control exists is dropped; controller_ready is given the client
  // area itself.
  if (view_ == nullptr) return;
  // A minimized window hides the view (it stops drawing); its bounds stay
  // those of the last restored size.
  view_->set_visible(!minimized);
  if (!minimized) view_->set_bounds(client);
}

void WebViewHost::run_script(const std::string& script) {
  if (view_ == nullptr) {
    log::info(kWhere, "a script for the page was dropped: the page does not exist yet");
    return;
  }
  // The view exists before its page has loaded, so a script may arrive early; the guards in the
  // page scripts allow for that.
  view_->run_script(script);
}

void WebViewHost::report_ready(bool success) {
  // The hook runs at most once, with the first outcome reported.
  if (ready_reported_) return;
  ready_reported_ = true;
  if (!setup_.ready_hook) return;
  WebView* view = success ? view_ : nullptr;
  // The function holds the plain view pointer, so the hook must not keep it beyond the view's
  // life. After a failure it throws, and so may the control; an exception that leaves the hook in
  // controller_ready stops it before the page is loaded.
  setup_.ready_hook(success, [view]() -> bool {
    if (view == nullptr) throw std::runtime_error("there is no browser control");
    return view->enable_native_drag();
  });
}

}  // namespace vz
