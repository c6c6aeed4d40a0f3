// The native window through user32 and the Desktop Window Manager, and a form
// of ours over a window (its state, its GUI thread, its resize notification).

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/windows/win_backend.h"
#include "platform/windows/win_util.h"

#include <commctrl.h>

namespace vz::platform {
namespace {

HWND to_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(h); }
Rect to_rect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in beforehand.
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return MonitorInfo{to_rect(info.rcMonitor), to_rect(info.rcWork)};
}

// The replacement window procedures: for each window, the procedure that was
// in place before the first installation and the handlers, newest first.
// Entries and handlers are kept until the process ends.
struct MinMaxEntry {
  // Null until the first installation, which install_minmax_handler() uses to tell a first
  // installation from a later one.
  WNDPROC previous = nullptr;
  std::vector<std::function<bool(NativeHandle, MinMaxInfo&)>> handlers;
};
// Guards the map and its entries. It is not recursive, so no handler may be called while it is
// held.
std::mutex wndproc_mutex;
// Allocated once and never freed, so a window message that arrives during static destruction still
// finds its entry.
std::map<HWND, MinMaxEntry>& wndproc_refs() {
  static auto* refs = new std::map<HWND, MinMaxEntry>();
  return *refs;
}

// Copies what it needs under the lock and calls out after releasing it, so a handler can install
// another handler or cause further messages without deadlocking. Messages other than
// WM_GETMINMAXINFO skip copying the handlers and go straight to the previous procedure.
LRESULT CALLBACK minmax_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC previous = nullptr;
  std::vector<std::function<bool(NativeHandle, MinMaxInfo&)>> handlers;
  {
    std::lock_guard lock(wndproc_mutex);
    auto it = wndproc_refs().find(hwnd);
    if (it != wndproc_refs().end()) {
      previous = it->second.previous;
      if (message == WM_GETMINMAXINFO) handlers = it->second.handlers;
    }
  }
  if (message == WM_GETMINMAXINFO && lparam != 0) {
    auto* native = reinterpret_cast<MINMAXINFO*>(lparam);
    auto from = [](const POINT& p) { return Point{p.x, p.y}; };
    auto to = [](const Point& p) { return POINT{p.x, p.y}; };
    MinMaxInfo info{from(native->ptReserved), from(native->ptMaxSize), from(native->ptMaxPosition),
                    from(native->ptMinTrackSize), from(native->ptMaxTrackSize)};
    // The first handler to return true ends the search, and only then are the values written back
    // to the system's structure. All handlers share one `info`, so a later one sees the edits of
    // those that declined. If none accepts, the structure is unchanged and the message goes on to
    // the previous procedure.
    for (auto& handler : handlers) {
      bool handled = false;
      try {
        handled = handler(reinterpret_cast<NativeHandle>(hwnd), info);
      } catch (...) {
        // An exception must not leave a window procedure through the system's frames; it counts as
        // not handled, and the next handler is tried.
        handled = false;
      }
      if (handled) {
        native->ptReserved = to(info.reserved);
        native->ptMaxSize = to(info.max_size);
        native->ptMaxPosition = to(info.max_position);
        native->ptMinTrackSize = to(info.min_track_size);
        native->ptMaxTrackSize = to(info.max_track_size);
        return 0;
      }
    }
  }
  if (previous == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  // CallWindowProcW is required rather than a direct call, because the value GetWindowLongPtrW
  // gave may be a special handle instead of a plain address.
  return CallWindowProcW(previous, hwnd, message, wparam, lparam);
}

using DwmSetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// The lookup runs once, and a failure is remembered as null too. The library is not unloaded,
// which keeps the pointer valid.
DwmSetAttribute dwm_set_attribute() {
  static DwmSetAttribute function = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (dwm == nullptr) return static_cast<DwmSetAttribute>(nullptr);
    return reinterpret_cast<DwmSetAttribute>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  }();
  return function;
}

class WindowsNativeWindowSystem final : public NativeWindowSystem {
 public:
  std::optional<MonitorInfo> primary_monitor() override {
    // No window lies on a monitor when the handle is null, so the flag makes the call fall back to
    // the primary one.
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
  bool set_window_pos(NativeHandle window, int x, int y, int width, int height,
                      unsigned flags) override {
    // The null insert-after handle equals HWND_TOP, so the window moves to the top of the Z order
    // unless `flags` contains SWP_NOZORDER.
    return SetWindowPos(to_hwnd(window), nullptr, x, y, width, height, flags) != FALSE;
  }
  void set_dwm_attribute(NativeHandle window, int attribute, std::int32_t value) override {
    DwmSetAttribute set = dwm_set_attribute();
    if (set == nullptr) throw std::runtime_error("DwmSetWindowAttribute is not available");
    set(to_hwnd(window), static_cast<DWORD>(attribute), &value, sizeof(value));  // result not examined
  }
  NativeHandle find_window(std::string_view title) override {
    std::wstring wtitle = win::widen(title);
    return reinterpret_cast<NativeHandle>(FindWindowW(nullptr, wtitle.c_str()));
  }
  // Handlers gather in one entry per window, while the procedure is replaced just once. Installing
  // A and then B leaves the list as B, A, with `previous` still the procedure found before A.
  // Replacing it again could store minmax_procedure as its own predecessor, and it would then call
  // itself without end.
  bool install_minmax_handler(NativeHandle window,
                              std::function<bool(NativeHandle, MinMaxInfo&)> handler) override {
    HWND hwnd = to_hwnd(window);
    if (hwnd == nullptr) return false;
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    if (current == nullptr) return false;
    // Held across the swap below: a message that reaches minmax_procedure on the window's thread
    // at that moment waits here and then finds a complete entry.
    std::lock_guard lock(wndproc_mutex);
    auto& entry = wndproc_refs()[hwnd];
    entry.handlers.insert(entry.handlers.begin(), std::move(handler));
    if (entry.previous == nullptr) {
      // First installation on this window; later ones only add a handler
      // (our procedure is still in the chain, even under a later subclass).
      entry.previous = current;
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&minmax_procedure));
    }
    return true;
  }
};

