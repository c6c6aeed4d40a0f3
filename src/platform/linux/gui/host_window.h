// Private to the GTK backend: the object that stands behind one toplevel
// window (shell window, native form and the native-window operations on it),
// and the list of the windows made.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "page/webview_host.h"
#include "platform/linux/gui/gui_thread.h"
#include "platform/native_window.h"
#include "platform/shell.h"

namespace vz::platform::gtkhost {

// One toplevel window with its web view. Created and never freed: callbacks
// from the toolkit and from worker threads may refer to it until the process
// ends. Members marked (GUI) are touched on the GUI thread only.
class HostWindow final : public ShellWindow, public NativeForm {
 public:
  HostWindow(const WindowOptions& options, CommandTarget& commands);

  // ShellWindow
  void run_script(const std::string& script) override;
  void show() override;
  void present() override;
  void set_title(const std::string& title) override;
  void minimize() override;
  void destroy() override;
  void resize(int width, int height, unsigned anchor_edges) override;
  int width() override;
  int height() override;
  double scale_factor() override { return scale_.load(); }
  NativeForm* native_form() override { return this; }
  bool wait_shown(std::chrono::milliseconds timeout) override;
  void on_closed(std::function<void()> handler) override;
  void on_restored(std::function<void()> handler) override;
  void on_close_requested(std::function<bool()> handler) override;
  void on_page_lost(std::function<void(const std::string& why)> handler) override;
  bool pointer_over() override;
  bool has_focus() override;

  // NativeForm
  NativeHandle handle() override { return xid_.load(); }
  WindowState window_state() override;
  void set_window_state(WindowState state) override;
  bool needs_dispatch() override { return !on_gui_thread(); }
  bool dispatch(std::function<void()> work) override;
  void add_resize_handler(std::function<void()> handler) override;

  // Native-window operations, GUI thread only, in physical pixels.
  std::optional<Rect> frame_rect();
  // Gives the frame the rectangle `frame`; its position only when `move`.
  bool place_frame(const Rect& frame, bool move);
  std::optional<MonitorInfo> monitor_info();
  void set_border_color(const Rgb& colour);
  void set_round_corners(bool round);
  void add_size_limits_handler(std::function<bool(NativeHandle, SizeLimits&)> handler);

  bool destroyed() const { return destroyed_.load(); }

 private:
  // Toolkit signal handlers (GUI).
  static gboolean on_draw_after(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  // Every X event the toolkit reads: notes the program's pop-ups (menus,
  // tooltips, lists) as they are shown and hidden.
  static GdkFilterReturn on_x_event(GdkXEvent* event, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  // The mouse's back and forward buttons (X buttons 8 and 9), which WebKitGTK
  // hands the page as the left button: given to the page as themselves.
  static gboolean on_side_button(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_host_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  // The web process ended: the handler is told, and the page loaded again.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);

  // The web view as the portable host drives it (GUI).
  class PageView;
  void apply_hints();
  void apply_size_limits();
  void apply_shape();
  void run_handlers(std::vector<std::function<void()>>& list, const char* what);
  int scale() const;
  // The smallest size the window may take, in logical pixels: the one asked
  // for, but never more than the work area of the window's monitor, so that
  // the pull into the work area always fits (GUI).
  int effective_min_width() const;
  int effective_min_height() const;

  // The page's host logic (navigation lock, message checks, answers), the
  // same as every shell's; it drives page_view_ (GUI).
  std::unique_ptr<WebViewHost> host_;
  std::unique_ptr<PageView> page_view_;

  GtkWidget* window_ = nullptr;                // (GUI)
  WebKitWebView* view_ = nullptr;              // (GUI)
  std::string page_uri_;                       // the page's address, once loaded (GUI)
  int min_width_ = 0, min_height_ = 0;         // logical pixels, as asked for (GUI)
  int work_width_ = 0, work_height_ = 0;       // logical pixels, 0 = unknown (GUI)
  int max_width_ = 0, max_height_ = 0;         // logical pixels, 0 = none (GUI)
  GdkMonitor* size_limits_monitor_ = nullptr;  // monitor the limits were computed for (GUI)
  bool round_corners_ = false;                 // (GUI)
  int shaped_width_ = 0, shaped_height_ = 0;   // (GUI)

  std::atomic<NativeHandle> xid_{0};
  // The program's pop-ups shown now (GUI), and how many, for any thread:
  // while one is, whether the pointer is over the program is looked at in
  // full instead of from the window's crossings.
  std::vector<unsigned long> popups_;
  std::atomic<int> popups_shown_{0};
  std::atomic<bool> destroyed_{false};
  std::atomic<int> state_{static_cast<int>(WindowState::Normal)};
  std::atomic<int> width_{0}, height_{0};     // physical pixels, from the last configure
  std::atomic<int> scale_{1};                 // the widget's scale factor, from the last configure
  std::atomic<std::uint32_t> border_rgb_{0};  // 0xRRGGBB
  std::atomic<bool> border_set_{false};

  std::mutex shown_mutex_;
  std::condition_variable shown_cv_;
  bool shown_ = false;

  std::mutex handlers_mutex_;
  std::vector<std::function<void()>> closed_handlers_, restored_handlers_, resize_handlers_;
  std::vector<std::function<bool(NativeHandle, SizeLimits&)>> size_limits_handlers_;
  std::function<bool()> close_request_handler_;
  std::function<void(const std::string&)> page_lost_handler_;
};

// Every window made in this process (never shrinks).
std::vector<HostWindow*> all_windows();
void register_window(HostWindow* host);
// Our window with that X11 id, or nullptr.
HostWindow* find_host(NativeHandle handle);

// A monitor as the native-window interface describes it, in physical
// pixels; the primary monitor (else the first), nullopt without a display
// (GUI thread).
MonitorInfo describe_monitor(GdkMonitor* monitor);
std::optional<MonitorInfo> primary_monitor_info();

}  // namespace vz::platform::gtkhost
