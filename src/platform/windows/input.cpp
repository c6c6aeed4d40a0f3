// The input facility on Windows: key state from GetAsyncKeyState, output
// through SendInput. Key names map to key ids through the portable table
// (platform/key_table.h) and ids to virtual-key codes here; a name of one
// character maps through the keyboard layout (VkKeyScanW), with the shift,
// ctrl and alt state the character needs, or, when no key carries it, is sent
// as text. A key's code is "<virtual key>/<scan code>", with "/" and the
// modifiers a character needs ("s", "c", "a") when it needs any ("49/2/s"
// is "!" on a US layout), or "U+<hex>" for a character sent as text.
//
// The middle, back and forward mouse buttons are keys of the table too: their
// state comes from the same GetAsyncKeyState poll (VK_MBUTTON, VK_XBUTTON1,
// VK_XBUTTON2), and pressing one sends the button.
//
// The pointer moves through SendInput in absolute coordinates over the whole
// virtual desktop (MOUSEEVENTF_VIRTUALDESK), normalised to 0-65535 over
// GetSystemMetrics(SM_*VIRTUALSCREEN); it is read with GetCursorPos and the
// monitors come from EnumDisplayMonitors. All of these are physical pixels
// because the program is per-monitor DPI aware (its manifest); a process that
// is not sees scaled coordinates on a scaled monitor. The double-click time
// is GetDoubleClickTime.
//
// Hotkeys are kept from other programs by a low-level keyboard hook on a
// thread of its own (such a hook runs on the thread that set it, which must
// pump messages): it takes the press of a kept key while its modifier is
// down, and that key's repeats and release. A key the hook takes never
// reaches GetAsyncKeyState, so the hook keeps its state for is_key_down. What
// this facility sends itself is marked and passes the hook untouched.
#include "platform/input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "platform/key_keeping.h"
#include "platform/key_table.h"
#include "platform/windows/win_util.h"

