// The frame of a GTK host window: its state, geometry in physical pixels
// (GDK's logical pixels times the widget's whole-number scale factor), its
// monitor and work area, the accent border we draw ourselves, round corners
// and the maximize limits.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "log/log.h"
#include "platform/linux/gui/host_window.h"

namespace vz::platform::gtkhost {

// ---------------------------------------------------------------------------
// Monitors (GUI thread).

MonitorInfo describe_monitor(GdkMonitor* monitor) {
  // Kept at 1 or more, so that the multiplications below cannot collapse a rectangle to nothing.
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK gives an origin and a size, Rect holds four edges, so the far edges are summed before
  // scaling. At scale 2 a 1920 by 1080 monitor at x = 1920, y = 0 becomes left 3840, top 0, right
  // 7680, bottom 2160.
  auto physical = [s](const GdkRectangle& r) {
    return Rect{r.x * s, r.y * s, (r.x + r.width) * s, (r.y + r.height) * s};
  };
  return MonitorInfo{physical(geometry), physical(work), static_cast<double>(s)};
}

std::optional<MonitorInfo> primary_monitor_info() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may have no monitor marked as primary, and GDK then returns null.
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

// ---------------------------------------------------------------------------
// NativeForm.

WindowState HostWindow::window_state() {
  // Reads atomics alone, so it needs no hop to the GUI thread.
  if (destroyed_) throw std::runtime_error("the window has been closed");
  return static_cast<WindowState>(state_.load());
}

// Runs the change at once on the GUI thread and queues it from elsewhere without waiting. A normal
// return therefore means the request was made, not that window_state() already reports the new
// state.
void HostWindow::set_window_state(WindowState state) {
  auto apply = [this, state] {
    // Checked again here because the window may be destroyed between queueing and running, and
    // window_ must not be used after that.
    if (destroyed_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    const auto current = static_cast<WindowState>(state_.load());
    switch (state) {
      case WindowState::Normal:
        // Unmaximizing does not bring a minimized window back, so it is deiconified first; the
        // same holds for maximizing below.
        if (current == WindowState::Minimized) gtk_window_deiconify(window);
        gtk_window_unmaximize(window);
        break;
      case WindowState::Maximized:
        if (current == WindowState::Minimized) gtk_window_deiconify(window);
        gtk_window_maximize(window);
        break;
      case WindowState::Minimized:
        gtk_window_iconify(window);
        break;
    }
  };
  if (destroyed_) throw std::runtime_error("the window has been closed");
  if (on_gui_thread()) {
    apply();
  } else if (!gtkhost::dispatch(apply)) {
    throw std::runtime_error("the window state cannot be handed to the GUI thread");
  }
}

bool HostWindow::dispatch(std::function<void()> work) {
  if (destroyed_ || !work) return false;
  return gtkhost::dispatch(std::move(work));
}

void HostWindow::add_resize_handler(std::function<void()> handler) {
  // Throws before taking the lock. The mutex guards the list because handlers may be added from
  // any thread.
  if (destroyed_) throw std::runtime_error("the window has been closed");
  std::lock_guard lock(handlers_mutex_);
  resize_handlers_.push_back(std::move(handler));
}

// ---------------------------------------------------------------------------
// Geometry (GUI thread).

std::optional<Rect> HostWindow::frame_rect() {
  // There is no GDK window until the widget is realized, so callers must expect nullopt early in
  // the window's life.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return std::nullopt;
  const int s = scale();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  return Rect{frame.x * s, frame.y * s, (frame.x + frame.width) * s, (frame.y + frame.height) * s};
}

bool HostWindow::place_frame(const Rect& target, bool move) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  auto frame = frame_rect();
  if (!gdk_window || !frame) return false;
  const int s = scale();
  int client_x = 0, client_y = 0, client_w = 0, client_h = 0;
  gdk_window_get_geometry(gdk_window, &client_x, &client_y, &client_w, &client_h);
  // The rectangle is the frame's; the window manager's border, if it keeps
  // one, is not ours to size.
  const int extra_w = std::max(0, frame->width() / s - client_w);
  const int extra_h = std::max(0, frame->height() / s - client_h);
  // GTK sizes the client area, so the border is taken off the target. At scale 2, a frame 1620
  // wide around a client of 800 logical pixels gives extra_w = 810 - 800 = 10, and a target 1220
  // wide asks for 610 - 10 = 600. The floor of 1 is there because GTK requires a positive size.
  const int new_w = std::max(1, target.width() / s - extra_w);
  const int new_h = std::max(1, target.height() / s - extra_h);
  // GTK sends the move and the resize together at its next layout.
  GtkWindow* window = GTK_WINDOW(window_);
  // The position needs no border correction: with GTK's default gravity it is the frame's top left
  // corner that is placed.
  if (move) gtk_window_move(window, target.left / s, target.top / s);
  gtk_window_resize(window, new_w, new_h);
  // True says the request was made; the window manager decides what the window gets.
  return true;
}

std::optional<MonitorInfo> HostWindow::monitor_info() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDisplay* display = gdk_display_get_default();
  if (!gdk_window || !display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (!monitor) return primary_monitor_info();
  return describe_monitor(monitor);
}

// ---------------------------------------------------------------------------
// Accent border, corners, maximize limits (GUI thread).

gboolean HostWindow::on_draw_after(GtkWidget* widget, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<HostWindow*>(self_ptr);
  if (!self->border_set_) return FALSE;
  const std::uint32_t rgb = self->border_rgb_;
  // Unpacks 0xRRGGBB into cairo's range of 0 to 1: 0x336699 gives 51, 102 and 153, so 0.2, 0.4 and
  // 0.6.
  const double red = ((rgb >> 16) & 0xff) / 255.0;
  const double green = ((rgb >> 8) & 0xff) / 255.0;
  const double blue = (rgb & 0xff) / 255.0;
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_set_line_width(cr, 1.0);
  // A stroke straddles its path, so the path runs half a pixel inside the edge to fill whole
  // pixels. With w = 800 the right side lies at 799.5 and covers 799 to 800.
  cairo_rectangle(cr, 0.5, 0.5, w - 1.0, h - 1.0);
  cairo_stroke(cr);
  cairo_restore(cr);
  // FALSE lets the remaining draw handlers run.
  return FALSE;
}

void HostWindow::set_border_color(const Rgb& colour) {
  auto channel = [](int c) { return static_cast<std::uint32_t>(std::clamp(c, 0, 255)); };
  // Each channel is clamped first, since a value such as 300 would otherwise spill into its
  // neighbour's bits. The colour is stored before border_set_, so a draw that sees the flag also
  // finds a colour.
  border_rgb_ = channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
  border_set_ = true;
  if (destroyed_) return;
  const int w = gtk_widget_get_allocated_width(window_);
  const int h = gtk_widget_get_allocated_height(window_);
  // Only the four edges change.
  gtk_widget_queue_draw_area(window_, 0, 0, w, 1);
  // These strips match the one-pixel lines on_draw_after strokes; queueing no more than them
  // spares a repaint of the whole page.
  gtk_widget_queue_draw_area(window_, 0, h - 1, w, 1);
  gtk_widget_queue_draw_area(window_, 0, 0, 1, h);
  gtk_widget_queue_draw_area(window_, w - 1, 0, 1, h);
}

void HostWindow::set_round_corners(bool round) {
  if (destroyed_) return;
  GdkScreen* screen = gtk_widget_get_screen(window_);
  // Round corners only look right where a compositor blends an alpha
  // channel; elsewhere the window stays square.
  const bool possible =
      screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
  round_corners_ = round && possible;
  shaped_width_ = shaped_height_ = 0;
  apply_shape();
}

void HostWindow::apply_shape() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return;
  // A maximized window is treated as square while round_corners_ stays set, so a later call can
  // round it again once it is restored.
  const bool square =
      !round_corners_ || static_cast<WindowState>(state_.load()) == WindowState::Maximized;
  if (square) {
    if (shaped_width_ != 0) gdk_window_shape_combine_region(gdk_window, nullptr, 0, 0);
    shaped_width_ = shaped_height_ = 0;
    return;
  }
  const int w = gdk_window_get_width(gdk_window), h = gdk_window_get_height(gdk_window);
  // The region depends on the size alone, so an unchanged size needs no new one.
  if (w == shaped_width_ && h == shaped_height_) return;
  // The radius is 8 logical pixels, less in a tiny window so that opposite corners cannot overlap:
  // 10 by 6 gives 3.
  const int radius = std::min({8, w / 2, h / 2});
  // The full-width band between the corners; the loop adds the rows above and below it.
  cairo_rectangle_int_t middle{0, radius, w, h - 2 * radius};
  cairo_region_t* region = cairo_region_create_rectangle(&middle);
  for (int row = 0; row < radius; ++row) {
    // Each row is measured at its centre against a circle of the given radius. With radius 8, row
    // 0 has dy = 7.5 and a half-width of about 2.78, rounded to 3, so the inset is 5; row 7 has dy
    // = 0.5 and an inset of 0. The bottom rows mirror the top ones.
    const double dy = radius - row - 0.5;
    const int inset = radius - static_cast<int>(std::lround(std::sqrt(radius * radius - dy * dy)));
    cairo_rectangle_int_t top{inset, row, w - 2 * inset, 1};
    cairo_rectangle_int_t bottom{inset, h - 1 - row, w - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  gdk_window_shape_combine_region(gdk_window, region, 0, 0);
  cairo_region_destroy(region);
  shaped_width_ = w;
  shaped_height_ = h;
}

void HostWindow::add_size_limits_handler(std::function<bool(NativeHandle, SizeLimits&)> handler) {
  {
    // The lock ends with this block because apply_size_limits takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(handlers_mutex_);
    size_limits_handlers_.push_back(std::move(handler));
  }
  // Forgetting the monitor gets apply_size_limits past its same-monitor test, so the new handler
  // is asked now and not at the next change of monitor.
  size_limits_monitor_ = nullptr;
  apply_size_limits();
}

int HostWindow::effective_min_width() const {
  // With a minimum of 1200 and a work area 1024 wide the result is 1024; while the work area is
  // unknown it stays 1200.
  return work_width_ > 0 ? std::min(min_width_, work_width_) : min_width_;
}

int HostWindow::effective_min_height() const {
  return work_height_ > 0 ? std::min(min_height_, work_height_) : min_height_;
}

void HostWindow::apply_size_limits() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDisplay* display = gdk_display_get_default();
  if (!gdk_window || !display) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  // The handlers are asked once per monitor, so repeated calls on the same one cost little.
  if (!monitor || monitor == size_limits_monitor_) return;
  size_limits_monitor_ = monitor;
  const MonitorInfo info = describe_monitor(monitor);
  const int s = scale();
  // Set before the effective minimums are read below, which depend on them.
  work_width_ = info.work.width() / s;
  work_height_ = info.work.height() / s;
  std::vector<std::function<bool(NativeHandle, SizeLimits&)>> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    // A copy, so that the handlers run without the mutex held.
    handlers = size_limits_handlers_;
  }
  // Ask the handlers as the system would when the window is about to be
  // maximized, then hand the answer to the window manager as size hints.
  SizeLimits limits;
  limits.max_size = {info.monitor.width(), info.monitor.height()};
  limits.max_drag_size = limits.max_size;
  limits.min_drag_size = {effective_min_width() * s, effective_min_height() * s};
  bool answered = false;
  for (auto& handler : handlers) {
    try {
      // The call stands left of the || so that every handler is asked, even after one has
      // answered. They share one limits object, so a later handler sees and may change what an
      // earlier one wrote.
      answered = handler(handle(), limits) || answered;
    } catch (...) {
      // A handler that throws does not keep the others from being asked.
      log::swallowed("gtk.native", "asking a handler for the window's size limits");
    }
  }
  if (answered) {
    auto frame = frame_rect();
    int client_x = 0, client_y = 0, client_w = 0, client_h = 0;
    gdk_window_get_geometry(gdk_window, &client_x, &client_y, &client_w, &client_h);
    const int extra_w = frame ? std::max(0, frame->width() / s - client_w) : 0;
    const int extra_h = frame ? std::max(0, frame->height() / s - client_h) : 0;
    // The limits are physical frame sizes, the hints logical client sizes. A limit of 3840 at
    // scale 2 with a border of 10 gives 1920 - 10 = 1910. A result of zero or less is dropped, and
    // the earlier maximum stays.
    const int max_w = std::min(limits.max_size.x, limits.max_drag_size.x) / s - extra_w;
    const int max_h = std::min(limits.max_size.y, limits.max_drag_size.y) / s - extra_h;
    if (max_w > 0 && max_h > 0) {
      // The maximum is never below the minimum, or the two hints would contradict each other.
      max_width_ = std::max(max_w, effective_min_width());
      max_height_ = std::max(max_h, effective_min_height());
    }
  }
  apply_hints();
}

void HostWindow::apply_hints() {
  GdkGeometry geometry{};
  int mask = 0;
  if (min_width_ > 0 || min_height_ > 0) {
    geometry.min_width = effective_min_width();
    geometry.min_height = effective_min_height();
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_width_ > 0 && max_height_ > 0) {
    geometry.max_width = max_width_;
    geometry.max_height = max_height_;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // Each call replaces the window's earlier hints as a whole, so the minimum and the maximum are
  // both filled in every time.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(mask));
}

}  // namespace vz::platform::gtkhost
