/*
 * Stands in for a window system and for a form with its GUI thread. The window system keeps
 * monitors and window rects in memory, logs the calls that place, style, find or hook a window
 * before it applies any scripted failure, and so lets a test see attempts that failed. The form
 * keeps a window state, resize handlers and a queue of dispatched work that runs only when drain
 * is called. Handlers, queued work and the find answer run outside the object's lock, so they may
 * call back into it.
 */
#include "platform/fake/fake_native.h"

#include <stdexcept>
#include <utility>

#include "log/log.h"

namespace vz::platform {

// ---- FakeNativeWindowSystem ----

void FakeNativeWindowSystem::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeNativeWindowSystem::set_window_rect(NativeHandle window, Rect rect) {
  std::lock_guard lock(mutex_);
  rects_[window] = rect;
}

// Ignores set_fail_window_rect, unlike window_rect, so a test can still see where a window is
// while the code under test cannot.
std::optional<Rect> FakeNativeWindowSystem::rect_of(NativeHandle window) {
  std::lock_guard lock(mutex_);
  auto it = rects_.find(window);
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

void FakeNativeWindowSystem::set_scale(std::optional<double> scale) { set_locked(scale_, scale); }

void FakeNativeWindowSystem::set_find_window(std::function<NativeHandle(int)> answer) {
  std::lock_guard lock(mutex_);
  find_answer_ = std::move(answer);
}

void FakeNativeWindowSystem::set_fail_monitor_queries(bool fail) {
  set_locked(fail_monitors_, fail);
}
void FakeNativeWindowSystem::set_fail_window_rect(bool fail) { set_locked(fail_rect_, fail); }
void FakeNativeWindowSystem::set_fail_place(bool fail) { set_locked(fail_pos_, fail); }
// Zero makes every style call from now on fail, and a negative number makes none fail.
void FakeNativeWindowSystem::set_fail_style(bool fail) { set_fail_style_after(fail ? 0 : -1); }
void FakeNativeWindowSystem::set_fail_style_after(int calls) {
  set_locked(style_fail_after_, calls);
}
void FakeNativeWindowSystem::set_fail_install(bool fail) { set_locked(fail_install_, fail); }

std::vector<FakeNativeWindowSystem::PlaceCall> FakeNativeWindowSystem::place_calls() {
  std::lock_guard lock(mutex_);
  return place_calls_;
}
std::vector<FakeNativeWindowSystem::StyleCall> FakeNativeWindowSystem::style_calls() {
  std::lock_guard lock(mutex_);
  return style_calls_;
}
std::vector<std::string> FakeNativeWindowSystem::log() {
  std::lock_guard lock(mutex_);
  return log_;
}
int FakeNativeWindowSystem::find_window_calls() {
  std::lock_guard lock(mutex_);
  return find_calls_;
}
std::vector<FakeNativeWindowSystem::InstalledHandler> FakeNativeWindowSystem::installed_handlers() {
  std::lock_guard lock(mutex_);
  return handlers_;
}

// Searches from the newest handler back, so the last one installed for a window answers for it.
// Returns false when the window has none or when the handler itself declines.
bool FakeNativeWindowSystem::ask_size_limits(NativeHandle window, SizeLimits& info) {
  std::function<bool(NativeHandle, SizeLimits&)> handler;
  {
    std::lock_guard lock(mutex_);
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      if (it->window == window) {
        handler = it->handler;
        break;
      }
    }
  }
  return handler && handler(window, info);
}

std::optional<MonitorInfo> FakeNativeWindowSystem::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (fail_monitors_ || monitors_.empty()) return std::nullopt;
  // The first monitor in the list is the primary one, so the order given to set_monitors matters.
  return monitors_.front();
}

std::optional<MonitorInfo> FakeNativeWindowSystem::nearest_monitor(NativeHandle window) {
  std::lock_guard lock(mutex_);
  if (fail_monitors_ || monitors_.empty()) return std::nullopt;
  auto it = rects_.find(window);
  if (it != rects_.end()) {
    // The window belongs to the monitor that holds its centre. A window with left 1900 and width
    // 200 has its centre at x = 2000, so it counts as on a monitor spanning 1920 to 3840 if the
    // height fits too.
    const int cx = it->second.left + it->second.width() / 2;
    const int cy = it->second.top + it->second.height() / 2;
    for (const auto& m : monitors_) {
      // Right and bottom edges are exclusive, so a centre at x = 1920 between two adjoining
      // monitors matches the right one alone.
      if (cx >= m.monitor.left && cx < m.monitor.right && cy >= m.monitor.top &&
          cy < m.monitor.bottom) {
        return m;
      }
    }
  }
  // An unknown window, or one whose centre is on no monitor, falls back to the primary.
  return monitors_.front();
}

