// A host window on GTK 3 + WebKitGTK 4.1: one frameless window showing our
// page, the bridge from the page's script to the program's commands, the
// shell window's operations and the toolkit's signals.
#include "platform/linux/gui/host_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "json/json.h"
#include "log/log.h"
#include "page/page_bridge.h"
#include "page/page_scripts.h"
#include "page/webview_host.h"
#include "platform/linux/x11_attention.h"
#include "thread/detached.h"

// X11 last: its macros (Bool, Status, ...) must not reach our headers.
#include <gdk/gdkx.h>

namespace vz::platform::gtkhost {
namespace {

std::mutex windows_mutex;
std::vector<HostWindow*>& windows_list() {
  static auto* list = new std::vector<HostWindow*>();  // never freed
  return *list;
}

int screen_scale() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// WebKit set up for one small local page: software rendering, without
// accelerated compositing. The page paints sooner after start-up and the
// processes hold about a third less memory (bench/startup); the page has
// nothing a GPU would speed up. The other features WebKit can switch off
// (caches, media, WebGL, ...) made no measurable difference, and keep their
// defaults.
void apply_webkit_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

std::vector<HostWindow*> all_windows() {
  std::lock_guard lock(windows_mutex);
  return windows_list();
}

void register_window(HostWindow* host) {
  std::lock_guard lock(windows_mutex);
  windows_list().push_back(host);
}

HostWindow* find_host(NativeHandle handle) {
  if (handle == 0) return nullptr;
  std::lock_guard lock(windows_mutex);
  for (auto* host : windows_list())
    if (host->handle() == handle) return host;
  return nullptr;
}

// ---------------------------------------------------------------------------
// HostWindow: creation and the bridge.

// The web view, as WebViewHost drives it.
class HostWindow::PageView final : public WebView {
 public:
  explicit PageView(HostWindow& host) : host_(host) {}

  void navigate(const std::string& uri) override {
    host_.page_uri_ = uri;
    webkit_web_view_load_uri(host_.view_, uri.c_str());
  }
  void run_script(const std::string& script) override {
    if (host_.destroyed_) {
      log::info("gtk.shell", "a script for the page was dropped: the window is closed");
      return;
    }
    webkit_web_view_evaluate_javascript(host_.view_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void add_startup_script(const std::string& script) override {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(host_.view_),
                                           user_script);
    webkit_user_script_unref(user_script);
  }
  // The window's container lays the view out, and GTK stops drawing a
  // minimized window by itself.
  void set_bounds(const ViewBounds&) override {}
  void set_visible(bool) override {}
  bool enable_native_drag() override {
    throw std::runtime_error("WebKitGTK has no native title-bar dragging");
  }

 private:
  HostWindow& host_;
};

HostWindow::HostWindow(const WindowOptions& options, CommandTarget& commands) {
  // The options are logical pixels, GTK's own unit: the window has the same
  // size for the user at every scale. Its size is reported in physical pixels.
  const int scale = screen_scale();
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(options.page_path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "bad page path";
    if (error) g_error_free(error);
    throw std::runtime_error(message);
  }
  WebViewHost::Setup setup;
  setup.page_uri = uri;
  g_free(uri);
  setup.post_function = kWebKitPostFunction;
  setup.dispatch = [](std::function<void()> work) { return gtkhost::dispatch(std::move(work)); };
  setup.begin_drag = [this](double x, double y) {
    if (destroyed_ || !gtk_widget_get_visible(window_)) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(std::lround(x)),
                               static_cast<int>(std::lround(y)), GDK_CURRENT_TIME);
  };
  // WebKitGTK is made with the window and cannot fail to be had: `fail` is
  // never needed, and there is no ready notification to report.
  host_ = std::make_unique<WebViewHost>(commands, std::move(setup));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), !options.frameless);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  if (options.width > 0 && options.height > 0)
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  min_width_ = options.min_width;
  min_height_ = options.min_height;
  apply_hints();
  width_ = options.width * scale;
  height_ = options.height * scale;
  scale_ = scale;

