// The status icon on Windows: one icon in the task bar's notification area
// (Shell_NotifyIconW, version 4), its tooltip, and a popup menu on the
// context click. A hidden top-level window of its own takes the icon's
// callback message and the "TaskbarCreated" message that Explorer sends to
// every top-level window when it (re)starts, on which the icon is added
// again. The icon is deleted at remove() (the window's close).
//
// Everything after construction runs on the GUI thread, through the
// shell's dispatch; the icon and its window live until the process ends.
#include "platform/windows/status_icon.h"

#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "log/log.h"
#include "thread/latest_hand_off.h"

namespace vz::platform::win {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kCallbackMessage = WM_APP + 0x51;

class RealNotifyIcon final : public NotifyIconCalls {
 public:
  bool notify(DWORD message, NOTIFYICONDATAW& data) override {
    return Shell_NotifyIconW(message, &data) != FALSE;
  }
};

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// An icon handle from straight-alpha pixels (a 32-bit colour bitmap with
// its alpha; the mask is unused then, but must be given).
HICON make_icon(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  std::copy(image.argb.begin(), image.argb.end(), static_cast<std::uint32_t*>(bits));
  std::vector<BYTE> zeros(static_cast<std::size_t>((image.width + 15) / 16 * 2 * image.height), 0);
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

// The picture of the size nearest the task bar's small icon, larger ones first.
const IconImage* pick(const std::vector<IconImage>& images, int size) {
  const IconImage* best = nullptr;
  for (const IconImage& image : images) {
    if (image.width <= 0) continue;
    const bool fits = image.width >= size;
    if (best == nullptr) {
      best = &image;
    } else if (fits && (best->width < size || image.width < best->width)) {
      best = &image;
    } else if (!fits && best->width < size && image.width > best->width) {
      best = &image;
    }
  }
  return best;
}

class NotifyIcon final : public StatusIcon {
 public:
  NotifyIcon(StatusIconEvents& events, GuiDispatch dispatch, NotifyIconCalls& calls)
      : events_(events), dispatch_(std::move(dispatch)), calls_(calls) {
    if (!dispatch_ || !dispatch_([this] { start(); }))
      events_.placement_changed(false, "the icon could not be handed to the GUI thread");
  }

  void show(const StatusIconLook& look) override {
    if (removed_.load()) return;
    if (!looks_.offer(look, dispatch_, [this] { apply(); }))
      log::warn("status.win", "a change of the status icon could not be handed to the GUI thread");
  }

  void remove() override {
    if (removed_.exchange(true)) return;
    if (added_) {
      NOTIFYICONDATAW data = base();
      if (!calls_.notify(NIM_DELETE, data))
        log::warn("status.win", "the task bar did not take the status icon away");
      added_ = false;
    }
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
    for (const auto& [images, icon] : made_)
      if (icon != nullptr) DestroyIcon(icon);
    made_.clear();
  }

 private:
  // ---- GUI thread.

  void start() {
    if (removed_.load()) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &NotifyIcon::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kNotifyIconWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      events_.placement_changed(
          false, "the icon's window class cannot be registered: " + error_text(GetLastError()));
      return;
    }
    // Top-level (not message-only), so that the task bar's broadcast
    // reaches it; never shown.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kNotifyIconWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) {
      events_.placement_changed(false,
                                "the icon's window cannot be made: " + error_text(GetLastError()));
      return;
    }
    taskbar_created_message();
    add();
  }

  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  // The look's picture and tooltip into `data`.
  void fill(NOTIFYICONDATAW& data) {
    data.uFlags |= NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.hIcon = current_icon_;
    std::wstring tip = widen(look_ ? look_->title + "\n" + look_->tooltip : std::string());
    const std::size_t room = std::size(data.szTip) - 1;
    if (tip.size() > room) tip = tip.substr(0, room - 1) + L"\u2026";
    std::copy(tip.begin(), tip.end(), data.szTip);
    data.szTip[tip.size()] = L'\0';
  }

  // Puts the icon up as the look has it; nothing before the first look.
  void add() {
    if (window_ == nullptr || !look_ || removed_.load()) return;
    tried_ = true;
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_MESSAGE;
    data.uCallbackMessage = kCallbackMessage;
    fill(data);
    if (!calls_.notify(NIM_ADD, data)) {
      // Explorer may be starting or gone: its TaskbarCreated brings us back.
      added_ = false;
      events_.placement_changed(
          false, "the task bar's notification area is not there (Explorer is not running)");
      return;
    }
    added_ = true;
    NOTIFYICONDATAW version = base();
    version.uVersion = NOTIFYICON_VERSION_4;
    if (!calls_.notify(NIM_SETVERSION, version))
      log::warn("status.win", "the task bar refused the icon's version 4 behaviour");
    events_.placement_changed(true, "");
  }