std::optional<Rect> FakeNativeWindowSystem::window_rect(NativeHandle window) {
  std::lock_guard lock(mutex_);
  if (fail_rect_) return std::nullopt;
  auto it = rects_.find(window);
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> FakeNativeWindowSystem::scale_factor(NativeHandle) {
  std::lock_guard lock(mutex_);
  return scale_;
}

Status FakeNativeWindowSystem::move_resize(NativeHandle window, const Rect& rect) {
  std::lock_guard lock(mutex_);
  place_calls_.push_back(moved(window, rect));
  log_.push_back("place");
  // A failed move leaves the stored rect as it was, though the call is already recorded.
  if (fail_pos_) return Status::failure("moving the window failed");
  rects_[window] = rect;
  return Status::success();
}

Status FakeNativeWindowSystem::resize(NativeHandle window, int width, int height,
                                      unsigned anchor_edges) {
  std::lock_guard lock(mutex_);
  place_calls_.push_back(sized(window, width, height, anchor_edges));
  log_.push_back("place");
  if (fail_pos_) return Status::failure("resizing the window failed");
  // A window without a rect gets a default one here, and anchored_rect then works from that.
  Rect& rect = rects_[window];
  rect = anchored_rect(rect, width, height, anchor_edges);
  return Status::success();
}

Status FakeNativeWindowSystem::style(NativeHandle window, const char* what, std::int32_t value) {
  std::lock_guard lock(mutex_);
  // The index counts from zero over all style calls since construction, whichever of the three
  // setters made them. With set_fail_style_after(2), calls 0 and 1 succeed and call 2 fails; set
  // after three calls, it makes the very next one fail.
  const int call = static_cast<int>(style_calls_.size());
  style_calls_.push_back({window, what, value});
  log_.push_back(what);
  if (style_fail_after_ >= 0 && call >= style_fail_after_) {
    return Status::failure(std::string("setting the ") + what + " failed");
  }
  return Status::success();
}

Status FakeNativeWindowSystem::set_dark_frame(NativeHandle window, bool dark) {
  return style(window, "dark frame", dark ? 1 : 0);
}

Status FakeNativeWindowSystem::set_corner_preference(NativeHandle window,
                                                     CornerPreference corners) {
  return style(window, "corners", static_cast<std::int32_t>(corners));
}

Status FakeNativeWindowSystem::set_border_color(NativeHandle window, const Rgb& colour) {
  // Packs the colour into one number with red highest: red 1, green 2, blue 3 gives 65536 + 512 +
  // 3 = 66051. The parts stay apart only while each is from 0 to 255.
  return style(window, "border", colour.red * 65536 + colour.green * 256 + colour.blue);
}

// Kept outside style(), so it is not logged, not counted as a style call and not failed by
// set_fail_style.
Status FakeNativeWindowSystem::set_popups_dark(bool dark) {
  std::lock_guard lock(mutex_);
  popups_dark_ = dark;
  return Status::success();
}

std::optional<bool> FakeNativeWindowSystem::popups_dark() {
  std::lock_guard lock(mutex_);
  return popups_dark_;
}

std::optional<NativeHandle> FakeNativeWindowSystem::find_window(std::string_view title) {
  std::function<NativeHandle(int)> answer;
  int call = 0;
  {
    std::lock_guard lock(mutex_);
    call = ++find_calls_;
    log_.push_back("find " + std::string(title));
    answer = find_answer_;
  }
  // The answer gets the call's number, counted from 1, so a test can return 0 twice and a handle
  // on the third call to play a window that appears late. The title is logged but does not affect
  // the result.
  const NativeHandle found = answer ? answer(call) : 0;
  if (found == 0) return std::nullopt;
  return found;
}

Status FakeNativeWindowSystem::install_size_limits_handler(
    NativeHandle window, std::function<bool(NativeHandle, SizeLimits&)> handler) {
  std::lock_guard lock(mutex_);
  log_.push_back("install");
  if (fail_install_) return Status::failure("the window takes no size-limits handler");
  // Earlier handlers for the same window stay in the list. The thread id lets a test check which
  // thread did the installing.
  handlers_.push_back({window, std::this_thread::get_id(), std::move(handler)});
  return Status::success();
}

// ---- FakeForm ----

void FakeForm::set_handle(NativeHandle handle) { set_locked(handle_, handle); }
void FakeForm::set_throw_on_handle(bool fail) { set_locked(throw_on_handle_, fail); }
void FakeForm::set_state(WindowState state) { set_locked(state_, state); }
WindowState FakeForm::state() {
  std::lock_guard lock(mutex_);
  return state_;
}
void FakeForm::set_needs_dispatch(bool required) { set_locked(needs_dispatch_, required); }
void FakeForm::set_gui_thread(std::thread::id id) { set_locked(gui_thread_, id); }
void FakeForm::set_fail_dispatch(bool fail) { set_locked(fail_dispatch_, fail); }
void FakeForm::set_fail_state_read(bool fail) { set_locked(fail_read_, fail); }
void FakeForm::set_fail_state_write(bool fail) { set_locked(fail_write_, fail); }
void FakeForm::set_fail_subscribe(bool fail) { set_locked(fail_subscribe_, fail); }

// Takes one item at a time and runs it unlocked, so work queued by that item runs in the same
// drain; work that always queues itself again would keep this from returning. Items that throw are
// counted too.
int FakeForm::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Guarded as the real dispatch primitives guard queued work.
    try {
      work();
    } catch (...) {
      log::swallowed("fake.dispatch", "running work queued to the GUI thread");
    }
    ++ran;
  }
}

