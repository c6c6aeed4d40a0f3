// The native window through user32 and the Desktop Window Manager, and a form
// of ours over a window (its state, its GUI thread, its resize notification).

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "log/log.h"
#include "platform/windows/win_backend.h"
#include "platform/windows/win_util.h"

// clang-format off
#include <commctrl.h>  // after windows.h (win_util.h)
// clang-format on

namespace vz::platform {
namespace {

// Reads monitors, places and styles native windows, and wraps a window in a form that reports its
// state and runs work on its GUI thread. Functions missing from older systems are looked up at run
// time and have fallbacks or a failure status. Window messages are intercepted in two separate
// ways: size limits replace the window procedure and keep their handlers in a process-wide map
// under a mutex, while a form adds a comctl32 subclass with its own handler list. Both copy their
// handlers under the lock and call them after releasing it. DPI questions go from the window to
// its monitor and last to the whole screen.
HWND to_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(h); }
Rect to_rect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// Looked up at run time: older Windows versions lack them.
template <typename Function>
Function find_function(const wchar_t* module_name, const char* name) {
  // GetModuleHandleW finds a module that is already loaded; otherwise it is loaded here and not
  // freed, because the returned pointer is kept and called later.
  HMODULE module = GetModuleHandleW(module_name);
  if (module == nullptr) module = LoadLibraryW(module_name);
  if (module == nullptr) return nullptr;
  // GetProcAddress gives null for a name the module does not export, so callers have to test the
  // result before calling it.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

unsigned monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up on the first call only; a null result is remembered too, and later calls go straight
  // to the fallback.
  static const auto get_dpi = find_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // MDT_EFFECTIVE_DPI = 0: the scale the user chose for that monitor.
  if (monitor != nullptr && get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0, &x, &y)) && x > 0) {
    return x;
  }
  // Reached for a null monitor, a missing function or a failed query, so callers get a usable
  // number in each case.
  return system_dpi();
}

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in beforehand.
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // 96 DPI is a scale of 1.0, so a monitor at 144 DPI gives 1.5.
  return MonitorInfo{to_rect(info.rcMonitor), to_rect(info.rcWork), monitor_dpi(monitor) / 96.0};
}

// Without SWP_NOZORDER the null insert-after handle passed below would mean HWND_TOP and raise the
// window; without SWP_NOACTIVATE a move could take the focus.
constexpr UINT kNoZOrderNoActivate = SWP_NOZORDER | SWP_NOACTIVATE;

// The replacement window procedures: for each window, the procedure that was
// in place before the first installation and the handlers, newest first.
// Entries and handlers are kept until the process ends.
struct MinMaxEntry {
  // Null marks an entry whose window has not had its procedure replaced yet.
  WNDPROC previous = nullptr;
  std::vector<std::function<bool(NativeHandle, SizeLimits&)>> handlers;
};
// Guards the map below. It is not held while handlers or the previous procedure run, since either
// may send messages that come back through minmax_procedure.
std::mutex wndproc_mutex;
std::map<HWND, MinMaxEntry>& wndproc_refs() {
  // Allocated and never destroyed, so a message that arrives while statics are being torn down
  // still finds the map.
  static auto* refs = new std::map<HWND, MinMaxEntry>();
  return *refs;
}