  // The one-pixel accent border is painted by us in the window's own margin.
  gtk_container_set_border_width(GTK_CONTAINER(window_), 1);
  GdkRGBA background{};
  if (!gdk_rgba_parse(&background, options.background.c_str()))
    gdk_rgba_parse(&background, "#ffffff");
  GtkCssProvider* css = gtk_css_provider_new();
  std::string css_text = "window { background-color: " + options.background + "; }";
  gtk_css_provider_load_from_data(css, css_text.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string message_signal =
      std::string("script-message-received::") + kWebKitMessageHandler;
  g_signal_connect(content, message_signal.c_str(), G_CALLBACK(on_host_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kWebKitMessageHandler);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  webkit_web_view_set_background_color(view_, &background);
  apply_webkit_settings(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_side_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_side_button), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect_after(window_, "draw", G_CALLBACK(on_draw_after), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  gdk_window_add_filter(nullptr, &HostWindow::on_x_event, this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  // Realised now so that the native handle exists before the window is shown.
  gtk_widget_realize(window_);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_))
    xid_ = static_cast<NativeHandle>(gdk_x11_window_get_xid(gdk_window));

  // The view gets the bridge and loads the page.
  page_view_ = std::make_unique<PageView>(*this);
  host_->controller_ready(*page_view_, ViewBounds{}, false);
  if (!options.hidden) gtk_widget_show(window_);
}

gboolean HostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (self->host_->navigation_starting(uri ? uri : ""))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* HostWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean HostWindow::on_side_button(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  if (event->button != 8 && event->button != 9) return FALSE;  // the view's own
  auto* self = static_cast<HostWindow*>(self_ptr);
  // The view never sees these (it would click where the pointer is); a
  // double or triple press adds nothing to the presses already given.
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
    const SideButton button = event->button == 8 ? SideButton::Back : SideButton::Forward;
    if (!self->destroyed_ && self->host_)
      self->host_->run_script(
          side_button_script(button, event->type == GDK_BUTTON_PRESS, event->x, event->y));
  }
  return TRUE;
}

void HostWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  if (self->destroyed_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "the system ended the page's process (it was short of memory)"
                              : "the page's process ended unexpectedly (it crashed or was killed)";
  log::error("gtk.shell", why + ": output is switched off and the page is loaded again");
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(self->handlers_mutex_);
    handler = self->page_lost_handler_;
  }
  if (handler) {
    try {
      handler(why);
    } catch (...) {
      log::swallowed("gtk.shell", "telling the program that the page was lost");
    }
  }
  // Loaded again once the toolkit is done with the signal (the page's own
  // address: the process may have ended before the first load committed,
  // with nothing to reload).
  (void)view;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* host = static_cast<HostWindow*>(data);
        if (!host->destroyed_ && !host->page_uri_.empty())
          webkit_web_view_load_uri(host->view_, host->page_uri_.c_str());
        return G_SOURCE_REMOVE;
      },
      self);
}

void HostWindow::on_host_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  if (self->destroyed_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) {
    log::warn("gtk.shell", "ignored a message from the page that is not text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string raw = text ? text : "";
  g_free(text);
  // WebKitGTK does not tell which frame posted: the view's own document
  // stands for it (the bridge is injected in the main frame only).
  const char* source = webkit_web_view_get_uri(self->view_);
  self->host_->message_received(source ? source : "", raw);
}

// ---------------------------------------------------------------------------
// HostWindow: the shell window's operations.

void HostWindow::run_script(const std::string& script) {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  if (!gtkhost::dispatch([this, script] { host_->run_script(script); }))
    throw std::runtime_error("the script cannot be handed to the GUI thread");
}

void HostWindow::show() {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  gtkhost::dispatch([this] {
    if (!destroyed_) gtk_widget_show(window_);
  });
}

void HostWindow::present() {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  gtkhost::dispatch([this] {
    if (destroyed_) return;
    // With the server's time, so that the window manager's focus-stealing
    // rule lets the window come forward at the user's request.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    const guint32 time = gdk_window && GDK_IS_X11_WINDOW(gdk_window)
                             ? gdk_x11_get_server_time(gdk_window)
                             : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
  });
}

void HostWindow::set_title(const std::string& title) {
  if (destroyed_) return;  // a closed window has no title to change
  gtkhost::dispatch([this, title] {
    if (!destroyed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  });
}

void HostWindow::minimize() {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  gtkhost::dispatch([this] {
    if (!destroyed_) gtk_window_iconify(GTK_WINDOW(window_));
  });
}

void HostWindow::destroy() {
  gtkhost::dispatch([this] {
    if (!destroyed_) gtk_widget_destroy(window_);
  });
}

void HostWindow::resize(int width, int height, unsigned anchor_edges) {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  gtkhost::dispatch([this, width, height, anchor_edges] {
    if (destroyed_) return;
    const int s = scale();
    auto frame = frame_rect();
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    const int new_w = std::max(width, effective_min_width() * s);
    const int new_h = std::max(height, effective_min_height() * s);
    if (!frame || !gdk_window) {
      gtk_window_resize(GTK_WINDOW(window_), std::max(1, new_w / s), std::max(1, new_h / s));
      return;
    }
    // The frame may be larger than the client (a border kept by the window
    // manager); the requested size is the client's, like width()/height().
    int client_x = 0, client_y = 0, client_w = 0, client_h = 0;
    gdk_window_get_geometry(gdk_window, &client_x, &client_y, &client_w, &client_h);
    const int extra_w = frame->width() - client_w * s;
    const int extra_h = frame->height() - client_h * s;
    const Rect target = anchored_rect(*frame, new_w + extra_w, new_h + extra_h, anchor_edges);
    place_frame(target, target.left != frame->left || target.top != frame->top);
  });
}

int HostWindow::width() {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  return width_;
}

int HostWindow::height() {
  if (destroyed_) throw std::runtime_error("the window has been closed");
  return height_;
}

bool HostWindow::wait_shown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shown_mutex_);
  return shown_cv_.wait_for(lock, timeout, [&] { return shown_; });
}

