// The host window: window creation, its window procedure, the GUI-thread
// dispatch and the shell window's operations.
#include "platform/windows/gui/host_window.h"

#include <algorithm>
#include <stdexcept>

#include "log/log.h"
#include "platform/windows/win_backend.h"

namespace vz::platform::win {
namespace {

constexpr const wchar_t* kWindowClass = L"VazizIvivizeHostWindow";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void register_class(WNDPROC procedure) {
  static bool registered = [procedure] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) throw std::runtime_error("cannot register the window class");
}

// Runs each handler; a failing one does not keep the others from running.
void run_handlers(const std::vector<std::function<void()>>& handlers, const char* what) {
  for (auto& handler : handlers) {
    try {
      handler();
    } catch (...) {
      log::swallowed("win.shell", what);
    }
  }
}

}  // namespace

COLORREF parse_color(const std::string& text, COLORREF fallback) {
  if (text.size() != 7 || text[0] != '#') return fallback;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hex_digit(text[static_cast<std::size_t>(i) + 1]);
    if (v[i] < 0) return fallback;
  }
  return RGB(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

HostWindow::HostWindow(const WindowOptions& options)
    : thread_(GetCurrentThreadId()),
      frameless_(options.frameless),
      min_width_(options.min_width),
      min_height_(options.min_height) {
  register_class(&HostWindow::procedure);
  background_ = CreateSolidBrush(parse_color(options.background, RGB(255, 255, 255)));

  DWORD style = WS_OVERLAPPEDWINDOW;
  if (frameless_) style = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  if (!options.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);

  // The options are logical pixels: the window is created at the scale of
  // the primary monitor, centred on its work area, and keeps its logical
  // size when it later meets another scale (WM_DPICHANGED).
  const int logical_width = options.width > 0 ? options.width : 880;
  const int logical_height = options.height > 0 ? options.height : 640;
  const unsigned dpi = primary_monitor_dpi();
  int width = scale_to_dpi(logical_width, dpi);
  int height = scale_to_dpi(logical_height, dpi);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info)) {
    x = info.rcWork.left + ((info.rcWork.right - info.rcWork.left) - width) / 2;
    y = info.rcWork.top + ((info.rcWork.bottom - info.rcWork.top) - height) / 2;
    if (x < info.rcWork.left) x = info.rcWork.left;
    if (y < info.rcWork.top) y = info.rcWork.top;
  }
  std::wstring title = widen(options.title);
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, title.c_str(), style, x, y, width, height,
                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr)
    throw std::runtime_error("cannot create the window: " + error_text(GetLastError()));
  // Apply the frameless client area at once, at the scale of the monitor the
  // window landed on.
  const unsigned landed = window_dpi(reinterpret_cast<NativeHandle>(hwnd_));
  UINT flags = SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  if (landed == dpi) flags |= SWP_NOSIZE;
  SetWindowPos(hwnd_, nullptr, 0, 0, scale_to_dpi(logical_width, landed),
               scale_to_dpi(logical_height, landed), flags);
  form_ = &make_windows_form(reinterpret_cast<NativeHandle>(hwnd_));
  if (!options.hidden) ShowWindow(hwnd_, SW_SHOWNORMAL);
}

LRESULT CALLBACK HostWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (self->hwnd_ == nullptr) self->hwnd_ = hwnd;
  return self->handle(message, wparam, lparam);
}

LRESULT HostWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // Frameless: the client area is the whole window.
      if (frameless_ && wparam == TRUE) return 0;
      break;
    case WM_GETMINMAXINFO: {
      // The minimum is logical, at the window's scale, and never more than
      // its monitor's work area, so that the pull into the work area fits.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const unsigned dpi = window_dpi(reinterpret_cast<NativeHandle>(hwnd_));
      int min_w = scale_to_dpi(min_width_, dpi), min_h = scale_to_dpi(min_height_, dpi);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        min_w = std::min(min_w, static_cast<int>(monitor.rcWork.right - monitor.rcWork.left));
        min_h = std::min(min_h, static_cast<int>(monitor.rcWork.bottom - monitor.rcWork.top));
      }
      if (min_width_ > 0) info->ptMinTrackSize.x = min_w;
      if (min_height_ > 0) info->ptMinTrackSize.y = min_h;
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, background_);
      return 1;
    }
    case WM_SIZE: {
      bool minimized = wparam == SIZE_MINIMIZED;
      RECT client;
      GetClientRect(hwnd_, &client);
      if (page_) page_->client_resized(client, minimized);
      if (was_minimized_ && !minimized) {
        std::vector<std::function<void()>> handlers;
        {
          std::lock_guard lock(mutex_);
          handlers = restored_handlers_;
        }
        run_handlers(handlers, "a restored handler");
      }
      was_minimized_ = minimized;
      return 0;
    }
    case WM_SHOWWINDOW:
      if (wparam == TRUE) mark_shown();
      break;
    case WM_WINDOWPOSCHANGED:
      if ((reinterpret_cast<WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW) != 0) mark_shown();
      break;
    case WM_SETFOCUS:
      if (page_) page_->focus();
      return 0;
    case WM_DPICHANGED: {
      // Another scale (the window moved to another monitor, or the user
      // changed it): Windows suggests the rectangle that keeps the logical
      // size; the page follows the client area even when its size in
      // physical pixels happens not to change.
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      RECT client;
      GetClientRect(hwnd_, &client);
      if (page_) page_->client_resized(client, IsIconic(hwnd_) != FALSE);
      return 0;
    }
    case WM_CLOSE:
      // The user's close (the task bar, Alt+F4, the window menu): the program
      // may keep the window open to ask first, and closes it itself later.
      if (!session_ending_ && keep_open_on_close()) return 0;
      DestroyWindow(hwnd_);
      return 0;
    case WM_QUERYENDSESSION:
      // The session may end; nothing here holds it up, and a close that
      // follows is the session's, not the user's.
      session_ending_ = true;
      return TRUE;
    case WM_ENDSESSION:
      // Signing out: end like a closed window, so held output is released.
      if (wparam == TRUE) {
        DestroyWindow(hwnd_);
      } else {
        session_ending_ = false;  // the end was called off
      }
      return 0;
    case WM_DESTROY: {
      destroyed_ = true;
      std::vector<std::function<void()>> handlers;
      {
        std::lock_guard lock(mutex_);
        handlers = closed_handlers_;
      }
      run_handlers(handlers, "a closed handler");
      page_.reset();
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

bool HostWindow::keep_open_on_close() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = close_request_handler_;
  }
  if (!handler) return false;
  try {
    return handler();
  } catch (...) {
    log::swallowed("win.shell", "asking before a close (the window closes)");
    return false;
  }
}