// Offers WM_GETMINMAXINFO to the handlers and passes whatever they do not answer, and every other
// message, to the procedure that was there before.
LRESULT CALLBACK minmax_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC previous = nullptr;
  std::vector<std::function<bool(NativeHandle, SizeLimits&)>> handlers;
  {
    std::lock_guard lock(wndproc_mutex);
    auto it = wndproc_refs().find(hwnd);
    if (it != wndproc_refs().end()) {
      previous = it->second.previous;
      // The list is copied only for the one message that uses it; other messages pay just for the
      // lookup.
      if (message == WM_GETMINMAXINFO) handlers = it->second.handlers;
    }
  }
  if (message == WM_GETMINMAXINFO && lparam != 0) {
    auto* native = reinterpret_cast<MINMAXINFO*>(lparam);
    auto from = [](const POINT& p) { return Point{p.x, p.y}; };
    auto to = [](const Point& p) { return POINT{p.x, p.y}; };
    // Handlers start from the values the system has already filled in, so they need to change only
    // the limits they care about.
    SizeLimits info{from(native->ptMaxPosition), from(native->ptMaxSize),
                    from(native->ptMinTrackSize), from(native->ptMaxTrackSize)};
    // The first handler to return true decides. They share one info, so a later handler sees what
    // an earlier one changed, but nothing reaches the system's structure until one accepts.
    for (auto& handler : handlers) {
      bool handled = false;
      try {
        handled = handler(reinterpret_cast<NativeHandle>(hwnd), info);
      } catch (...) {
        log::swallowed("win.native", "answering WM_GETMINMAXINFO (the previous procedure answers)");
        handled = false;
      }
      if (handled) {
        native->ptMaxSize = to(info.max_size);
        native->ptMaxPosition = to(info.maximized_position);
        native->ptMinTrackSize = to(info.min_drag_size);
        native->ptMaxTrackSize = to(info.max_drag_size);
        // Zero says the message was processed. The previous procedure is skipped, so it cannot
        // overwrite the limits.
        return 0;
      }
    }
  }
  if (previous == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  // A procedure read with GetWindowLongPtrW may be a special handle rather than an address, so it
  // has to go through CallWindowProcW and not be called directly.
  return CallWindowProcW(previous, hwnd, message, wparam, lparam);
}

using DwmSetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// Desktop Window Manager attributes (dwmapi.h of Windows 11).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmBorderColor = 34;
constexpr std::int32_t kDwmCornerDefault = 0, kDwmCornerDoNotRound = 1, kDwmCornerRound = 2;

// DwmSetWindowAttribute with a 32-bit value; its result is not examined (a
// refusal of the look is not reported). Fails when the function is not there.
Status set_dwm_attribute(NativeHandle window, DWORD attribute, std::int32_t value) {
  static const auto set = find_function<DwmSetAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (set == nullptr) return Status::failure("DwmSetWindowAttribute is not available");
  set(to_hwnd(window), attribute, &value, sizeof(value));
  return Status::success();
}

// The failure of the user32 call just made, in the system's words.
Status last_error(const char* what) {
  return Status::failure(std::string(what) + ": " + win::error_text(GetLastError()));
}