namespace vz::platform {
namespace {

struct VirtualKey {
  WORD vk = 0;
  std::optional<WORD> scan;  // the scan code a key code gave; else the layout's
  WORD alternate = 0;        // the other side of a modifier (either one counts as down)
  bool shift = false;        // modifiers a character needs
  bool ctrl = false;
  bool alt = false;
  char32_t character = 0;  // a character no key carries: sent as text
};

// The virtual-key codes of a key of the table (vk 0: Windows has none for it;
// never down, and sending it fails).
VirtualKey virtual_key_of(KeyId id) {
  const int n = static_cast<int>(id);
  if (id >= KeyId::F1 && id <= KeyId::F24) return {static_cast<WORD>(VK_F1 + n - int(KeyId::F1))};
  if (id >= KeyId::A && id <= KeyId::Z) return {static_cast<WORD>('A' + n - int(KeyId::A))};
  if (id >= KeyId::Digit0 && id <= KeyId::Digit9) {
    return {static_cast<WORD>('0' + n - int(KeyId::Digit0))};
  }
  if (id >= KeyId::Numpad0 && id <= KeyId::Numpad9) {
    return {static_cast<WORD>(VK_NUMPAD0 + n - int(KeyId::Numpad0))};
  }
  switch (id) {
    case KeyId::Ctrl:
      return {VK_CONTROL};
    case KeyId::LeftCtrl:
      return {VK_LCONTROL};
    case KeyId::RightCtrl:
      return {VK_RCONTROL};
    case KeyId::Shift:
      return {VK_SHIFT};
    case KeyId::LeftShift:
      return {VK_LSHIFT};
    case KeyId::RightShift:
      return {VK_RSHIFT};
    case KeyId::Alt:
      return {VK_MENU};
    case KeyId::LeftAlt:
      return {VK_LMENU};
    case KeyId::RightAlt:
      return {VK_RMENU};
    case KeyId::AltGraph:
      return {VK_RMENU};
    case KeyId::Windows:
      return {VK_LWIN, VK_RWIN};
    case KeyId::LeftWindows:
      return {VK_LWIN};
    case KeyId::RightWindows:
      return {VK_RWIN};
    case KeyId::CapsLock:
      return {VK_CAPITAL};
    case KeyId::NumLock:
      return {VK_NUMLOCK};
    case KeyId::ScrollLock:
      return {VK_SCROLL};
    case KeyId::Escape:
      return {VK_ESCAPE};
    case KeyId::Space:
      return {VK_SPACE};
    case KeyId::Enter:
      return {VK_RETURN};
    case KeyId::Tab:
      return {VK_TAB};
    case KeyId::Backspace:
      return {VK_BACK};
    case KeyId::Insert:
      return {VK_INSERT};
    case KeyId::Delete:
      return {VK_DELETE};
    case KeyId::Clear:
      return {VK_CLEAR};
    case KeyId::Up:
      return {VK_UP};
    case KeyId::Down:
      return {VK_DOWN};
    case KeyId::Left:
      return {VK_LEFT};
    case KeyId::Right:
      return {VK_RIGHT};
    case KeyId::Home:
      return {VK_HOME};
    case KeyId::End:
      return {VK_END};
    case KeyId::PageUp:
      return {VK_PRIOR};
    case KeyId::PageDown:
      return {VK_NEXT};
    case KeyId::PrintScreen:
      return {VK_SNAPSHOT};
    case KeyId::SysReq:
      return {VK_SNAPSHOT};
    case KeyId::Pause:
      return {VK_PAUSE};
    case KeyId::Break:
      return {VK_PAUSE};
    case KeyId::ContextMenu:
      return {VK_APPS};
    case KeyId::Help:
      return {VK_HELP};
    case KeyId::Select:
      return {VK_SELECT};
    case KeyId::Execute:
      return {VK_EXECUTE};
    case KeyId::Cancel:
      return {VK_CANCEL};
    case KeyId::ZoomToggle:
      return {VK_ZOOM};
    case KeyId::Sleep:
      return {VK_SLEEP};
    case KeyId::NumpadEnter:
      return {VK_RETURN};
    case KeyId::NumpadMultiply:
      return {VK_MULTIPLY};
    case KeyId::NumpadAdd:
      return {VK_ADD};
    case KeyId::NumpadSubtract:
      return {VK_SUBTRACT};
    case KeyId::NumpadDivide:
      return {VK_DIVIDE};
    case KeyId::NumpadDecimal:
      return {VK_DECIMAL};
    case KeyId::NumpadSeparator:
      return {VK_SEPARATOR};
    case KeyId::VolumeMute:
      return {VK_VOLUME_MUTE};
    case KeyId::VolumeDown:
      return {VK_VOLUME_DOWN};
    case KeyId::VolumeUp:
      return {VK_VOLUME_UP};
    case KeyId::MediaPlayPause:
      return {VK_MEDIA_PLAY_PAUSE};
    case KeyId::MediaStop:
      return {VK_MEDIA_STOP};
    case KeyId::MediaNext:
      return {VK_MEDIA_NEXT_TRACK};
    case KeyId::MediaPrevious:
      return {VK_MEDIA_PREV_TRACK};
    case KeyId::BrowserBack:
      return {VK_BROWSER_BACK};
    case KeyId::BrowserForward:
      return {VK_BROWSER_FORWARD};
    case KeyId::BrowserRefresh:
      return {VK_BROWSER_REFRESH};
    case KeyId::BrowserStop:
      return {VK_BROWSER_STOP};
    case KeyId::BrowserSearch:
      return {VK_BROWSER_SEARCH};
    case KeyId::BrowserFavorites:
      return {VK_BROWSER_FAVORITES};
    case KeyId::BrowserHome:
      return {VK_BROWSER_HOME};
    case KeyId::LaunchMail:
      return {VK_LAUNCH_MAIL};
    case KeyId::LaunchMediaPlayer:
      return {VK_LAUNCH_MEDIA_SELECT};
    case KeyId::LaunchApp1:
      return {VK_LAUNCH_APP1};
    case KeyId::LaunchApp2:
      return {VK_LAUNCH_APP2};
    case KeyId::KanaMode:
      return {VK_KANA};
    case KeyId::HangulMode:
      return {VK_HANGUL};
    case KeyId::KanjiMode:
      return {VK_KANJI};
    case KeyId::HanjaMode:
      return {VK_HANJA};
    case KeyId::JunjaMode:
      return {VK_JUNJA};
    case KeyId::FinalMode:
      return {VK_FINAL};
    case KeyId::Convert:
      return {VK_CONVERT};
    case KeyId::NonConvert:
      return {VK_NONCONVERT};
    case KeyId::Accept:
      return {VK_ACCEPT};
    case KeyId::ModeChange:
      return {VK_MODECHANGE};
    case KeyId::Process:
      return {VK_PROCESSKEY};
    case KeyId::Attn:
      return {VK_ATTN};
    case KeyId::CrSel:
      return {VK_CRSEL};
    case KeyId::ExSel:
      return {VK_EXSEL};
    case KeyId::EraseEof:
      return {VK_EREOF};
    case KeyId::Play:
      return {VK_PLAY};
    case KeyId::MouseMiddle:
      return {VK_MBUTTON};
    case KeyId::MouseBack:
      return {VK_XBUTTON1};
    case KeyId::MouseForward:
      return {VK_XBUTTON2};
    default:
      return {};  // no virtual-key code (undo, copy, hyper, ...), the ranges above, Count
  }
}

// What a name stands for here. A character no key of the layout carries is
// sent as that character (KEYEVENTF_UNICODE) and is never down.
VirtualKey resolve(std::string_view name) {
  const std::optional<KeyTarget> target = find_key(name);
  if (!target) {
    std::string message("unknown key name: ");
    message.append(name);
    throw InputError(message);
  }
  if (target->id) return virtual_key_of(*target->id);
  VirtualKey entry;
  entry.character = target->character;
  if (target->character <= 0xFFFF) {
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(target->character));
    if (scan != -1 && (scan & 0xFF) != 0xFF) {
      entry.vk = static_cast<WORD>(scan & 0xFF);
      const int state = (scan >> 8) & 0xFF;
      entry.shift = (state & 1) != 0;
      entry.ctrl = (state & 2) != 0;
      entry.alt = (state & 4) != 0;
    }
  }
  return entry;
}

bool is_extended(WORD vk) {
  switch (vk) {
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_NUMLOCK:
    case VK_DIVIDE:
    case VK_SNAPSHOT:
    case VK_CANCEL:
      return true;
    default:
      return vk >= VK_BROWSER_BACK && vk <= VK_LAUNCH_APP2;
  }
}

WORD scan_code_of(WORD vk) { return static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)); }
// Marks what this facility sends, so that its own hook lets it pass.
constexpr ULONG_PTR kOwnInput = 0x565A4F55;

