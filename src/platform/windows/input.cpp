// The input facility on Windows: key state from GetAsyncKeyState, output
// through SendInput. Key names map to virtual-key codes through a table; a
// name of one character maps through the keyboard layout (VkKeyScanW), with
// the shift, ctrl and alt state the character needs.
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/input.h"
#include "platform/windows/win_util.h"

namespace vz::platform {
namespace {

struct VirtualKey {
  WORD vk = 0;
  WORD alternate = 0;    // the other side of a modifier (either one counts as down)
  bool shift = false;    // modifiers a character needs
  bool ctrl = false;
  bool alt = false;
};

const std::unordered_map<std::string, VirtualKey>& key_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, VirtualKey>();
    auto add = [t](std::initializer_list<const char*> names, WORD vk, WORD alternate = 0) {
      for (const char* n : names) (*t)[n] = VirtualKey{vk, alternate};
    };
    // Modifiers: the plain name is down when either side is.
    add({"ctrl", "control"}, VK_CONTROL);
    add({"left ctrl", "left control", "lctrl"}, VK_LCONTROL);
    add({"right ctrl", "right control", "rctrl"}, VK_RCONTROL);
    add({"shift"}, VK_SHIFT);
    add({"left shift", "lshift"}, VK_LSHIFT);
    add({"right shift", "rshift"}, VK_RSHIFT);
    add({"alt"}, VK_MENU);
    add({"left alt", "lalt"}, VK_LMENU);
    add({"right alt", "ralt", "alt gr", "altgr", "altgraph"}, VK_RMENU);
    add({"windows", "win", "meta", "os", "super", "cmd", "command"}, VK_LWIN, VK_RWIN);
    add({"left windows", "left win", "left meta", "left super"}, VK_LWIN);
    add({"right windows", "right win", "right meta", "right super"}, VK_RWIN);
    // Editing and navigation.
    add({"esc", "escape"}, VK_ESCAPE);
    add({"space", "spacebar"}, VK_SPACE);
    add({"enter", "return"}, VK_RETURN);
    add({"tab"}, VK_TAB);
    add({"backspace", "back"}, VK_BACK);
    add({"caps lock", "capslock"}, VK_CAPITAL);
    add({"num lock", "numlock"}, VK_NUMLOCK);
    add({"scroll lock", "scrolllock"}, VK_SCROLL);
    add({"print screen", "printscreen", "print", "prtsc", "prtscn", "snapshot"}, VK_SNAPSHOT);
    add({"pause", "break"}, VK_PAUSE);
    add({"insert", "ins"}, VK_INSERT);
    add({"delete", "del"}, VK_DELETE);
    add({"home"}, VK_HOME);
    add({"end"}, VK_END);
    add({"page up", "pageup", "pgup", "prior"}, VK_PRIOR);
    add({"page down", "pagedown", "pgdn", "next"}, VK_NEXT);
    add({"up", "arrowup", "up arrow"}, VK_UP);
    add({"down", "arrowdown", "down arrow"}, VK_DOWN);
    add({"left", "arrowleft", "left arrow"}, VK_LEFT);
    add({"right", "arrowright", "right arrow"}, VK_RIGHT);
    add({"menu", "menu key", "contextmenu", "context menu", "apps", "application"}, VK_APPS);
    add({"clear"}, VK_CLEAR);
    add({"help"}, VK_HELP);
    add({"select"}, VK_SELECT);
    add({"execute"}, VK_EXECUTE);
    add({"sleep", "standby"}, VK_SLEEP);
    // Function keys F1 to F24.
    for (int i = 1; i <= 24; ++i) {
      std::string name("f");
      name += std::to_string(i);
      (*t)[name] = VirtualKey{static_cast<WORD>(VK_F1 + i - 1)};
    }
    // Numeric keypad.
    for (int i = 0; i <= 9; ++i) {
      VirtualKey entry{static_cast<WORD>(VK_NUMPAD0 + i)};
      std::string d = std::to_string(i);
      for (const char* prefix : {"num ", "numpad ", "keypad ", "kp ", "numpad", "kp_"}) {
        std::string name(prefix);
        name += d;
        (*t)[name] = entry;
      }
    }
    add({"multiply", "num *", "numpad *", "num multiply", "numpad multiply", "kp_multiply"}, VK_MULTIPLY);
    add({"add", "num +", "numpad +", "num add", "numpad add", "num plus", "kp_add"}, VK_ADD);
    add({"subtract", "num -", "numpad -", "num subtract", "numpad subtract", "num minus", "kp_subtract"},
        VK_SUBTRACT);
    add({"divide", "num /", "numpad /", "num divide", "numpad divide", "kp_divide"}, VK_DIVIDE);
    add({"decimal", "num .", "numpad .", "num decimal", "numpad decimal", "kp_decimal"}, VK_DECIMAL);
    add({"separator", "num ,", "numpad ,", "num separator", "kp_separator"}, VK_SEPARATOR);
    add({"num enter", "numpad enter", "kp_enter"}, VK_RETURN);
    // Browser, media and launch keys, in the browser's names and spelled out.
    add({"browserback", "browser back"}, VK_BROWSER_BACK);
    add({"browserforward", "browser forward"}, VK_BROWSER_FORWARD);
    add({"browserrefresh", "browser refresh"}, VK_BROWSER_REFRESH);
    add({"browserstop", "browser stop"}, VK_BROWSER_STOP);
    add({"browsersearch", "browser search"}, VK_BROWSER_SEARCH);
    add({"browserfavorites", "browser favorites"}, VK_BROWSER_FAVORITES);
    add({"browserhome", "browser home"}, VK_BROWSER_HOME);
    add({"audiovolumemute", "volume mute", "volumemute"}, VK_VOLUME_MUTE);
    add({"audiovolumedown", "volume down", "volumedown"}, VK_VOLUME_DOWN);
    add({"audiovolumeup", "volume up", "volumeup"}, VK_VOLUME_UP);
    add({"mediatracknext", "next track", "media next"}, VK_MEDIA_NEXT_TRACK);
    add({"mediatrackprevious", "previous track", "media previous"}, VK_MEDIA_PREV_TRACK);
    add({"mediastop", "stop media", "media stop"}, VK_MEDIA_STOP);
    add({"mediaplaypause", "play/pause media", "media play pause", "play pause"}, VK_MEDIA_PLAY_PAUSE);
    add({"launchmail", "launch mail"}, VK_LAUNCH_MAIL);
    add({"launchmediaplayer", "mediaselect", "select media", "launch media player"}, VK_LAUNCH_MEDIA_SELECT);
    add({"launchapplication1", "launch application 1", "launch app 1"}, VK_LAUNCH_APP1);
    add({"launchapplication2", "launch application 2", "launch app 2"}, VK_LAUNCH_APP2);
    // Input-method keys.
    add({"kanamode", "kana", "hangulmode", "hangul"}, VK_KANA);
    add({"kanjimode", "kanji", "hanjamode", "hanja"}, VK_KANJI);
    add({"junjamode", "junja"}, VK_JUNJA);
    add({"finalmode", "final"}, VK_FINAL);
    add({"convert"}, VK_CONVERT);
    add({"nonconvert"}, VK_NONCONVERT);
    add({"accept"}, VK_ACCEPT);
    add({"modechange"}, VK_MODECHANGE);
    add({"process"}, VK_PROCESSKEY);
    add({"attn"}, VK_ATTN);
    add({"crsel"}, VK_CRSEL);
    add({"exsel"}, VK_EXSEL);
    add({"eraseeof", "erase eof"}, VK_EREOF);
    add({"play"}, VK_PLAY);
    add({"zoomtoggle", "zoom"}, VK_ZOOM);
    return t;
  }();
  return *table;
}