// The form: subclasses the window for WM_SIZE and for the private message
// that carries queued work.
UINT invoke_message() {
  // Registration gives a number that does not clash with other registered messages, and the same
  // string gives the same number for the whole session.
  static UINT message = RegisterWindowMessageW(L"VazizIvivize.BeginInvoke");
  return message;
}

class WindowsForm final : public NativeForm {
 public:
  // The object's address serves as both subclass id and data, so several forms over one window
  // each keep their own subclass. SetWindowSubclass does not work across threads, so construct the
  // form on the window's own thread. The window keeps the raw pointer, so the form must outlive
  // it.
  explicit WindowsForm(HWND hwnd) : hwnd_(hwnd) {
    if (!SetWindowSubclass(hwnd_, &WindowsForm::procedure, reinterpret_cast<UINT_PTR>(this),
                           reinterpret_cast<DWORD_PTR>(this))) {
      throw std::runtime_error("cannot subclass the window");
    }
  }

  NativeHandle handle() override { return reinterpret_cast<NativeHandle>(hwnd_); }

  WindowState window_state() override {
    if (!IsWindow(hwnd_)) throw std::runtime_error("the window is gone");
    if (IsIconic(hwnd_)) return WindowState::Minimized;
    if (IsZoomed(hwnd_)) return WindowState::Maximized;
    return WindowState::Normal;
  }

  void set_window_state(WindowState state) override {
    if (!IsWindow(hwnd_)) throw std::runtime_error("the window is gone");
    switch (state) {
      // ShowWindow returns whether the window was visible before, not whether the call succeeded,
      // so its result says nothing useful here.
      case WindowState::Normal: ShowWindow(hwnd_, SW_RESTORE); break;
      case WindowState::Maximized: ShowWindow(hwnd_, SW_MAXIMIZE); break;
      case WindowState::Minimized: ShowWindow(hwnd_, SW_MINIMIZE); break;
    }
  }

  bool invoke_required() override {
    // True when the caller is not on the thread that owns the window, the one where procedure()
    // runs.
    return GetWindowThreadProcessId(hwnd_, nullptr) != GetCurrentThreadId();
  }

  // Returns once the message is queued, without waiting for the work, even when called on the
  // window's own thread. A successful post hands the heap copy to procedure(), which deletes it;
  // after a failed post it still belongs to this method and is deleted here.
  bool begin_invoke(std::function<void()> work) override {
    auto* carried = new std::function<void()>(std::move(work));
    if (!PostMessageW(hwnd_, invoke_message(), 0, reinterpret_cast<LPARAM>(carried))) {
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
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<WindowsForm*>(data);
    // A failed registration gives 0, which is also WM_NULL; the second test keeps such a message's
    // lparam from being taken for a pointer.
    if (message == invoke_message() && invoke_message() != 0) {
      // Ownership is taken before the call, so the work is freed even when it throws.
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
      if (work && *work) {
        try {
          (*work)();
        } catch (...) {
        }
      }
      return 0;
    }
    if (message == WM_SIZE) {
      // The rest of the chain handles the new size first, so the handlers run after it; its result
      // is kept and returned whatever they do.
      LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
      std::vector<std::function<void()>> handlers;
      {
        std::lock_guard lock(self->mutex_);
        // Copied so that handlers run without the lock and may call add_resize_handler()
        // themselves; one added that way first runs at the next WM_SIZE.
        handlers = self->resize_handlers_;
      }
      for (auto& h : handlers) {
        try {
          h();
        } catch (...) {
        }
      }
      return result;
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  HWND hwnd_;
  // Guards resize_handlers_, which may be extended on one thread while procedure() copies it on
  // the window's.
  std::mutex mutex_;
  std::vector<std::function<void()>> resize_handlers_;
};

}  // namespace

NativeWindowSystem& windows_native_window_system() {
  // Created on first use and never destroyed, so the reference stays valid during static
  // destruction.
  static auto* system = new WindowsNativeWindowSystem();
  return *system;
}

NativeForm& make_windows_form(NativeHandle window) {
  return *new WindowsForm(to_hwnd(window));  // lives until the process ends
}

}  // namespace vz::platform