bool is_mouse_vk(WORD vk) { return vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2; }

// A press or release of a mouse button (VK_LBUTTON ... VK_XBUTTON2).
INPUT button_input(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  switch (vk) {
    case VK_LBUTTON:
      in.mi.dwFlags = up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
      break;
    case VK_RBUTTON:
      in.mi.dwFlags = up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN;
      break;
    case VK_MBUTTON:
      in.mi.dwFlags = up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
      break;
    default:
      in.mi.dwFlags = up ? MOUSEEVENTF_XUP : MOUSEEVENTF_XDOWN;
      in.mi.mouseData = vk == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2;
      break;
  }
  return in;
}

INPUT key_input(WORD vk, bool up, std::optional<WORD> scan = std::nullopt) {
  if (is_mouse_vk(vk)) return button_input(vk, up);
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.dwExtraInfo = kOwnInput;
  in.ki.wVk = vk;
  in.ki.wScan = scan ? *scan : scan_code_of(vk);
  in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

void send(std::vector<INPUT>& inputs, std::string_view what) {
  if (inputs.empty()) return;
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    std::string message("could not send ");
    message.append(what).append(": ").append(win::error_text(GetLastError()));
    throw InputError(message);
  }
}

// The normalised absolute coordinate (0-65535) that Windows maps back onto
// pixel `offset` of a `size`-pixel virtual desktop: it takes the pixel as
// floor(normalised * size / 65536), so the smallest value that lands on the
// pixel is rounded up from offset * 65536 / size.
LONG normalised(int offset, int size) {
  if (size <= 1) return 0;
  const std::int64_t value = (static_cast<std::int64_t>(offset) * 65536 + size - 1) / size;
  return static_cast<LONG>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<ScreenRect>*>(list)->push_back(
        {r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return TRUE;
}

bool down(WORD vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

std::string code_of(const VirtualKey& entry) {
  if (entry.vk == 0) {
    if (entry.character == 0) throw InputError("this key cannot be sent on Windows");
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(entry.character));
    return text;
  }
  std::string code = std::to_string(entry.vk) + "/" + std::to_string(scan_code_of(entry.vk));
  if (entry.shift || entry.ctrl || entry.alt) {
    code += "/";
    if (entry.shift) code += "s";
    if (entry.ctrl) code += "c";
    if (entry.alt) code += "a";
  }
  return code;
}

// A key code as code_of writes it.
VirtualKey parse_code(std::string_view code) {
  const auto fail = [&]() -> VirtualKey {
    std::string message("not a key code: ");
    message.append(code.substr(0, 40));
    throw InputError(message);
  };
  const auto number = [](std::string_view text, unsigned base,
                         unsigned max) -> std::optional<unsigned> {
    if (text.empty() || text.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * base + digit;
    }
    if (value > max) return std::nullopt;
    return value;
  };
  VirtualKey entry;
  if (code.starts_with("U+")) {
    const auto character = number(code.substr(2), 16, 0x10FFFF);
    if (!character || *character == 0) return fail();
    entry.character = static_cast<char32_t>(*character);
    return entry;
  }
  const std::size_t slash = code.find('/');
  if (slash == std::string_view::npos) return fail();
  const std::size_t second = code.find('/', slash + 1);
  const auto vk = number(code.substr(0, slash), 10, 254);
  const auto scan =
      number(code.substr(slash + 1, second == std::string_view::npos ? std::string_view::npos
                                                                     : second - slash - 1),
             10, 0xFFFF);
  if (!vk || *vk == 0 || !scan) return fail();
  entry.vk = static_cast<WORD>(*vk);
  entry.scan = static_cast<WORD>(*scan);
  if (second != std::string_view::npos) {
    const std::string_view modifiers = code.substr(second + 1);
    if (modifiers.empty()) return fail();
    for (char c : modifiers) {
      bool& flag = c == 's' ? entry.shift : c == 'c' ? entry.ctrl : entry.alt;
      if ((c != 's' && c != 'c' && c != 'a') || flag) return fail();
      flag = true;
    }
  }
  return entry;
}
// A key the hook takes: either of its codes, while either code of its
// modifier is down (no modifier: always).
struct HookedKey {
  WORD vk = 0, alternate = 0;
  WORD modifier = 0, modifier_alternate = 0;
};

// The low-level keyboard hook and the state of the keys it took.
class KeyboardHook {
 public:
  // Sets the hook on a thread of its own; throws InputError when it cannot.
  KeyboardHook() {
    std::promise<bool> started;
    auto set = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    if (!set.get()) {
      thread_.join();
      throw InputError("cannot watch the keyboard: " + win::error_text(error_));
    }
  }
  ~KeyboardHook() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;

  void set_keys(std::vector<HookedKey> keys) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
  }
  // Whether the hook took a press of `vk` that is still down, or has taken
  // one since the last look (then forgotten, like the transition bit).
  bool took(WORD vk) {
    std::lock_guard lock(mutex_);
    const bool tapped = tapped_.erase(vk) > 0;
    return tapped || held_.count(vk) > 0;
  }

 private:
  static LRESULT CALLBACK procedure(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
      const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
      KeyboardHook* self = current_.load();
      if (self != nullptr && key->dwExtraInfo != kOwnInput) {
        const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        if (self->takes(static_cast<WORD>(key->vkCode), press)) return 1;
      }
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  bool takes(WORD vk, bool press) {
    std::lock_guard lock(mutex_);
    if (!press) return held_.erase(vk) > 0;  // the release of a press taken
    if (held_.count(vk) > 0) return true;    // its repeats
    for (const HookedKey& key : keys_) {
      if (vk != key.vk && vk != key.alternate) continue;
      if (key.modifier != 0 && !down(key.modifier) &&
          (key.modifier_alternate == 0 || !down(key.modifier_alternate))) {
        continue;
      }
      held_.insert(vk);
      tapped_.insert(vk);
      return true;
    }
    return false;
  }

  void run(std::promise<bool>& started) {
    thread_id_ = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue
    current_.store(this);
    HHOOK hook =
        SetWindowsHookExW(WH_KEYBOARD_LL, &KeyboardHook::procedure, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      error_ = GetLastError();
      current_.store(nullptr);
      started.set_value(false);
      return;
    }
    started.set_value(true);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
    current_.store(nullptr);
  }

  // The one hook of the process (a hook procedure carries no pointer).
  static inline std::atomic<KeyboardHook*> current_{nullptr};

  std::thread thread_;
  DWORD thread_id_ = 0;
  DWORD error_ = 0;
  std::mutex mutex_;
  std::vector<HookedKey> keys_;
  std::set<WORD> held_;
  std::set<WORD> tapped_;
};

// Down now, or pressed since the last look (GetAsyncKeyState's transition
// bit): the listener polls every 10 ms, and a tap shorter than that (macro
// pads send taps of 3-6 ms) is then still seen, once, by the next look.
bool down_or_tapped(WORD vk) { return (GetAsyncKeyState(vk) & 0x8001) != 0; }

// How long a pointer move may take to show in GetCursorPos, in milliseconds.
constexpr int kMoveSettleMs = 100;

class WindowsInput final : public InputFacility {
 public:
  bool is_key_down(std::string_view key) override {
    VirtualKey entry = resolve(key);
    if (entry.vk == 0) return false;
    // Both sides are looked at, so that neither transition bit is left set.
    bool main = down_or_tapped(entry.vk);
    bool other = entry.alternate != 0 && down_or_tapped(entry.alternate);
    {
      std::lock_guard lock(hook_mutex_);
      if (hook_) {
        main = hook_->took(entry.vk) || main;
        other = (entry.alternate != 0 && hook_->took(entry.alternate)) || other;
      }
    }
    if (!main && !other) return false;
    if (entry.shift && !down(VK_SHIFT)) return false;
    if (entry.ctrl && !down(VK_CONTROL)) return false;
    if (entry.alt && !down(VK_MENU)) return false;
    return true;
  }

  void press_key(std::string_view key) override {
    VirtualKey entry = resolve(key);
    std::vector<INPUT> inputs;
    append_press(entry, inputs);
    send(inputs, key);
  }

  void release_key(std::string_view key) override {
    VirtualKey entry = resolve(key);
    std::vector<INPUT> inputs;
    append_release(entry, inputs);
    send(inputs, key);
  }

  void tap_key(std::string_view key) override {
    VirtualKey entry = resolve(key);
    std::vector<INPUT> inputs;
    append_press(entry, inputs);
    append_release(entry, inputs);
    send(inputs, key);
  }

  std::string key_code(std::string_view key) override { return code_of(resolve(key)); }

  void press_code(std::string_view code) override {
    std::vector<INPUT> inputs;
    append_press(parse_code(code), inputs);
    send(inputs, code);
  }

  void release_code(std::string_view code) override {
    std::vector<INPUT> inputs;
    append_release(parse_code(code), inputs);
    send(inputs, code);
  }

  // A character sent as text is never down.
  bool is_code_down(std::string_view code) override {
    const VirtualKey entry = parse_code(code);
    return entry.vk != 0 && down(entry.vk);
  }

  bool has_mouse() const override { return true; }

  void click(MouseButton button) override {
    std::vector<INPUT> inputs{mouse_input(button, false), mouse_input(button, true)};
    send(inputs, "mouse click");
  }
  void press_button(MouseButton button) override {
    std::vector<INPUT> inputs{mouse_input(button, false)};
    send(inputs, "mouse press");
  }
  void release_button(MouseButton button) override {
    std::vector<INPUT> inputs{mouse_input(button, true)};
    send(inputs, "mouse release");
  }

  bool can_place_pointer() const override { return true; }

  ScreenPoint pointer_position() override {
    POINT point{};
    if (!GetCursorPos(&point)) {
      throw InputError("could not read the pointer: " + win::error_text(GetLastError()));
    }
    return {point.x, point.y};
  }

  void move_pointer(ScreenPoint point) override {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = normalised(point.x - left, width);
    in.mi.dy = normalised(point.y - top, height);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    std::vector<INPUT> inputs{in};
    send(inputs, "pointer move");
    // SendInput queues the move; the cursor's place follows a moment later
    // (under Wine through the X server). Waiting, briefly, until it is there
    // keeps the contract that a read or a click after this call sees the new
    // place. A cursor held elsewhere (ClipCursor) ends the wait unmet.
    for (int waited = 0; waited < kMoveSettleMs; ++waited) {
      POINT now{};
      if (GetCursorPos(&now) && now.x == point.x && now.y == point.y) return;
      Sleep(1);
    }
  }

  std::vector<ScreenRect> monitors() override {
    std::vector<ScreenRect> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list))) {
      throw InputError("could not list the monitors: " + win::error_text(GetLastError()));
    }
    return list;
  }

  std::optional<std::chrono::milliseconds> double_click_time() override {
    return std::chrono::milliseconds(GetDoubleClickTime());
  }

  // The hook runs only while there is something to keep.
  KeepResult keep_keys(const std::vector<KeyCombination>& combinations) override {
    std::vector<std::optional<KeepPlan>> plans;
    for (const KeyCombination& combination : combinations) plans.push_back(keep_plan(combination));
    KeepResult result = KeepResult::Kept;
    std::vector<HookedKey> keys;
    for (const std::optional<KeepPlan>& plan : plans) {
      const VirtualKey key = plan ? resolve(plan->key) : VirtualKey{};
      const VirtualKey modifier =
          plan && !plan->modifier.empty() ? resolve(plan->modifier) : VirtualKey{};
      if (!plan || key.vk == 0) {
        result = KeepResult::Unsupported;
        continue;
      }
      keys.push_back({key.vk, key.alternate, modifier.vk, modifier.alternate});
    }
    std::lock_guard lock(hook_mutex_);
    if (keys.empty()) {
      hook_.reset();
      return result;
    }
    if (!hook_) {
      try {
        hook_ = std::make_unique<KeyboardHook>();
      } catch (const InputError& error) {
        log::warn("win.input", error.what());
        return KeepResult::Unsupported;
      }
    }
    hook_->set_keys(std::move(keys));
    return result;
  }

 private:
  std::mutex hook_mutex_;
  std::unique_ptr<KeyboardHook> hook_;

  // A character's modifiers go down before its key and up after it. A
  // character no key carries goes as text; a key without a code fails.
  static void append_press(const VirtualKey& entry, std::vector<INPUT>& inputs) {
    if (entry.vk == 0) {
      append_text(entry, false, inputs);
      return;
    }
    if (entry.ctrl) inputs.push_back(key_input(VK_CONTROL, false));
    if (entry.alt) inputs.push_back(key_input(VK_MENU, false));
    if (entry.shift) inputs.push_back(key_input(VK_SHIFT, false));
    inputs.push_back(key_input(entry.vk, false, entry.scan));
  }
  static void append_release(const VirtualKey& entry, std::vector<INPUT>& inputs) {
    if (entry.vk == 0) {
      append_text(entry, true, inputs);
      return;
    }
    inputs.push_back(key_input(entry.vk, true, entry.scan));
    if (entry.shift) inputs.push_back(key_input(VK_SHIFT, true));
    if (entry.alt) inputs.push_back(key_input(VK_MENU, true));
    if (entry.ctrl) inputs.push_back(key_input(VK_CONTROL, true));
  }
  static void append_text(const VirtualKey& entry, bool up, std::vector<INPUT>& inputs) {
    if (entry.character == 0) throw InputError("this key cannot be sent on Windows");
    std::vector<wchar_t> units;
    if (entry.character > 0xFFFF) {
      const char32_t rest = entry.character - 0x10000;
      units = {static_cast<wchar_t>(0xD800 + (rest >> 10)),
               static_cast<wchar_t>(0xDC00 + (rest & 0x3FF))};
    } else {
      units = {static_cast<wchar_t>(entry.character)};
    }
    for (wchar_t unit : units) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.dwExtraInfo = kOwnInput;
      in.ki.wScan = unit;
      in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(in);
    }
  }

  static INPUT mouse_input(MouseButton button, bool up) {
    switch (button) {
      case MouseButton::Left:
        return button_input(VK_LBUTTON, up);
      case MouseButton::Right:
        return button_input(VK_RBUTTON, up);
      case MouseButton::Middle:
        break;
    }
    return button_input(VK_MBUTTON, up);
  }
};

}  // namespace

std::unique_ptr<InputFacility> make_native_input() { return std::make_unique<WindowsInput>(); }

}  // namespace vz::platform