// One Unicode character of the basic plane, from UTF-8 text; nullopt otherwise.
std::optional<wchar_t> single_character(std::string_view name) {
  std::wstring w = win::widen(name);
  if (w.size() != 1) return std::nullopt;
  if (w[0] >= 0xD800 && w[0] <= 0xDFFF) return std::nullopt;
  return w[0];
}

VirtualKey resolve(std::string_view name) {
  const auto& table = key_table();
  if (auto it = table.find(std::string(name)); it != table.end()) return it->second;
  // A single character names the key that carries it; longer names are
  // matched without regard to ASCII case ("F6", "Ctrl"), as on X11.
  if (auto ch = single_character(name)) {
    SHORT scan = VkKeyScanW(*ch);
    if (scan != -1 && (scan & 0xFF) != 0xFF) {
      VirtualKey entry;
      entry.vk = static_cast<WORD>(scan & 0xFF);
      int state = (scan >> 8) & 0xFF;
      entry.shift = (state & 1) != 0;
      entry.ctrl = (state & 2) != 0;
      entry.alt = (state & 4) != 0;
      return entry;
    }
  } else {
    std::string lowered(name);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto it = table.find(lowered); it != table.end()) return it->second;
  }
  std::string message("unknown key: ");
  message.append(name);
  throw InputError(message);
}

bool is_extended(WORD vk) {
  switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
    case VK_NUMLOCK: case VK_DIVIDE: case VK_SNAPSHOT: case VK_CANCEL:
      return true;
    default:
      return vk >= VK_BROWSER_BACK && vk <= VK_LAUNCH_APP2;
  }
}

INPUT key_input(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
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

bool down(WORD vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

class WindowsInput final : public InputFacility {
 public:
  bool is_key_down(std::string_view key) override {
    VirtualKey entry = resolve(key);
    if (!(down(entry.vk) || (entry.alternate != 0 && down(entry.alternate)))) return false;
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

 private:
  // A character's modifiers go down before its key and up after it.
  static void append_press(const VirtualKey& entry, std::vector<INPUT>& inputs) {
    if (entry.ctrl) inputs.push_back(key_input(VK_CONTROL, false));
    if (entry.alt) inputs.push_back(key_input(VK_MENU, false));
    if (entry.shift) inputs.push_back(key_input(VK_SHIFT, false));
    inputs.push_back(key_input(entry.vk, false));
  }
  static void append_release(const VirtualKey& entry, std::vector<INPUT>& inputs) {
    inputs.push_back(key_input(entry.vk, true));
    if (entry.shift) inputs.push_back(key_input(VK_SHIFT, true));
    if (entry.alt) inputs.push_back(key_input(VK_MENU, true));
    if (entry.ctrl) inputs.push_back(key_input(VK_CONTROL, true));
  }

  static INPUT mouse_input(MouseButton button, bool up) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    switch (button) {
      case MouseButton::Left: in.mi.dwFlags = up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN; break;
      case MouseButton::Right: in.mi.dwFlags = up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN; break;
      case MouseButton::Middle: in.mi.dwFlags = up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN; break;
    }
    return in;
  }
};

}  // namespace

std::unique_ptr<InputFacility> make_native_input() { return std::make_unique<WindowsInput>(); }

}  // namespace vz::platform
