// The web view's side of a window shell, the same for every browser control:
// the view shows our page only (the first navigation, our own, fixes its
// address and every other one is refused), only that page with the window's
// token reaches the bridge, answers go back as scripts on the GUI thread,
// the start-up sequence runs in one order, and a control that cannot be had
// ends the program with a message that says what is missing.
//
// A backend adapts its control to WebView (a thin layer of calls) and feeds
// the control's events to WebViewHost.
//
// Thread safety: WebViewHost and WebView are used on the GUI thread only;
// answers to the page's calls are computed on worker threads and handed to
// the GUI thread through WebViewHost::Setup::dispatch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "page/command_target.h"

namespace vz {

// Whether `uri` is the page at `page_uri` (what follows '#' aside).
bool is_own_page(std::string_view uri, std::string_view page_uri);

// Where the browser control's runtime is to be had.
inline constexpr const char* kWebViewRuntimePage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// A rectangle of the window's client area, in the control's pixels.
struct ViewBounds {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The browser control, as the host drives it.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(const std::string& uri) = 0;
  virtual void run_script(const std::string& script) = 0;
  // A script run at the start of every document, before the page's own.
  virtual void add_startup_script(const std::string& script) = 0;
  virtual void set_bounds(const ViewBounds& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // Switches the control's native title-bar dragging on and returns whether
  // it reads back on; throws std::runtime_error where the control does not
  // know the setting.
  virtual bool enable_native_drag() = 0;
};

// Why the page cannot be shown.
struct WebViewFailure {
  enum class Kind {
    LoaderMissing,      // the control's loader is not beside the program
    RuntimeMissing,     // the control's runtime is not installed
    EnvironmentFailed,  // the runtime is there but would not start
    ControllerFailed,   // the control could not be made in the window
  };
  Kind kind = Kind::RuntimeMissing;
  std::string detail;  // the system's reason, for the log and the message

  // Whether the message offers to open kWebViewRuntimePage.
  bool offers_runtime_page() const { return kind != Kind::LoaderMissing; }
  // What the user is told: what is missing and where to get it (ending with
  // a question when offers_runtime_page()).
  std::string user_text() const;
  // One line for the log.
  std::string log_text() const;
};

class WebViewHost {
 public:
  struct Setup {
    std::string page_uri;       // the page the view shows
    std::string post_function;  // the page's channel to the host (see page_bridge_script)
    // Hands work to the GUI thread, from any thread; false when the window
    // is gone. It is kept by answers on their way, so it must not refer to
    // anything that may end before the window does.
    std::function<bool(std::function<void()>)> dispatch;
    // Starts moving the window with the pointer (pressed at x, y on screen).
    std::function<void(double x, double y)> begin_drag;
    // The page cannot be shown: tell the user and end the program.
    std::function<void(const WebViewFailure&)> fail;
    page::BrowserReadyHook ready_hook;
  };

  WebViewHost(page::CommandTarget& commands, Setup setup);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // The control's events.
  // The control exists in a window whose client area is `client`: the view
  // takes its place, gets the bridge, the program's ready hook runs, and the
  // page is loaded. `view` must outlive this host.
  void controller_ready(WebView& view, const ViewBounds& client, bool minimized);
  // The control could not be had (reported once; later failures are logged).
  void failed(WebViewFailure failure);
  // A navigation is about to start; returns whether it may go on.
  bool navigation_starting(std::string_view uri);
  // The page posted `json` from the document at `source`.
  void message_received(std::string_view source, std::string_view json);

  // The window's events.
  void client_resized(const ViewBounds& client, bool minimized);
  // Runs a script in the page; dropped (and logged) before the page exists.
  void run_script(const std::string& script);

  bool ready() const { return view_ != nullptr; }
  const std::string& token() const { return token_; }

 private:
  void report_ready(bool success);

  page::CommandTarget& commands_;
  Setup setup_;
  std::string token_;
  WebView* view_ = nullptr;
  // The address our own first navigation reached; empty until then.
  std::string locked_uri_;
  bool navigating_ = false;
  bool ready_reported_ = false;
  bool failed_ = false;
  // Answers on their way hold a weak reference: once the host is gone they
  // are dropped on the GUI thread.
  std::shared_ptr<WebView*> live_view_;
};

}  // namespace vz