void HostWindow::mark_shown() {
  {
    std::lock_guard lock(mutex_);
    shown_ = true;
  }
  shown_cv_.notify_all();
}

void HostWindow::check_alive() const {
  if (destroyed_ || !IsWindow(hwnd_)) throw std::runtime_error("the window has been closed");
}

bool HostWindow::dispatch(std::function<void()> work) {
  if (destroyed_ || form_ == nullptr) return false;
  return form_->dispatch(std::move(work));
}

void HostWindow::begin_drag() {
  if (destroyed_ || IsZoomed(hwnd_)) return;
  POINT cursor;
  if (!GetCursorPos(&cursor)) return;
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

void HostWindow::run_script(const std::string& script) {
  check_alive();
  if (!dispatch([this, script] {
        if (page_) page_->run_script(script);
      })) {
    throw std::runtime_error("the window has been closed");
  }
}

void HostWindow::show() {
  check_alive();
  auto show_now = [this] {
    if (destroyed_) return;
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd_);
  };
  if (GetCurrentThreadId() == thread_) {
    show_now();
    return;
  }
  if (!dispatch(show_now)) throw std::runtime_error("the window has been closed");
  // The caller may style the window right after: it returns once the window
  // is on screen (or after a while, when the GUI thread is busy).
  if (!wait_shown(std::chrono::seconds(5)))
    log::warn("win.shell", "the window was not shown within 5 s");
}

void HostWindow::set_title(const std::string& title) {
  if (destroyed_) return;  // a closed window has no title to change
  dispatch([this, text = widen(title)] {
    if (!destroyed_ && !SetWindowTextW(hwnd_, text.c_str()))
      log::warn("win.shell", "cannot set the window's title: " + error_text(GetLastError()));
  });
}

void HostWindow::minimize() {
  check_alive();
  if (!dispatch([this] {
        if (!destroyed_) ShowWindow(hwnd_, SW_MINIMIZE);
      })) {
    throw std::runtime_error("the window has been closed");
  }
}

void HostWindow::destroy() {
  check_alive();
  if (!dispatch([this] {
        if (!destroyed_) DestroyWindow(hwnd_);
      })) {
    throw std::runtime_error("the window has been closed");
  }
}

RECT HostWindow::outer_rect() const {
  RECT r{};
  if (!GetWindowRect(hwnd_, &r)) throw std::runtime_error("cannot read the window's size");
  return r;
}

void HostWindow::resize(int width, int height, unsigned anchor_edges) {
  check_alive();
  // Physical pixels, like width() and height(); the minimum is kept by
  // WM_GETMINMAXINFO.
  dispatch([this, width, height, anchor_edges] {
    if (destroyed_) return;
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return;
    const Rect target =
        anchored_rect(Rect{r.left, r.top, r.right, r.bottom}, width, height, anchor_edges);
    SetWindowPos(hwnd_, nullptr, target.left, target.top, target.width(), target.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

double HostWindow::scale_factor() {
  check_alive();
  return window_dpi(reinterpret_cast<NativeHandle>(hwnd_)) / 96.0;
}

int HostWindow::width() {
  check_alive();
  RECT r = outer_rect();
  return r.right - r.left;
}

int HostWindow::height() {
  check_alive();
  RECT r = outer_rect();
  return r.bottom - r.top;
}

bool HostWindow::wait_shown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return shown_cv_.wait_for(lock, timeout, [this] { return shown_; });
}

void HostWindow::on_closed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  closed_handlers_.push_back(std::move(handler));
}

void HostWindow::on_restored(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  restored_handlers_.push_back(std::move(handler));
}

void HostWindow::on_close_requested(std::function<bool()> handler) {
  std::lock_guard lock(mutex_);
  close_request_handler_ = std::move(handler);
}

namespace {

// Whether `window` is ours: the host window or a child of it (the browser
// control's windows), or a window it owns (the control's pop-ups, a message
// box over it).
bool belongs_to(HWND window, HWND ours) {
  if (window == nullptr) return false;
  return GetAncestor(window, GA_ROOT) == ours || GetAncestor(window, GA_ROOTOWNER) == ours;
}

}  // namespace

bool HostWindow::pointer_over() {
  if (destroyed_) return false;
  POINT cursor;
  if (!GetCursorPos(&cursor)) return false;
  return belongs_to(WindowFromPoint(cursor), hwnd_);
}

bool HostWindow::has_focus() {
  if (destroyed_) return false;
  return belongs_to(GetForegroundWindow(), hwnd_);
}

}  // namespace vz::platform::win
