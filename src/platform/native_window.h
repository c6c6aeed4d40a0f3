// The native window as the operating system sees it, in physical pixels and
// in the shapes Win32 uses, so that every algorithm over it (work-area
// fitting, the start-up styling task, the border fade, window-state events)
// lives in portable code and each backend only translates calls.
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

// MONITORINFO without cbSize/dwFlags.
struct MonitorInfo {
  Rect monitor;
  Rect work;
};

// POINT and MINMAXINFO, member for member.
struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct MinMaxInfo {
  Point reserved, max_size, max_position, min_track_size, max_track_size;
};

// Flags of set_window_pos, with their Win32 values.
inline constexpr unsigned kSwpNoMove = 2;
inline constexpr unsigned kSwpNoZOrder = 4;
inline constexpr unsigned kSwpNoActivate = 16;

// Desktop Window Manager attributes, with their Win32 numbers.
inline constexpr int kDwmUseImmersiveDarkMode = 20;
inline constexpr int kDwmWindowCornerPreference = 33;
inline constexpr int kDwmBorderColor = 34;
inline constexpr int kDwmCornerRound = 2;

enum class WindowState { Normal, Minimized, Maximized };

// The toolkit's own object for the window (a Windows Forms form on the
// original platform): its state, its GUI thread and its resize notification.
class NativeForm {
 public:
  virtual ~NativeForm() = default;
  virtual NativeHandle handle() = 0;
  // Throws std::runtime_error when the state cannot be read or set.
  virtual WindowState window_state() = 0;
  virtual void set_window_state(WindowState state) = 0;  // GUI thread only
  // True when the caller is not on the GUI thread.
  virtual bool invoke_required() = 0;
  // Queues work to the GUI thread without waiting; false when it cannot be queued.
  virtual bool begin_invoke(std::function<void()> work) = 0;
  // Adds a handler for the resize notification (runs on the GUI thread,
  // also on every maximize, restore and minimize). Handlers live until the
  // process ends. Throws when subscribing fails.
  virtual void add_resize_handler(std::function<void()> handler) = 0;
};

class NativeWindowSystem {
 public:
  virtual ~NativeWindowSystem() = default;

  // MonitorFromWindow(NULL, MONITOR_DEFAULTTOPRIMARY) + GetMonitorInfoW.
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  // MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST) + GetMonitorInfoW.
  virtual std::optional<MonitorInfo> nearest_monitor(NativeHandle window) = 0;
  // GetWindowRect: the outer rectangle.
  virtual std::optional<Rect> window_rect(NativeHandle window) = 0;
  // SetWindowPos without insert-after. False on failure.
  virtual bool set_window_pos(NativeHandle window, int x, int y, int width, int height,
                              unsigned flags) = 0;
  // DwmSetWindowAttribute with a 32-bit value. On Linux the border colour and
  // corners are drawn by the shell itself. Throws on a fault.
  virtual void set_dwm_attribute(NativeHandle window, int attribute, std::int32_t value) = 0;
  // FindWindowW(NULL, title); 0 when not found.
  virtual NativeHandle find_window(std::string_view title) = 0;
  // Replaces the window procedure's handling of WM_GETMINMAXINFO: `handler`
  // gets the structure to fill and returns true when it did (the previous
  // procedure is then not called). Handlers are kept alive until the process
  // ends. Returns false when the current procedure cannot be read.
  // Must run on the GUI thread that owns the window.
  virtual bool install_minmax_handler(NativeHandle window,
                                      std::function<bool(NativeHandle, MinMaxInfo&)> handler) = 0;
};

}  // namespace vz::platform
