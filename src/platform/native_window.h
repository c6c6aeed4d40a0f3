// The native window as the window system sees it, so that every algorithm
// over it (work-area fitting, the start-up styling task, the border fade,
// window-state events) lives in portable code and each backend only
// translates calls:
//
//   portable code (window/, bridge/)
//        |  NativeWindowSystem: rectangles, monitors and their work areas,
//        |  move/resize with anchored edges, size limits, border colour,
//        |  corner preference, dark frame, scale factor
//        |  NativeForm: state, GUI thread, resize notification
//   backends: linux/ (GDK, X11)  windows/ (user32, Desktop Window Manager)
//             fake/ (tests)
//
// Units: rectangles and sizes here are physical pixels (device pixels, what
// the window system measures), like the native calls they stand for. A
// logical pixel is what the user's display scaling makes of one pixel at
// 100 %: physical = logical x scale factor (1.5 at 150 %, 2 at 200 %). The
// window's own options (platform/shell.h) and the page's CSS pixels are
// logical; code that mixes the two converts with scale_factor.
//
// Thread safety: NativeWindowSystem methods may be called from any thread,
// except where noted. NativeForm methods likewise; only the handlers it calls
// back run on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vz::platform {

// Native window handle; 0 means none.
using NativeHandle = std::uintptr_t;

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A monitor: its whole rectangle, its work area (what is left of it once the
// taskbar and docked panels are taken away), both in physical pixels, and
// its scale factor (physical pixels per logical pixel).
struct MonitorInfo {
  Rect monitor;
  Rect work;
  double scale = 1.0;
};

// The size limits the window system asks for before it maximizes the window
// and while the user sizes it (physical pixels): where the maximized window's
// top-left corner goes relative to its monitor's origin, the maximized size,
// and the smallest and largest size an edge drag may give.
struct SizeLimits {
  Point maximized_position, max_size, min_drag_size, max_drag_size;
};

// Window edges, as a mask: the edges a move/resize keeps in place.
enum Edge : unsigned {
  kEdgeNone = 0,
  kEdgeWest = 1,
  kEdgeEast = 2,
  kEdgeNorth = 4,
  kEdgeSouth = 8
};
// Keeps the top-left corner: a plain resize.
inline constexpr unsigned kKeepTopLeft = kEdgeWest | kEdgeNorth;

// Where a rectangle goes when it takes a new size keeping the given edges in
// place: the east edge stays only when it is kept and the west one is not
// (likewise south and north); otherwise the top-left corner stays.
inline Rect anchored_rect(const Rect& current, int width, int height, unsigned anchor_edges) {
  const bool keep_east = (anchor_edges & kEdgeEast) != 0 && (anchor_edges & kEdgeWest) == 0;
  const bool keep_south = (anchor_edges & kEdgeSouth) != 0 && (anchor_edges & kEdgeNorth) == 0;
  const int left = keep_east ? current.right - width : current.left;
  const int top = keep_south ? current.bottom - height : current.top;
  return Rect{left, top, left + width, top + height};
}

// A physical length for a logical one, rounded to the nearest pixel.
inline int to_physical(int logical, double scale) {
  const double value = logical * scale;
  return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5);
}
// A logical length for a physical one, rounded down, so that what is
// converted back never exceeds the physical length.
inline int to_logical_floor(int physical, double scale) {
  if (!(scale > 0)) return physical;
  const double value = physical / scale + 1e-9;
  const int whole = static_cast<int>(value);
  return whole > value ? whole - 1 : whole;
}

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// How the window system rounds the window's corners.
enum class CornerPreference { SystemDefault, Square, Round };

enum class WindowState { Normal, Minimized, Maximized };

// The toolkit's own object for the window: its state, its GUI thread and
// its resize notification.
class NativeForm {
 public:
  virtual ~NativeForm() = default;
  virtual NativeHandle handle() = 0;
  // Throws std::runtime_error when the state cannot be read or set.
  virtual WindowState window_state() = 0;
  virtual void set_window_state(WindowState state) = 0;  // GUI thread only
  // True when the caller is not on the GUI thread.
  virtual bool needs_dispatch() = 0;
  // Queues work to the GUI thread without waiting, also when called there:
  // the shell's one dispatch primitive. False when it cannot be queued (the
  // window is gone). A failure of the work is logged there, not reported.
  virtual bool dispatch(std::function<void()> work) = 0;
  // Adds a handler for the resize notification (runs on the GUI thread,
  // also on every maximize, restore and minimize). Handlers live until the
  // process ends. Throws when subscribing fails.
  virtual void add_resize_handler(std::function<void()> handler) = 0;
};

class NativeWindowSystem {
 public:
  virtual ~NativeWindowSystem() = default;

  // The primary monitor; nullopt when it cannot be read.
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  // The monitor that holds the window (the nearest one when none does).
  virtual std::optional<MonitorInfo> nearest_monitor(NativeHandle window) = 0;
  // The window's outer rectangle.
  virtual std::optional<Rect> window_rect(NativeHandle window) = 0;
  // Physical pixels per logical pixel where the window is now; 1 when unknown.
  virtual double scale_factor(NativeHandle window) = 0;
  // Moves and sizes the window's outer rectangle to `rect`. False on failure.
  virtual bool move_resize(NativeHandle window, const Rect& rect) = 0;
  // Gives the window's outer rectangle a new size, keeping the edges in
  // `anchor_edges` in place (see anchored_rect). False on failure.
  // Neither call changes the window's place among the others or activates it.
  virtual bool resize(NativeHandle window, int width, int height, unsigned anchor_edges) = 0;
  // The frame's look. Each throws when the window system cannot be asked; a
  // refusal is not reported. On Linux the border and the corners are drawn
  // by the shell itself and there is no frame to darken.
  virtual void set_dark_frame(NativeHandle window, bool dark) = 0;
  virtual void set_corner_preference(NativeHandle window, CornerPreference corners) = 0;
  virtual void set_border_color(NativeHandle window, const Rgb& colour) = 0;
  // The toolkit's own pop-ups over the page (tooltips, drop-down lists)
  // drawn light or dark, after the page's theme rather than the system's.
  // Where the page's browser draws them itself after the page's colour
  // scheme (WebView2), there is nothing to do. Never throws.
  virtual void set_popups_dark(bool dark) { (void)dark; }
  // The top-level window with this title; 0 when not found.
  virtual NativeHandle find_window(std::string_view title) = 0;
  // Lets `handler` answer the window system's questions about the window's
  // size limits: it gets the limits the system proposes and returns true
  // when it filled them in (whatever answered before is then not asked).
  // Handlers are kept alive until the process ends. Returns false when the
  // window cannot take a handler. Meant for the GUI thread that owns the
  // window; the start-up task calls it from its own thread when it cannot
  // queue it there (see arm_size_limits), which the backends allow.
  virtual bool install_size_limits_handler(NativeHandle window,
                                      std::function<bool(NativeHandle, SizeLimits&)> handler) = 0;
};

}  // namespace vz::platform