class WindowsNativeWindowSystem final : public NativeWindowSystem {
 public:
  std::optional<MonitorInfo> primary_monitor() override {
    // With no window given, the flag makes the call return the primary monitor.
    return monitor_info(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY));
  }
  std::optional<MonitorInfo> nearest_monitor(NativeHandle window) override {
    return monitor_info(MonitorFromWindow(to_hwnd(window), MONITOR_DEFAULTTONEAREST));
  }
  std::optional<Rect> window_rect(NativeHandle window) override {
    RECT r{};
    if (!GetWindowRect(to_hwnd(window), &r)) return std::nullopt;
    return to_rect(r);
  }
  std::optional<double> scale_factor(NativeHandle window) override {
    // window_dpi has a fallback at each step, so this answer is never empty.
    return window_dpi(window) / 96.0;
  }
  Status move_resize(NativeHandle window, const Rect& rect) override {
    if (!SetWindowPos(to_hwnd(window), nullptr, rect.left, rect.top, rect.width(), rect.height(),
                      kNoZOrderNoActivate)) {
      return last_error("SetWindowPos");
    }
    return Status::success();
  }
  Status resize(NativeHandle window, int width, int height, unsigned anchor_edges) override {
    // The left edge has to move when the right edge is anchored and the left is not. With both or
    // neither anchored, the top-left corner stays and only the size changes.
    const bool moves_west = (anchor_edges & kEdgeEast) != 0 && (anchor_edges & kEdgeWest) == 0;
    const bool moves_north = (anchor_edges & kEdgeSouth) != 0 && (anchor_edges & kEdgeNorth) == 0;
    if (!moves_west && !moves_north) {
      // The top-left corner stays: no move at all.
      if (!SetWindowPos(to_hwnd(window), nullptr, 0, 0, width, height,
                        SWP_NOMOVE | kNoZOrderNoActivate)) {
        return last_error("SetWindowPos");
      }
      return Status::success();
    }
    RECT r{};
    // The anchored edge is known only from the present position, so the current rectangle is read
    // before the new one is computed.
    if (!GetWindowRect(to_hwnd(window), &r)) return last_error("GetWindowRect");
    return move_resize(window, anchored_rect(to_rect(r), width, height, anchor_edges));
  }
  Status set_dark_frame(NativeHandle window, bool dark) override {
    return set_dwm_attribute(window, kDwmUseImmersiveDarkMode, dark ? 1 : 0);
  }
  Status set_corner_preference(NativeHandle window, CornerPreference corners) override {
    // Preferences other than Round and Square keep the default, which leaves the choice to
    // Windows.
    std::int32_t value = kDwmCornerDefault;
    if (corners == CornerPreference::Round) value = kDwmCornerRound;
    if (corners == CornerPreference::Square) value = kDwmCornerDoNotRound;
    return set_dwm_attribute(window, kDwmWindowCornerPreference, value);
  }
  Status set_border_color(NativeHandle window, const Rgb& colour) override {
    return set_dwm_attribute(window, kDwmBorderColor,
                             static_cast<std::int32_t>(colorref_of(colour)));
  }
  std::optional<NativeHandle> find_window(std::string_view title) override {
    std::wstring wtitle = win::widen(title);
    // A null class name matches windows of any class; only top-level windows are searched, by
    // their whole title.
    HWND found = FindWindowW(nullptr, wtitle.c_str());
    if (found == nullptr) return std::nullopt;
    return reinterpret_cast<NativeHandle>(found);
  }
  Status install_size_limits_handler(
      NativeHandle window, std::function<bool(NativeHandle, SizeLimits&)> handler) override {
    HWND hwnd = to_hwnd(window);
    if (hwnd == nullptr) return Status::failure("no window to install the size-limits handler on");
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    if (current == nullptr) return last_error("reading the window procedure");
    std::lock_guard lock(wndproc_mutex);
    auto& entry = wndproc_refs()[hwnd];
    // Newest goes to the front: installing A and then B leaves B, A, so B is asked first.
    entry.handlers.insert(entry.handlers.begin(), std::move(handler));
    // Replacing the procedure a second time could store minmax_procedure as its own predecessor,
    // and each unanswered message would then recurse without end.
    if (entry.previous == nullptr) {
      // First installation on this window; later ones only add a handler
      // (our procedure is still in the chain, even under a later subclass).
      entry.previous = current;
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&minmax_procedure));
    }
    return Status::success();
  }
};

// The form: subclasses the window for WM_SIZE and for the one message that
// carries work handed to the window's GUI thread.
UINT dispatch_message() {
  // Windows gives the same number for this string until the session ends, and zero if registration
  // fails.
  static UINT message = RegisterWindowMessageW(L"VazizIvivize.Dispatch");
  return message;
}

// Runs one piece of dispatched work: every failure of work handed to a GUI
// thread ends up here.
void run_dispatched(LPARAM lparam) {
  // Takes ownership before anything else, so the work is freed whether it is empty, returns or
  // throws.
  std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
  if (!work || !*work) return;
  try {
    (*work)();
  } catch (...) {
    log::swallowed("win.dispatch", "running work handed to the GUI thread");
  }
}

class WindowsForm final : public NativeForm {
 public:
  explicit WindowsForm(HWND hwnd) : hwnd_(hwnd) {
    // The object's address serves as the subclass id, so several forms can share one window, and
    // as the data that leads the static procedure back to its form. SetWindowSubclass works only
    // on the thread that owns the window, so forms must be made there.
    if (!SetWindowSubclass(hwnd_, &WindowsForm::procedure, reinterpret_cast<UINT_PTR>(this),
                           reinterpret_cast<DWORD_PTR>(this))) {
      throw std::runtime_error("cannot subclass the window");
    }
  }

  NativeHandle handle() override { return reinterpret_cast<NativeHandle>(hwnd_); }

  WindowState window_state() override {
    // A destroyed window would answer no to both questions below and pass for Normal.
    if (!IsWindow(hwnd_)) throw std::runtime_error("the window is gone");
    if (IsIconic(hwnd_)) return WindowState::Minimized;
    if (IsZoomed(hwnd_)) return WindowState::Maximized;
    return WindowState::Normal;
  }

  void set_window_state(WindowState state) override {
    if (!IsWindow(hwnd_)) throw std::runtime_error("the window is gone");
    switch (state) {
      case WindowState::Normal:
        // ShowWindow returns whether the window was visible before, not whether the call worked,
        // so there is no result to check.
        ShowWindow(hwnd_, SW_RESTORE);
        break;
      case WindowState::Maximized:
        ShowWindow(hwnd_, SW_MAXIMIZE);
        break;
      case WindowState::Minimized:
        ShowWindow(hwnd_, SW_MINIMIZE);
        break;
    }
  }

