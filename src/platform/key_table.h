// The one table of key names: every name a key may be given (the page's key
// names, the browser's key values it comes from, and spelled-out aliases)
// mapped to a neutral key id. The backends map only ids to their own codes
// (X keysyms, Windows virtual-key codes), so every platform knows the same
// names.
//
// A name that is not in the table but is one printable character names the
// key that carries that character on the user's layout ("!" is the "1" key
// with shift on a US layout); the backend finds that key. Every other name is
// unknown, and the input facility refuses it.
//
// Three mouse buttons (middle, back, forward) are keys of the table too:
// they may be held, tested and sent like any key.
//
// Names are matched without regard to ASCII case, so names kept by older
// settings files ("F6", "Page Down") still work; the page itself sends
// lower-case names (see normalize_key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/utf8.h"

namespace vz::platform {

enum class KeyId : std::uint8_t {
  // Modifiers: the plain name is down when either side is.
  Ctrl,
  LeftCtrl,
  RightCtrl,
  Shift,
  LeftShift,
  RightShift,
  Alt,
  LeftAlt,
  RightAlt,
  AltGraph,
  Windows,
  LeftWindows,
  RightWindows,
  Hyper,
  Compose,
  // Locks.
  CapsLock,
  NumLock,
  ScrollLock,
  // Editing, white space and navigation.
  Escape,
  Space,
  Enter,
  Tab,
  Backspace,
  Insert,
  Delete,
  Clear,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  // System and command keys.
  PrintScreen,
  SysReq,
  Pause,
  Break,
  ContextMenu,
  Help,
  Select,
  Execute,
  Undo,
  Redo,
  Find,
  Cancel,
  Copy,
  Cut,
  Paste,
  ZoomToggle,
  ZoomIn,
  ZoomOut,
  Sleep,
  WakeUp,
  PowerOff,
  LogOff,
  Hibernate,
  Eject,
  BrightnessUp,
  BrightnessDown,
  // Function keys.
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  // Letters and digits of the main block.
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  // Numeric keypad.
  Numpad0,
  Numpad1,
  Numpad2,
  Numpad3,
  Numpad4,
  Numpad5,
  Numpad6,
  Numpad7,
  Numpad8,
  Numpad9,
  NumpadEnter,
  NumpadMultiply,
  NumpadAdd,
  NumpadSubtract,
  NumpadDivide,
  NumpadDecimal,
  NumpadEqual,
  NumpadSeparator,
  // Media, browser and launch keys.
  VolumeMute,
  VolumeDown,
  VolumeUp,
  MediaPlayPause,
  MediaPlay,
  MediaPause,
  MediaStop,
  MediaNext,
  MediaPrevious,
  MediaRecord,
  MediaRewind,
  MediaFastForward,
  BrowserBack,
  BrowserForward,
  BrowserRefresh,
  BrowserStop,
  BrowserSearch,
  BrowserFavorites,
  BrowserHome,
  LaunchMail,
  LaunchMediaPlayer,
  LaunchApp1,
  LaunchApp2,
  LaunchWebBrowser,
  // Input-method and terminal keys.
  KanaMode,
  HangulMode,
  KanjiMode,
  HanjaMode,
  JunjaMode,
  FinalMode,
  Convert,
  NonConvert,
  Accept,
  ModeChange,
  Process,
  Hiragana,
  Katakana,
  HiraganaKatakana,
  ZenkakuHankaku,
  Eisu,
  Romaji,
  Attn,
  CrSel,
  ExSel,
  EraseEof,
  Play,
  // Mouse buttons that may start and stop output like keys: the middle
  // button and the two side buttons of gaming mice.
  MouseMiddle,
  MouseBack,
  MouseForward,
  Count  // not a key: the number of ids
};

inline constexpr std::size_t kKeyIdCount = static_cast<std::size_t>(KeyId::Count);

struct KeyName {
  std::string_view name;
  KeyId id;
};

// Names, lower-case. F1-F24, letters, digits and the keypad digits are added
// by pattern in find_key (below) instead of row by row.
// clang-format off
inline constexpr KeyName kKeyNames[] = {
    {"ctrl", KeyId::Ctrl}, {"control", KeyId::Ctrl},
    {"left ctrl", KeyId::LeftCtrl}, {"left control", KeyId::LeftCtrl}, {"lctrl", KeyId::LeftCtrl},
    {"right ctrl", KeyId::RightCtrl}, {"right control", KeyId::RightCtrl}, {"rctrl", KeyId::RightCtrl},
    {"shift", KeyId::Shift},
    {"left shift", KeyId::LeftShift}, {"lshift", KeyId::LeftShift},
    {"right shift", KeyId::RightShift}, {"rshift", KeyId::RightShift},
    {"alt", KeyId::Alt},
    {"left alt", KeyId::LeftAlt}, {"lalt", KeyId::LeftAlt},
    {"right alt", KeyId::RightAlt}, {"ralt", KeyId::RightAlt},
    {"altgraph", KeyId::AltGraph}, {"alt gr", KeyId::AltGraph}, {"altgr", KeyId::AltGraph},
    {"windows", KeyId::Windows}, {"win", KeyId::Windows}, {"meta", KeyId::Windows},
    {"os", KeyId::Windows}, {"super", KeyId::Windows}, {"cmd", KeyId::Windows},
    {"command", KeyId::Windows},
    {"left windows", KeyId::LeftWindows}, {"left win", KeyId::LeftWindows},
    {"left meta", KeyId::LeftWindows}, {"left super", KeyId::LeftWindows},
    {"right windows", KeyId::RightWindows}, {"right win", KeyId::RightWindows},
    {"right meta", KeyId::RightWindows}, {"right super", KeyId::RightWindows},
    {"hyper", KeyId::Hyper}, {"compose", KeyId::Compose},
    {"caps lock", KeyId::CapsLock}, {"capslock", KeyId::CapsLock},
    {"num lock", KeyId::NumLock}, {"numlock", KeyId::NumLock},
    {"scroll lock", KeyId::ScrollLock}, {"scrolllock", KeyId::ScrollLock},
    {"esc", KeyId::Escape}, {"escape", KeyId::Escape},
    {"space", KeyId::Space}, {"spacebar", KeyId::Space}, {" ", KeyId::Space},
    {"enter", KeyId::Enter}, {"return", KeyId::Enter},
    {"tab", KeyId::Tab},
    {"backspace", KeyId::Backspace}, {"back", KeyId::Backspace},
    {"insert", KeyId::Insert}, {"ins", KeyId::Insert},
    {"delete", KeyId::Delete}, {"del", KeyId::Delete},
    {"clear", KeyId::Clear},
    {"up", KeyId::Up}, {"arrowup", KeyId::Up}, {"up arrow", KeyId::Up},
    {"down", KeyId::Down}, {"arrowdown", KeyId::Down}, {"down arrow", KeyId::Down},
    {"left", KeyId::Left}, {"arrowleft", KeyId::Left}, {"left arrow", KeyId::Left},
    {"right", KeyId::Right}, {"arrowright", KeyId::Right}, {"right arrow", KeyId::Right},
    {"home", KeyId::Home}, {"end", KeyId::End},
    {"page up", KeyId::PageUp}, {"pageup", KeyId::PageUp}, {"pgup", KeyId::PageUp},
    {"prior", KeyId::PageUp},
    {"page down", KeyId::PageDown}, {"pagedown", KeyId::PageDown}, {"pgdn", KeyId::PageDown},
    {"next", KeyId::PageDown},
    {"print screen", KeyId::PrintScreen}, {"printscreen", KeyId::PrintScreen},
    {"print", KeyId::PrintScreen}, {"prtsc", KeyId::PrintScreen}, {"prtscn", KeyId::PrintScreen},
    {"snapshot", KeyId::PrintScreen},
    {"sys req", KeyId::SysReq}, {"sysreq", KeyId::SysReq},
    {"pause", KeyId::Pause}, {"break", KeyId::Break},
    {"contextmenu", KeyId::ContextMenu}, {"context menu", KeyId::ContextMenu},
    {"menu", KeyId::ContextMenu}, {"menu key", KeyId::ContextMenu}, {"apps", KeyId::ContextMenu},
    {"application", KeyId::ContextMenu},
    {"help", KeyId::Help}, {"select", KeyId::Select}, {"execute", KeyId::Execute},
    {"undo", KeyId::Undo}, {"redo", KeyId::Redo}, {"find", KeyId::Find},
    {"cancel", KeyId::Cancel}, {"copy", KeyId::Copy}, {"cut", KeyId::Cut},
    {"paste", KeyId::Paste},
    {"zoomtoggle", KeyId::ZoomToggle}, {"zoom", KeyId::ZoomToggle},
    {"zoomin", KeyId::ZoomIn}, {"zoomout", KeyId::ZoomOut},
    {"sleep", KeyId::Sleep}, {"standby", KeyId::Sleep}, {"wakeup", KeyId::WakeUp},
    {"power", KeyId::PowerOff}, {"poweroff", KeyId::PowerOff}, {"logoff", KeyId::LogOff},
    {"hibernate", KeyId::Hibernate}, {"eject", KeyId::Eject},
    {"brightnessup", KeyId::BrightnessUp}, {"brightnessdown", KeyId::BrightnessDown},
    {"num enter", KeyId::NumpadEnter}, {"numpad enter", KeyId::NumpadEnter},
    {"kp_enter", KeyId::NumpadEnter},
    {"multiply", KeyId::NumpadMultiply}, {"num *", KeyId::NumpadMultiply},
    {"numpad *", KeyId::NumpadMultiply}, {"num multiply", KeyId::NumpadMultiply},
    {"numpad multiply", KeyId::NumpadMultiply}, {"kp_multiply", KeyId::NumpadMultiply},
    {"add", KeyId::NumpadAdd}, {"num +", KeyId::NumpadAdd}, {"numpad +", KeyId::NumpadAdd},
    {"num add", KeyId::NumpadAdd}, {"numpad add", KeyId::NumpadAdd},
    {"num plus", KeyId::NumpadAdd}, {"kp_add", KeyId::NumpadAdd},
    {"subtract", KeyId::NumpadSubtract}, {"num -", KeyId::NumpadSubtract},
    {"numpad -", KeyId::NumpadSubtract}, {"num subtract", KeyId::NumpadSubtract},
    {"numpad subtract", KeyId::NumpadSubtract}, {"num minus", KeyId::NumpadSubtract},
    {"kp_subtract", KeyId::NumpadSubtract},
    {"divide", KeyId::NumpadDivide}, {"num /", KeyId::NumpadDivide},
    {"numpad /", KeyId::NumpadDivide}, {"num divide", KeyId::NumpadDivide},
    {"numpad divide", KeyId::NumpadDivide}, {"kp_divide", KeyId::NumpadDivide},
    {"decimal", KeyId::NumpadDecimal}, {"num .", KeyId::NumpadDecimal},
    {"numpad .", KeyId::NumpadDecimal}, {"num decimal", KeyId::NumpadDecimal},
    {"numpad decimal", KeyId::NumpadDecimal}, {"kp_decimal", KeyId::NumpadDecimal},
    {"num =", KeyId::NumpadEqual}, {"numpad =", KeyId::NumpadEqual},
    {"numpad equal", KeyId::NumpadEqual},
    {"separator", KeyId::NumpadSeparator}, {"num ,", KeyId::NumpadSeparator},
    {"numpad ,", KeyId::NumpadSeparator}, {"num separator", KeyId::NumpadSeparator},
    {"kp_separator", KeyId::NumpadSeparator},
    {"audiovolumemute", KeyId::VolumeMute}, {"volume mute", KeyId::VolumeMute},
    {"volumemute", KeyId::VolumeMute},
    {"audiovolumedown", KeyId::VolumeDown}, {"volume down", KeyId::VolumeDown},
    {"volumedown", KeyId::VolumeDown},
    {"audiovolumeup", KeyId::VolumeUp}, {"volume up", KeyId::VolumeUp},
    {"volumeup", KeyId::VolumeUp},
    {"mediaplaypause", KeyId::MediaPlayPause}, {"play/pause media", KeyId::MediaPlayPause},
    {"media play pause", KeyId::MediaPlayPause}, {"play pause", KeyId::MediaPlayPause},
    {"mediaplay", KeyId::MediaPlay}, {"mediapause", KeyId::MediaPause},
    {"mediastop", KeyId::MediaStop}, {"stop media", KeyId::MediaStop},
    {"media stop", KeyId::MediaStop},
    {"mediatracknext", KeyId::MediaNext}, {"next track", KeyId::MediaNext},
    {"media next", KeyId::MediaNext},
    {"mediatrackprevious", KeyId::MediaPrevious}, {"previous track", KeyId::MediaPrevious},
    {"media previous", KeyId::MediaPrevious},
    {"mediarecord", KeyId::MediaRecord}, {"mediarewind", KeyId::MediaRewind},
    {"mediafastforward", KeyId::MediaFastForward},
    {"browserback", KeyId::BrowserBack}, {"browser back", KeyId::BrowserBack},
    {"browserforward", KeyId::BrowserForward}, {"browser forward", KeyId::BrowserForward},
    {"browserrefresh", KeyId::BrowserRefresh}, {"browser refresh", KeyId::BrowserRefresh},
    {"browserstop", KeyId::BrowserStop}, {"browser stop", KeyId::BrowserStop},
    {"browsersearch", KeyId::BrowserSearch}, {"browser search", KeyId::BrowserSearch},
    {"browserfavorites", KeyId::BrowserFavorites}, {"browser favorites", KeyId::BrowserFavorites},
    {"browserhome", KeyId::BrowserHome}, {"browser home", KeyId::BrowserHome},
    {"launchmail", KeyId::LaunchMail}, {"launch mail", KeyId::LaunchMail},
    {"launchmediaplayer", KeyId::LaunchMediaPlayer}, {"mediaselect", KeyId::LaunchMediaPlayer},
    {"select media", KeyId::LaunchMediaPlayer}, {"launch media player", KeyId::LaunchMediaPlayer},
    {"launchapplication1", KeyId::LaunchApp1}, {"launch application 1", KeyId::LaunchApp1},
    {"launch app 1", KeyId::LaunchApp1}, {"launchmycomputer", KeyId::LaunchApp1},
    {"launchapplication2", KeyId::LaunchApp2}, {"launch application 2", KeyId::LaunchApp2},
    {"launch app 2", KeyId::LaunchApp2}, {"launchcalculator", KeyId::LaunchApp2},
    {"launchwebbrowser", KeyId::LaunchWebBrowser},
    {"kanamode", KeyId::KanaMode}, {"kana", KeyId::KanaMode},
    {"hangulmode", KeyId::HangulMode}, {"hangul", KeyId::HangulMode},
    {"kanjimode", KeyId::KanjiMode}, {"kanji", KeyId::KanjiMode},
    {"hanjamode", KeyId::HanjaMode}, {"hanja", KeyId::HanjaMode},
    {"junjamode", KeyId::JunjaMode}, {"junja", KeyId::JunjaMode},
    {"finalmode", KeyId::FinalMode}, {"final", KeyId::FinalMode},
    {"convert", KeyId::Convert}, {"nonconvert", KeyId::NonConvert},
    {"accept", KeyId::Accept}, {"modechange", KeyId::ModeChange}, {"process", KeyId::Process},
    {"hiragana", KeyId::Hiragana}, {"katakana", KeyId::Katakana},
    {"hiraganakatakana", KeyId::HiraganaKatakana}, {"zenkakuhankaku", KeyId::ZenkakuHankaku},
    {"eisu", KeyId::Eisu}, {"romaji", KeyId::Romaji},
    {"attn", KeyId::Attn}, {"crsel", KeyId::CrSel}, {"exsel", KeyId::ExSel},
    {"eraseeof", KeyId::EraseEof}, {"erase eof", KeyId::EraseEof}, {"play", KeyId::Play},
    {"mouse middle", KeyId::MouseMiddle}, {"mouse back", KeyId::MouseBack},
    {"mouse forward", KeyId::MouseForward},
};
// clang-format on

// The page's raw keys (the browser's key values, lower-cased) that the page
// names differently; applied by normalize_key. Every target is in kKeyNames.
inline constexpr std::pair<std::string_view, std::string_view> kPageKeyAliases[] = {
    {"control", "ctrl"},       {"meta", "windows"},     {"os", "windows"},
    {"capslock", "caps lock"}, {"escape", "esc"},       {" ", "space"},
    {"spacebar", "space"},     {"arrowup", "up"},       {"arrowdown", "down"},
    {"arrowleft", "left"},     {"arrowright", "right"},
};

// What a name stands for: a key of the table, or the key that carries a
// character (one code point, printable).
struct KeyTarget {
  std::optional<KeyId> id;
  char32_t character = 0;
};

namespace key_table_detail {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// "12" -> 12; nullopt unless the whole text is 1-2 decimal digits.
inline std::optional<int> small_number(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (text.size() == 2 && text[0] == '0') return std::nullopt;
  return value;
}

// The one code point of a name made of a single printable UTF-8 character.
inline std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const text::Utf8Char c = text::decode_utf8(text, 0);
  if (!c.valid || c.length != text.size()) return std::nullopt;
  // Control characters name no key.
  if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) return std::nullopt;
  return c.code;
}

