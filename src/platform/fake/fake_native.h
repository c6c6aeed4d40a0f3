// Fakes of the native window (NativeWindowSystem) and of the toolkit's form
// (NativeForm) for tests: monitors and window rectangles set by the test,
// every call recorded in order, switches that make calls fail, and hand-run
// GUI-thread work, resize notifications and size-limit handlers.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/native_window.h"

namespace vz::platform {

class FakeNativeWindowSystem : public NativeWindowSystem {
 public:
  // A change of a window's outer rectangle: move_resize (moves, with the new
  // top-left corner) or resize (with its anchored edges).
  struct PlaceCall {
    NativeHandle window = 0;
    bool moves = false;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned anchor_edges = 0;
    bool operator==(const PlaceCall&) const = default;
  };
  static PlaceCall moved(NativeHandle window, const Rect& rect) {
    return {window, true, rect.left, rect.top, rect.width(), rect.height(), 0};
  }
  static PlaceCall sized(NativeHandle window, int width, int height, unsigned anchor_edges) {
    return {window, false, 0, 0, width, height, anchor_edges};
  }
  // A change of the frame's look: "dark frame" (value 0 or 1), "corners"
  // (a CornerPreference) or "border" (the colour as 0xRRGGBB).
  struct StyleCall {
    NativeHandle window = 0;
    std::string what;
    std::int32_t value = 0;
    bool operator==(const StyleCall&) const = default;
  };
  struct InstalledHandler {
    NativeHandle window = 0;
    std::thread::id thread;
    std::function<bool(NativeHandle, SizeLimits&)> handler;
  };

  // Monitors; the first is the primary one. A window's nearest monitor is the
  // one holding the centre of its rectangle, else the primary one.
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_window_rect(NativeHandle window, Rect rect);
  std::optional<Rect> rect_of(NativeHandle window);
  // What scale_factor answers (1 unless set; nullopt: it cannot be read).
  void set_scale(std::optional<double> scale);
  // What find_window answers: called with the number of the call (1, 2, ...);
  // 0 stands for no such window.
  void set_find_window(std::function<NativeHandle(int call)> answer);

  // Failure switches.
  void set_fail_monitor_queries(bool fail);  // primary/nearest answer nothing
  void set_fail_window_rect(bool fail);      // window_rect answers nothing
  void set_fail_place(bool fail);            // move_resize/resize fail
  void set_fail_style(bool fail);            // the frame's look setters fail
  void set_fail_style_after(int calls);      // ...from call number calls+1 on
  void set_fail_install(bool fail);          // install_size_limits_handler fails

  // Records. `log()` holds one line per call in order: "place", the style
  // call's `what`, "find <title>", "install".
  std::vector<PlaceCall> place_calls();
  std::vector<StyleCall> style_calls();
  std::vector<std::string> log();
  int find_window_calls();
  std::vector<InstalledHandler> installed_handlers();
  // Asks the newest installed size-limits handler of the window, as the
  // system would before maximizing; false when none handled it.
  bool ask_size_limits(NativeHandle window, SizeLimits& info);

  std::optional<MonitorInfo> primary_monitor() override;
  std::optional<MonitorInfo> nearest_monitor(NativeHandle window) override;
  std::optional<Rect> window_rect(NativeHandle window) override;
  std::optional<double> scale_factor(NativeHandle window) override;
  Status move_resize(NativeHandle window, const Rect& rect) override;
  Status resize(NativeHandle window, int width, int height, unsigned anchor_edges) override;
  Status set_dark_frame(NativeHandle window, bool dark) override;
  Status set_corner_preference(NativeHandle window, CornerPreference corners) override;
  Status set_border_color(NativeHandle window, const Rgb& colour) override;
  Status set_popups_dark(bool dark) override;
  // The last set_popups_dark, or nullopt before the first.
  std::optional<bool> popups_dark();
  std::optional<NativeHandle> find_window(std::string_view title) override;
  Status install_size_limits_handler(
      NativeHandle window, std::function<bool(NativeHandle, SizeLimits&)> handler) override;

 private:
  template <typename T, typename U>
  void set_locked(T& field, U value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
  }
  Status style(NativeHandle window, const char* what, std::int32_t value);

  std::mutex mutex_;
  std::optional<double> scale_ = 1.0;
  std::vector<MonitorInfo> monitors_;
  std::map<NativeHandle, Rect> rects_;
  std::function<NativeHandle(int)> find_answer_;
  bool fail_monitors_ = false, fail_rect_ = false, fail_pos_ = false, fail_install_ = false;
  int style_fail_after_ = -1;  // -1: never
  std::vector<PlaceCall> place_calls_;
  std::vector<StyleCall> style_calls_;
  std::vector<std::string> log_;
  int find_calls_ = 0;
  std::vector<InstalledHandler> handlers_;
  std::optional<bool> popups_dark_;
};

class FakeForm : public NativeForm {
 public:
  explicit FakeForm(NativeHandle handle = 0x1001) : handle_(handle) {}

  void set_handle(NativeHandle handle);
  void set_throw_on_handle(bool fail);
  void set_state(WindowState state);  // no notification (see resize_to)
  WindowState state();
  // needs_dispatch() answers `required`; with a GUI thread set it answers
  // whether the caller is another thread instead.
  void set_needs_dispatch(bool required);
  void set_gui_thread(std::thread::id id);
  void set_fail_dispatch(bool fail);
  void set_fail_state_read(bool fail);
  void set_fail_state_write(bool fail);
  void set_fail_subscribe(bool fail);

  // Runs the queued GUI-thread work on the calling thread, logging what an
  // item throws as the real dispatch does; returns how many items ran (work
  // queued while draining runs too).
  int drain();
  int queued();
  // Changes the state and fires the resize notification, as the toolkit does.
  void resize_to(WindowState state);
  void fire_resize();
  int resize_handlers();
  // Every state assigned through set_window_state, in order.
  std::vector<WindowState> assigned_states();
  // Assignments made while needs_dispatch() was true.
  int assignments_off_gui_thread();

  NativeHandle handle() override;
  WindowState window_state() override;
  void set_window_state(WindowState state) override;
  bool needs_dispatch() override;
  bool dispatch(std::function<void()> work) override;
  void add_resize_handler(std::function<void()> handler) override;

 private:
  template <typename T, typename U>
  void set_locked(T& field, U value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
  }

  std::mutex mutex_;
  NativeHandle handle_;
  bool throw_on_handle_ = false;
  WindowState state_ = WindowState::Normal;
  bool needs_dispatch_ = true;
  std::optional<std::thread::id> gui_thread_;
  bool fail_dispatch_ = false, fail_read_ = false, fail_write_ = false, fail_subscribe_ = false;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> resize_handlers_;
  std::vector<WindowState> assigned_;
  int off_thread_assignments_ = 0;
};

}  // namespace vz::platform