void HostWindow::on_closed(std::function<void()> handler) {
  std::lock_guard lock(handlers_mutex_);
  closed_handlers_.push_back(std::move(handler));
}

void HostWindow::on_restored(std::function<void()> handler) {
  std::lock_guard lock(handlers_mutex_);
  restored_handlers_.push_back(std::move(handler));
}

void HostWindow::on_close_requested(std::function<bool()> handler) {
  std::lock_guard lock(handlers_mutex_);
  close_request_handler_ = std::move(handler);
}

void HostWindow::on_page_lost(std::function<void(const std::string& why)> handler) {
  std::lock_guard lock(handlers_mutex_);
  page_lost_handler_ = std::move(handler);
}

bool HostWindow::pointer_over() {
  const NativeHandle window = xid_.load();
  return window != 0 && !destroyed_ &&
         x11::pointer_over_client_of(window, popups_shown_.load() > 0);
}

GdkFilterReturn HostWindow::on_x_event(GdkXEvent* raw, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  const auto* event = static_cast<const XEvent*>(raw);
  std::vector<unsigned long>& popups = self->popups_;
  const auto forget = [&](unsigned long window) {
    popups.erase(std::remove(popups.begin(), popups.end(), window), popups.end());
  };
  if (event->type == MapNotify && event->xmap.override_redirect &&
      std::find(popups.begin(), popups.end(), event->xmap.window) == popups.end()) {
    popups.push_back(event->xmap.window);
  } else if (event->type == UnmapNotify) {
    forget(event->xunmap.window);
  } else if (event->type == DestroyNotify) {
    forget(event->xdestroywindow.window);
  } else {
    return GDK_FILTER_CONTINUE;
  }
  self->popups_shown_ = static_cast<int>(popups.size());
  return GDK_FILTER_CONTINUE;
}

bool HostWindow::has_focus() {
  const NativeHandle window = xid_.load();
  return window != 0 && !destroyed_ && x11::focus_in_client_of(window);
}

void HostWindow::run_handlers(std::vector<std::function<void()>>& list, const char* what) {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(handlers_mutex_);
    copy = list;
  }
  for (auto& handler : copy) {
    try {
      handler();
    } catch (...) {
      // A failing handler does not keep the others from running.
      log::swallowed("gtk.shell", what);
    }
  }
}

int HostWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

// ---------------------------------------------------------------------------
// Toolkit signals.

gboolean HostWindow::on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  {
    std::lock_guard lock(self->shown_mutex_);
    self->shown_ = true;
  }
  self->shown_cv_.notify_all();
  self->apply_size_limits();
  // From now on the pointer over the window is known from its crossings;
  // the first look costs round trips, so it is not made here.
  const NativeHandle window = self->xid_.load();
  try {
    start_detached([window] { x11::follow_pointer(window); });
  } catch (const std::system_error&) {
    log::swallowed("gtk.shell", "following the pointer over the window (each output asks)");
  }
  return FALSE;
}

// The window manager's close (its button, Alt+F4, the window menu, a pager):
// the program's handler may keep the window open and close it later itself.
// A close because the session ends comes as a signal instead (SIGTERM,
// SIGHUP), which destroys the window without asking.
gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  std::function<bool()> handler;
  {
    std::lock_guard lock(self->handlers_mutex_);
    handler = self->close_request_handler_;
  }
  if (!handler) return FALSE;
  try {
    return handler() ? TRUE : FALSE;
  } catch (...) {
    log::swallowed("gtk.shell", "asking before a close (the window closes)");
    return FALSE;
  }
}

void HostWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  if (self->destroyed_.exchange(true)) return;
  {
    std::lock_guard lock(self->shown_mutex_);
    self->shown_ = false;
  }
  self->run_handlers(self->closed_handlers_, "a closed handler");
  bool any_left = false;
  for (auto* host : all_windows()) any_left = any_left || !host->destroyed();
  if (!any_left && gtk_main_level() > 0) gtk_main_quit();
}

gboolean HostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  const int s = self->scale();
  self->scale_ = s;
  const int w = event->width * s, h = event->height * s;
  const bool width_changed = self->width_.exchange(w) != w;
  const bool height_changed = self->height_.exchange(h) != h;
  const bool size_changed = width_changed || height_changed;
  self->apply_size_limits();
  if (size_changed) {
    self->apply_shape();
    self->run_handlers(self->resize_handlers_, "a resize handler");
  }
  return FALSE;
}

gboolean HostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  const GdkWindowState now = event->new_window_state;
  WindowState state = WindowState::Normal;
  if (now & GDK_WINDOW_STATE_ICONIFIED)
    state = WindowState::Minimized;
  else if (now & GDK_WINDOW_STATE_MAXIMIZED)
    state = WindowState::Maximized;
  self->state_ = static_cast<int>(state);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(now & GDK_WINDOW_STATE_ICONIFIED))
    self->run_handlers(self->restored_handlers_, "a restored handler");
  if (event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) {
    self->apply_shape();
    self->run_handlers(self->resize_handlers_, "a resize handler");
  }
  return FALSE;
}

}  // namespace vz::platform::gtkhost