int FakeForm::queued() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

void FakeForm::resize_to(WindowState state) {
  // The state changes before the handlers run, so they read the new one. It is not added to
  // assigned_, which lists only what came through set_window_state.
  set_state(state);
  fire_resize();
}

void FakeForm::fire_resize() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    // Working on a copy lets a handler subscribe another, which is first called at the next
    // resize.
    handlers = resize_handlers_;
  }
  for (auto& handler : handlers) handler();
}

int FakeForm::resize_handlers() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(resize_handlers_.size());
}

std::vector<WindowState> FakeForm::assigned_states() {
  std::lock_guard lock(mutex_);
  return assigned_;
}

int FakeForm::assignments_off_gui_thread() {
  std::lock_guard lock(mutex_);
  return off_thread_assignments_;
}

NativeHandle FakeForm::handle() {
  std::lock_guard lock(mutex_);
  if (throw_on_handle_) throw std::runtime_error("no handle yet");
  return handle_;
}

WindowState FakeForm::window_state() {
  std::lock_guard lock(mutex_);
  if (fail_read_) throw std::runtime_error("window state unreadable");
  return state_;
}

void FakeForm::set_window_state(WindowState state) {
  // Asked before locking because needs_dispatch takes the same mutex itself.
  const bool off_thread = needs_dispatch();
  std::lock_guard lock(mutex_);
  // Counted even when the write then fails, whereas assigned_ gets successful writes only.
  if (off_thread) ++off_thread_assignments_;
  if (fail_write_) throw std::runtime_error("window state not set");
  assigned_.push_back(state);
  state_ = state;
}

bool FakeForm::needs_dispatch() {
  std::lock_guard lock(mutex_);
  // Once a GUI thread is set, the calling thread decides and the needs_dispatch_ flag is no longer
  // looked at.
  if (gui_thread_) return std::this_thread::get_id() != *gui_thread_;
  return needs_dispatch_;
}

// Only queues the work. On a scripted failure the work is not queued and will never run, and the
// caller learns it from the false result.
bool FakeForm::dispatch(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (fail_dispatch_) return false;
  queue_.push_back(std::move(work));
  return true;
}

void FakeForm::add_resize_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (fail_subscribe_) throw std::runtime_error("cannot subscribe");
  resize_handlers_.push_back(std::move(handler));
}

}  // namespace vz::platform