  void apply() {
    std::optional<StatusIconLook> taken = looks_.take();
    if (!taken) return;
    StatusIconLook look = std::move(*taken);
    if (removed_.load()) return;
    const bool new_picture = !look_ || look_->images != look.images;
    look_ = std::move(look);
    if (new_picture) {
      current_icon_ = nullptr;
      if (look_->images) {
        if (const IconImage* image = pick(*look_->images, GetSystemMetrics(SM_CXSMICON))) {
          // Made once per picture (the caller keeps its pictures for the
          // run: two of them), and kept until the icon is removed.
          auto found = made_.find(look_->images.get());
          if (found == made_.end()) {
            HICON icon = make_icon(*image);
            if (icon == nullptr)
              log::warn("status.win",
                        "the status icon's picture cannot be made: " + error_text(GetLastError()));
            found = made_.emplace(look_->images.get(), icon).first;
          }
          current_icon_ = found->second;
        }
      }
    }
    if (!added_) {
      // Put up with the first look; after a refusal, the task bar's
      // TaskbarCreated says when to try again.
      if (!tried_) add();
      return;
    }
    NOTIFYICONDATAW data = base();
    fill(data);
    if (!calls_.notify(NIM_MODIFY, data)) {
      added_ = false;
      events_.placement_changed(false, "the task bar lost the status icon");
    }
  }

  void show_menu(int x, int y) {
    if (!look_ || look_->menu.empty()) return;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
      log::warn("status.win",
                "the status icon's menu cannot be made: " + error_text(GetLastError()));
      return;
    }
    for (const StatusMenuItem& item : look_->menu) {
      AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                  static_cast<UINT_PTR>(item.id), widen(item.label).c_str());
    }
    // The menu closes when the user clicks elsewhere only if our window is
    // in front (and the message after it lets the task bar settle).
    SetForegroundWindow(window_);
    // The menu is open while TrackPopupMenuEx runs: no click may land on it.
    events_.menu_shown(true);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const int chosen = static_cast<int>(TrackPopupMenuEx(
        menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y,
        window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == 0 || !look_) {
      events_.menu_shown(false);
      return;
    }
    for (const StatusMenuItem& item : look_->menu)
      if (item.id == chosen && item.enabled) events_.menu_chosen(chosen);
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->removed_.load())
      return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == taskbar_created_message() && taskbar_created_message() != 0) {
      self->add();
      return 0;
    }
    if (message == kCallbackMessage) {
      // Version 4: the event in the low word, the anchor point in wparam.
      switch (LOWORD(lparam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          self->events_.icon_activated();
          break;
        case WM_CONTEXTMENU:
          self->show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
          break;
        default:
          break;
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  StatusIconEvents& events_;
  GuiDispatch dispatch_;
  NotifyIconCalls& calls_;
  std::atomic<bool> removed_{false};

  LatestHandOff<StatusIconLook> looks_;  // the latest look not yet applied

  // GUI thread only.
  HWND window_ = nullptr;
  bool added_ = false;
  bool tried_ = false;  // an add was asked for at least once
  std::optional<StatusIconLook> look_;
  HICON current_icon_ = nullptr;
  std::map<const void*, HICON> made_;  // per picture set shown
};

// What the caller owns: the icon itself stays (its window refers to it).
class NotifyIconHandle final : public StatusIcon {
 public:
  explicit NotifyIconHandle(NotifyIcon* icon) : icon_(icon) {}
  void show(const StatusIconLook& look) override { icon_->show(look); }
  void remove() override { icon_->remove(); }

 private:
  NotifyIcon* icon_;
};

}  // namespace

NotifyIconCalls& shell_notify_icon() {
  static auto* calls = new RealNotifyIcon();
  return *calls;
}

std::unique_ptr<StatusIcon> make_notify_icon(StatusIconEvents& events, GuiDispatch dispatch,
                                             NotifyIconCalls& calls) {
  return std::make_unique<NotifyIconHandle>(new NotifyIcon(events, std::move(dispatch), calls));
}

}  // namespace vz::platform::win

namespace vz::platform {

std::unique_ptr<StatusIcon> make_native_status_icon(StatusIconEvents& events,
                                                    GuiDispatch dispatch) {
  return win::make_notify_icon(events, std::move(dispatch), win::shell_notify_icon());
}

}  // namespace vz::platform
