// The input facility on Windows: key state from GetAsyncKeyState, output
// through SendInput. Key names map to key ids through the portable table
// (platform/key_table.h) and ids to virtual-key codes (virtual_keys.h); a
// name of one character maps through the keyboard layout, with the shift,
// ctrl and alt state the character needs, or, when no key carries it, is sent
// as text.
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
// thread of its own (keyboard_hook.h). A key the hook takes never reaches
// GetAsyncKeyState, so the hook keeps its state for is_key_down. What this
// facility sends itself is marked and passes the hook untouched.
#include "platform/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "platform/key_keeping.h"
#include "platform/key_table.h"
#include "platform/windows/keyboard_hook.h"
#include "platform/windows/virtual_keys.h"
#include "platform/windows/win_util.h"

namespace vz::platform {
namespace {

using win::code_of;
using win::down;
using win::HookedKey;
using win::is_extended;
using win::KeyboardHook;
using win::kOwnInput;
using win::parse_code;
using win::resolve;
using win::scan_code_of;
using win::VirtualKey;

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
