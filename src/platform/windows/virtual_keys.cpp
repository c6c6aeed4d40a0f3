// Key names and key codes as Windows' virtual keys.
#include "platform/windows/virtual_keys.h"

#include <cstdio>

#include "platform/input.h"

namespace vz::platform::win {

// Function keys, letters and digits are computed from their offset in a run, and the other keys
// are looked up one by one. Only table keys come through here; resolve() handles single
// characters. A key that matches nothing comes back with vk and character both 0, which code_of()
// refuses.
VirtualKey virtual_key_of(KeyId id) {
  const int n = static_cast<int>(id);
  // The arithmetic needs KeyId to list F1 to F24 in unbroken order, as Windows numbers them: F5 is
  // VK_F1 + 4, or 0x74. The runs below rest on the same rule.
  if (id >= KeyId::F1 && id <= KeyId::F24) return {static_cast<WORD>(VK_F1 + n - int(KeyId::F1))};
  // Windows defines no VK_ names for letters and digits; their codes are the ASCII values of the
  // capitals and digits, so C is 65 + 2 = 67.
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
    // Shares its virtual key with RightAlt, so the two give the same key code.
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
    // Windows has one virtual key for both Enter keys, so this result equals that of Enter.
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
      // Windows gives kana and hangul one value, and kanji and hanja another. The switch runs over
      // KeyId, so equal results do not clash as case labels.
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

// A table key goes to virtual_key_of(); a character is looked up on the current keyboard layout,
// which may also call for modifiers. If the layout has no key for it, vk stays 0 and only the
// character is set.
VirtualKey resolve(std::string_view name) {
  const std::optional<KeyTarget> target = find_key(name);
  if (!target) {
    std::string message("unknown key name: ");
    message.append(name);
    throw InputError(message);
  }
  if (target->id) return virtual_key_of(*target->id);
  VirtualKey entry;
  // Kept even when a key is found below; code_of() tests vk first, so the character counts only
  // when vk is 0.
  entry.character = target->character;
  // VkKeyScanW takes a single UTF-16 unit. Without this test the cast would cut U+1F600 down to
  // 0xF600 and look up a different character.
  if (target->character <= 0xFFFF) {
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(target->character));
    // The low byte is the virtual key and the high byte the modifier bits. On a US layout "!"
    // gives 0x0131: vk 0x31 (49) with bit 1, shift. A character typed with AltGr has bits 2 and 4,
    // so ctrl and alt are both set.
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

// Extended keys share their base scan code with another key and differ by a prefix: the Up arrow
// and numpad 8 are both 0x48. Unmarked, a key sent by scan code could arrive as its numpad twin.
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
      // One unbroken run of codes that holds the browser, volume, media and launch keys.
      return vk >= VK_BROWSER_BACK && vk <= VK_LAUNCH_APP2;
  }
}

// Gives 0 when the layout has no scan code for the key. The extended prefix is not part of the
// result, which is why is_extended() is a separate question.
WORD scan_code_of(WORD vk) { return static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)); }

// Writes the form that parse_code() reads back. The scan code is looked up afresh from the current
// layout, not taken from entry.scan.
std::string code_of(const VirtualKey& entry) {
  if (entry.vk == 0) {
    if (entry.character == 0) throw InputError("this key cannot be sent on Windows");
    char text[16];
    // Pads to at least four digits, so "é" becomes U+00E9. Even eight hex digits with the prefix
    // and terminator fit the buffer.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(entry.character));
    return text;
  }
  std::string code = std::to_string(entry.vk) + "/" + std::to_string(scan_code_of(entry.vk));
  if (entry.shift || entry.ctrl || entry.alt) {
    code += "/";
    // Letters are written in the fixed order s, c, a, so equal modifiers give equal text;
    // parse_code() takes them in any order.
    if (entry.shift) code += "s";
    if (entry.ctrl) code += "c";
    if (entry.alt) code += "a";
  }
  return code;
}

VirtualKey parse_code(std::string_view code) {
  // Always throws; the return type only lets callers write "return fail()". The message quotes at
  // most the first 40 bytes of the input.
  const auto fail = [&]() -> VirtualKey {
    std::string message("not a key code: ");
    message.append(code.substr(0, 40));
    throw InputError(message);
  };
  // Strict on purpose of a single spelling: signs, spaces and lower-case hex digits give nullopt.
  const auto number = [](std::string_view text, unsigned base,
                         unsigned max) -> std::optional<unsigned> {
    // Six digits reach at most 0xFFFFFF, so value cannot overflow before it is compared with max.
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
    // Zero is refused because a character of 0 means "none" in VirtualKey.
    if (!character || *character == 0) return fail();
    entry.character = static_cast<char32_t>(*character);
    return entry;
  }
  const std::size_t slash = code.find('/');
  if (slash == std::string_view::npos) return fail();
  const std::size_t second = code.find('/', slash + 1);
  const auto vk = number(code.substr(0, slash), 10, 254);
  // The scan code ends at the second slash, or at the end of the text. In "49/2/s" the slashes are
  // at 2 and 4, so one character is taken from index 3.
  const auto scan =
      number(code.substr(slash + 1, second == std::string_view::npos ? std::string_view::npos
                                                                     : second - slash - 1),
             10, 0xFFFF);
  // A scan code of 0 is accepted, since scan_code_of() can produce it; a virtual key of 0 means no
  // key and is refused.
  if (!vk || *vk == 0 || !scan) return fail();
  entry.vk = static_cast<WORD>(*vk);
  entry.scan = static_cast<WORD>(*scan);
  if (second != std::string_view::npos) {
    const std::string_view modifiers = code.substr(second + 1);
    if (modifiers.empty()) return fail();
    for (char c : modifiers) {
      // An unknown letter also binds to alt here, so the check below must come before the write.
      // It refuses repeats too: in "ss" the second s finds shift already set.
      bool& flag = c == 's' ? entry.shift : c == 'c' ? entry.ctrl : entry.alt;
      if ((c != 's' && c != 'c' && c != 'a') || flag) return fail();
      flag = true;
    }
  }
  return entry;
}

}  // namespace vz::platform::win
