// The native-window system over the program's GTK windows: each call handed
// to the window's GUI thread, in physical pixels (GDK's logical pixels times
// the widget's whole-number scale factor).
#include "platform/linux/gui/native_window.h"

#include <gtk/gtk.h>

#include "log/log.h"
#include "platform/linux/gui/gui_thread.h"
#include "platform/linux/gui/host_window.h"
#include "platform/linux/x11_window_search.h"

namespace vz::platform::gtkhost {
namespace {

// A live window's host, or nullptr.
HostWindow* live_host(NativeHandle handle) {
  HostWindow* host = find_host(handle);
  return host != nullptr && !host->destroyed() ? host : nullptr;
}

Status no_window() { return Status::failure("no such window"); }

// A query answered on the GUI thread; nothing when it cannot be (logged).
// The queries handed here only call GDK, which does not throw.
template <typename R>
std::optional<R> ask_gui(const char* what, std::function<std::optional<R>()> query) {
  auto result = dispatch_and_wait<std::optional<R>>(std::move(query));
  if (!result) {
    log::warn("gtk.native", std::string(what) + ": the GUI thread did not answer in time");
    return std::nullopt;
  }
  return *result;
}

// An action done on the GUI thread and waited for; `action` says whether the
// window took it.
Status act_on_gui(const char* what, std::function<std::optional<bool>()> action) {
  const auto done = ask_gui<bool>(what, std::move(action));
  if (!done) return Status::failure(std::string(what) + ": the GUI thread did not answer");
  if (!*done) return Status::failure(std::string(what) + ": the window is gone or not yet mapped");
  return Status::success();
}

// An action handed to the GUI thread without waiting.
Status hand_to_gui(const char* what, std::function<void()> action) {
  if (!gtkhost::dispatch(std::move(action))) {
    return Status::failure(std::string(what) + ": there is no GUI thread to hand it to");
  }
  return Status::success();
}

class GtkNativeWindowSystem final : public NativeWindowSystem {
 public:
  std::optional<MonitorInfo> primary_monitor() override {
    return ask_gui<MonitorInfo>("reading the primary monitor",
                                [] { return primary_monitor_info(); });
  }

  std::optional<MonitorInfo> nearest_monitor(NativeHandle window) override {
    HostWindow* host = find_host(window);
    if (!host) return std::nullopt;
    return ask_gui<MonitorInfo>("reading the window's monitor", [host] {
      return host->destroyed() ? std::nullopt : host->monitor_info();
    });
  }

  std::optional<Rect> window_rect(NativeHandle window) override {
    HostWindow* host = find_host(window);
    if (!host) return std::nullopt;
    return ask_gui<Rect>("reading the window's rectangle",
                         [host] { return host->destroyed() ? std::nullopt : host->frame_rect(); });
  }

  std::optional<double> scale_factor(NativeHandle window) override {
    HostWindow* host = find_host(window);
    if (!host) return std::nullopt;
    return host->scale_factor();
  }

  Status move_resize(NativeHandle window, const Rect& rect) override {
    HostWindow* host = find_host(window);
    if (!host) return no_window();
    return act_on_gui("moving the window", [host, rect]() -> std::optional<bool> {
      return !host->destroyed() && host->place_frame(rect, true);
    });
  }

  Status resize(NativeHandle window, int width, int height, unsigned anchor_edges) override {
    HostWindow* host = find_host(window);
    if (!host) return no_window();
    return act_on_gui("resizing the window", [=]() -> std::optional<bool> {
      if (host->destroyed()) return false;
      const auto frame = host->frame_rect();
      if (!frame) return false;
      const Rect target = anchored_rect(*frame, width, height, anchor_edges);
      return host->place_frame(target, target.left != frame->left || target.top != frame->top);
    });
  }

  // The dark frame has nothing to do here: we draw no frame.
  Status set_dark_frame(NativeHandle window, bool) override {
    return live_host(window) ? Status::success() : no_window();
  }

  Status set_corner_preference(NativeHandle window, CornerPreference corners) override {
    HostWindow* host = live_host(window);
    if (!host) return no_window();
    return hand_to_gui("rounding the corners", [host, corners] {
      host->set_round_corners(corners == CornerPreference::Round);
    });
  }

  // WebKitGTK has GTK draw tooltips and the drop-down list of a <select>:
  // GTK's dark variant of its theme, for this program only.
  Status set_popups_dark(bool dark) override {
    return hand_to_gui("styling the pop-ups", [dark] {
      if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
      }
    });
  }

  Status set_border_color(NativeHandle window, const Rgb& colour) override {
    HostWindow* host = live_host(window);
    if (!host) return no_window();
    return hand_to_gui("colouring the border", [host, colour] { host->set_border_color(colour); });
  }

  std::optional<NativeHandle> find_window(std::string_view title) override {
    const NativeHandle found = x11::find_window_by_title(title);
    if (found == 0) return std::nullopt;
    return found;
  }

  // GTK is touched on its own thread only, so a handler given from another
  // thread is handed over there too.
  Status install_size_limits_handler(
      NativeHandle window, std::function<bool(NativeHandle, SizeLimits&)> handler) override {
    HostWindow* host = live_host(window);
    if (!host) return no_window();
    return hand_to_gui("installing the size-limits handler", [host, handler = std::move(handler)] {
      host->add_size_limits_handler(handler);
    });
  }
};

}  // namespace

NativeWindowSystem& native_system() {
  static auto* system = new GtkNativeWindowSystem();  // never freed
  return *system;
}

}  // namespace vz::platform::gtkhost