inline KeyId offset(KeyId first, int n) { return static_cast<KeyId>(static_cast<int>(first) + n); }

}  // namespace key_table_detail

// What `name` stands for; nullopt when the name is unknown.
inline std::optional<KeyTarget> find_key(std::string_view name) {
  namespace d = key_table_detail;
  for (const KeyName& row : kKeyNames) {
    if (d::equals_ignoring_ascii_case(row.name, name)) return KeyTarget{row.id};
  }
  std::string lowered(name);
  for (char& c : lowered) c = d::ascii_lower(c);
  const std::string_view n = lowered;
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z')
    return KeyTarget{d::offset(KeyId::A, n[0] - 'a')};
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') {
    return KeyTarget{d::offset(KeyId::Digit0, n[0] - '0')};
  }
  if (n.size() >= 2 && n[0] == 'f') {
    if (auto number = d::small_number(n.substr(1)); number && *number >= 1 && *number <= 24) {
      return KeyTarget{d::offset(KeyId::F1, *number - 1)};
    }
  }
  for (std::string_view prefix : {"num ", "numpad ", "numpad", "keypad ", "kp ", "kp_"}) {
    if (n.size() == prefix.size() + 1 && n.substr(0, prefix.size()) == prefix) {
      const char digit = n.back();
      if (digit >= '0' && digit <= '9') return KeyTarget{d::offset(KeyId::Numpad0, digit - '0')};
    }
  }
  if (auto cp = d::single_code_point(name)) return KeyTarget{std::nullopt, *cp};
  return std::nullopt;
}

inline bool is_known_key(std::string_view name) { return find_key(name).has_value(); }

inline bool is_mouse_button(KeyId id) {
  return id == KeyId::MouseMiddle || id == KeyId::MouseBack || id == KeyId::MouseForward;
}

// Whether the key is a modifier, held down to change another key: ctrl,
// shift, alt, AltGr, the Windows key and hyper, either side.
inline bool is_modifier(KeyId id) { return id >= KeyId::Ctrl && id <= KeyId::Hyper; }

}  // namespace vz::platform
