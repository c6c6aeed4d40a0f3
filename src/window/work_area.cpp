#include "window/work_area.h"

#include <algorithm>

#include "window/window_context.h"

namespace vz {

using platform::MinMaxInfo;
using platform::MonitorInfo;
using platform::NativeHandle;
using platform::NativeWindowSystem;

WindowSize fit_to_work_area(NativeWindowSystem& native, int width, int height) {
  WindowSize size{width, height};
  try {
    const auto monitor = native.primary_monitor();
    if (!monitor) return size;
    const int work_width = monitor->work.width();
    const int work_height = monitor->work.height();
    if (work_width > 0) size.width = std::max(MIN_WINDOW_WIDTH, std::min(width, work_width));
    if (work_height > 0) size.height = std::max(MIN_WINDOW_HEIGHT, std::min(height, work_height));
  } catch (...) {
    // Keep what has been computed so far.
  }
  return size;
}

void clamp_window_to_work_area(NativeWindowSystem& native, NativeHandle hwnd) {
  if (hwnd == 0) return;
  try {
    const auto rect = native.window_rect(hwnd);
    if (!rect) return;
    const auto monitor = native.nearest_monitor(hwnd);
    if (!monitor) return;
    const auto& work = monitor->work;
    const int width = std::min(rect->width(), work.width());
    const int height = std::min(rect->height(), work.height());
    const int x = std::min(std::max(rect->left, work.left), work.right - width);
    const int y = std::min(std::max(rect->top, work.top), work.bottom - height);
    if (x == rect->left && y == rect->top && width == rect->width() && height == rect->height()) {
      return;
    }
    native.set_window_pos(hwnd, x, y, width, height,
                          platform::kSwpNoZOrder | platform::kSwpNoActivate);
  } catch (...) {
    // Best-effort: the window stays where the shell put it.
  }
}

void fill_workarea_minmax(const MonitorInfo& monitor, MinMaxInfo& info) {
  const auto& work = monitor.work;
  info.max_position = {work.left - monitor.monitor.left, work.top - monitor.monitor.top};
  info.max_size = {work.width(), work.height()};
  info.max_track_size = {work.width(), work.height()};
}

void install_workarea_wndproc(NativeWindowSystem& native, NativeHandle hwnd) {
  if (hwnd == 0) return;
  // The window system lives for the whole run, as does the handler.
  NativeWindowSystem* system = &native;
  native.install_minmax_handler(hwnd, [system](NativeHandle window, MinMaxInfo& info) {
    try {
      const auto monitor = system->nearest_monitor(window);
      if (!monitor) return false;
      fill_workarea_minmax(*monitor, info);
      return true;
    } catch (...) {
      return false;  // the previous procedure answers instead
    }
  });
}

void _arm_workarea_wndproc(platform::NativeForm* form, NativeWindowSystem& native,
                           NativeHandle hwnd) {
  bool queued = false;
  if (form != nullptr) {
    NativeWindowSystem* system = &native;
    try {
      queued = form->begin_invoke([system, hwnd] {
        try {
          install_workarea_wndproc(*system, hwnd);
        } catch (...) {
        }
      });
    } catch (...) {
      queued = false;
    }
  }
  if (queued) return;
  try {
    install_workarea_wndproc(native, hwnd);
  } catch (...) {
  }
}

}  // namespace vz