  bool needs_dispatch() override {
    // For a window that is gone the thread id is 0, which matches no running thread, so the answer
    // is true.
    return GetWindowThreadProcessId(hwnd_, nullptr) != GetCurrentThreadId();
  }

  // Always queued, also on the GUI thread. Work still queued when the window
  // is destroyed is dropped with its message (the process is ending then).
  bool dispatch(std::function<void()> work) override {
    // A message number of zero is WM_NULL, which the procedure does not treat as work, so the
    // carried function would never be run or freed.
    if (!work || dispatch_message() == 0) return false;
    // The function must outlive this call, so it travels as a heap pointer; once posted it belongs
    // to run_dispatched.
    auto* carried = new std::function<void()>(std::move(work));
    if (!PostMessageW(hwnd_, dispatch_message(), 0, reinterpret_cast<LPARAM>(carried))) {
      // A refused post leaves ownership here, for example when the window is gone or its queue is
      // full.
      delete carried;
      return false;
    }
    return true;
  }

  void add_resize_handler(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    resize_handlers_.push_back(std::move(handler));
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                    DWORD_PTR data) {
    auto* self = reinterpret_cast<WindowsForm*>(data);
    // The second test keeps an ordinary WM_NULL from being taken for work when registration
    // failed.
    if (message == dispatch_message() && dispatch_message() != 0) {
      run_dispatched(lparam);
      return 0;
    }
    if (message == WM_SIZE) {
      // The rest of the chain handles the new size first, so the handlers run against a window
      // that has already adjusted.
      LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
      std::vector<std::function<void()>> handlers;
      {
        std::lock_guard lock(self->mutex_);
        // Running a copy lets a handler call add_resize_handler without deadlocking on the mutex
        // or invalidating the loop.
        handlers = self->resize_handlers_;
      }
      for (auto& h : handlers) {
        try {
          h();
        } catch (...) {
          // Caught for each handler, so one that throws neither stops the others nor unwinds
          // through the system's message call.
          log::swallowed("win.form", "a resize handler");
        }
      }
      return result;
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  HWND hwnd_;
  // Guards resize_handlers_, which may be added to from one thread while the GUI thread copies it.
  std::mutex mutex_;
  std::vector<std::function<void()>> resize_handlers_;
};

}  // namespace

NativeWindowSystem& windows_native_window_system() {
  static auto* system = new WindowsNativeWindowSystem();
  return *system;
}

NativeForm& make_windows_form(NativeHandle window) {
  // Each call adds another form and another subclass, even for a window that already has one.
  return *new WindowsForm(to_hwnd(window));  // lives until the process ends
}

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  // 96 is the unscaled Windows default, used when the screen cannot be asked.
  if (screen == nullptr) return 96;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

unsigned primary_monitor_dpi() {
  return monitor_dpi(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY));
}

unsigned window_dpi(NativeHandle window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = find_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (window != 0 && get_dpi != nullptr) {
    const UINT dpi = get_dpi(to_hwnd(window));
    // Zero means the window handle was not valid; the monitor is then asked instead.
    if (dpi > 0) return dpi;
  }
  if (window != 0) return monitor_dpi(MonitorFromWindow(to_hwnd(window), MONITOR_DEFAULTTONEAREST));
  return system_dpi();
}

// MulDiv multiplies in 64 bits and rounds to the nearest integer: 100 at 144 DPI gives 150, and 15
// at 120 DPI gives 19 (18.75 rounded).
int scale_to_dpi(int logical, unsigned dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

std::uint32_t colorref_of(const Rgb& colour) {
  auto channel = [](int c) { return static_cast<std::uint32_t>(std::clamp(c, 0, 255)); };
  // A COLORREF keeps red in the lowest byte, the reverse of the usual hex order: red 255, green
  // 128, blue 0 gives 0x000080FF. Clamping keeps a channel outside 0 to 255 from spilling into its
  // neighbour.
  return channel(colour.blue) << 16 | channel(colour.green) << 8 | channel(colour.red);
}

}  // namespace vz::platform
