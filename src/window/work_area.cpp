/*
 * Fits the window to a work area at three moments: before it is created, once it is shown, and
 * whenever it is maximized. The first two query a monitor once and do plain arithmetic on the
 * answer, while the third installs a handler that computes the limits anew for each question.
 * arm_size_limits decides which thread installs that handler.
 */
#include "window/work_area.h"

#include <algorithm>

#include "log/log.h"
#include "window/window_context.h"

namespace vz {

using platform::MonitorInfo;
using platform::NativeHandle;
using platform::NativeWindowSystem;
using platform::SizeLimits;

WindowSize fit_to_work_area(NativeWindowSystem& native, int width, int height) {
  WindowSize size{width, height};
  const auto monitor = native.primary_monitor();
  if (!monitor) {
    log::warn("window.fit", "the primary monitor cannot be read; the start size stays");
    return size;
  }
  const int work_width = platform::to_logical_floor(monitor->work.width(), monitor->scale);
  const int work_height = platform::to_logical_floor(monitor->work.height(), monitor->scale);
  // The minimum is applied last and so wins: a width of 1000 becomes 800 on an 800-wide work area,
  // but 760 on a 700-wide one. A requested width below 760 is raised to it too.
  if (work_width > 0) size.width = std::max(kMinWindowWidth, std::min(width, work_width));
  if (work_height > 0) size.height = std::max(kMinWindowHeight, std::min(height, work_height));
  return size;
}

void clamp_window_to_work_area(NativeWindowSystem& native, NativeHandle handle) {
  if (handle == 0) return;
  const auto rect = native.window_rect(handle);
  if (!rect) {
    log::warn("window.clamp", "the window's rectangle cannot be read; it stays where it is");
    return;
  }
  const auto monitor = native.nearest_monitor(handle);
  if (!monitor) {
    log::warn("window.clamp", "the window's monitor cannot be read; it stays where it is");
    return;
  }
  const auto& work = monitor->work;
  const int width = std::min(rect->width(), work.width());
  const int height = std::min(rect->height(), work.height());
  // The width was cut to the work area first, so work.right - width is never left of work.left,
  // and the outer min cannot push the window out on that side. With a work area from 0 to 800, a
  // 600-wide window at 300 moves to 200.
  const int x = std::min(std::max(rect->left, work.left), work.right - width);
  const int y = std::min(std::max(rect->top, work.top), work.bottom - height);
  if (x == rect->left && y == rect->top && width == rect->width() && height == rect->height()) {
    return;
  }
  const platform::Status moved =
      native.move_resize(handle, platform::Rect{x, y, x + width, y + height});
  if (!moved.ok()) {
    log::warn("window.clamp",
              "the window could not be moved into the work area: " + moved.message());
  }
}

void fill_size_limits(const MonitorInfo& monitor, SizeLimits& info) {
  const auto& work = monitor.work;
  // The position counts from the monitor's own corner, not the desktop's: a monitor starting at
  // 1920 whose work area starts at 1980 gives 60.
  info.maximized_position = {work.left - monitor.monitor.left, work.top - monitor.monitor.top};
  info.max_size = {work.width(), work.height()};
  info.max_drag_size = {work.width(), work.height()};
}

void install_size_limits(NativeWindowSystem& native, NativeHandle handle) {
  if (handle == 0) return;
  // The window system lives for the whole run, as does the handler.
  NativeWindowSystem* system = &native;
  const platform::Status installed =
      native.install_size_limits_handler(handle, [system](NativeHandle window, SizeLimits& info) {
        // Looked up at each question, so a window dragged to another monitor gets that monitor's
        // work area.
        const auto monitor = system->nearest_monitor(window);
        if (!monitor) return false;  // whatever answered before answers instead
        fill_size_limits(*monitor, info);
        return true;
      });
  if (!installed.ok()) {
    log::warn("window.maximize", "the maximize handler could not be installed (" +
                                     installed.message() +
                                     "): a maximized window covers the whole monitor");
  }
}

void arm_size_limits(platform::NativeForm* form, NativeWindowSystem& native, NativeHandle handle) {
  if (form != nullptr) {
    NativeWindowSystem* system = &native;
    // The queued call may run after this function has returned, so it captures a pointer and the
    // handle by value, not references to locals.
    if (form->dispatch([system, handle] { install_size_limits(*system, handle); })) return;
  }
  install_size_limits(native, handle);
}

}  // namespace vz
