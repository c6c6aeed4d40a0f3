/*
 * Turns portable key ids, key names and mouse buttons into Linux input codes. A name goes through
 * find_key first: a target with an id is answered by key_code, while one with only a character is
 * searched for in the caller's keymap. The functions share one convention, that 0 means no code;
 * key_code returns it quietly and code_for_name turns it into an InputError. Key and button codes
 * share one number space, so a result may be a mouse button, which is_button_code tells apart.
 * Nothing here keeps state between calls.
 */
#include "platform/linux/evdev_keys.h"

#include <linux/input-event-codes.h>

#include <array>
#include <optional>
#include <string>

namespace vz::platform::evdev {
namespace {

// Lookup tables are needed because evdev numbers keys by their place on the keyboard, not by the
// alphabet: KEY_A is 30 but KEY_B is 48. The order here must match the order of the ids from
// KeyId::A to KeyId::Z. An entry left out at the end would become 0 and read as a key without a
// code.
constexpr std::array<std::uint32_t, 26> kLetters = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Starts at zero like the ids, although evdev puts KEY_0 (11) after KEY_9 (10).
constexpr std::array<std::uint32_t, 10> kDigits = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                   KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
// Separate from kDigits because the number pad has codes of its own: KEY_KP1 is 79, KEY_1 is 2.
constexpr std::array<std::uint32_t, 10> kPadDigits = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                      KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
// The codes jump twice, from KEY_F10 (68) to KEY_F11 (87) and from KEY_F12 (88) to KEY_F13 (183),
// so adding an offset to KEY_F1 would not work.
constexpr std::array<std::uint32_t, 24> kFunction = {
    KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
    KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
    KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};

// Checks no bounds: the caller must first have made sure that id lies in the range starting at
// first, as key_code does. For KeyId::C and KeyId::A it gives 2, the slot of KEY_C.
int index_in(KeyId id, KeyId first) { return static_cast<int>(id) - static_cast<int>(first); }

}  // namespace

// Tries the four contiguous ranges first, then single ids. This relies on KeyId declaring each
// range without gaps and in table order; an id inserted in the middle of one would shift the
// lookups after it. The mapping cannot be reversed, since several ids share a code, such as
// Compose and ContextMenu.
std::uint32_t key_code(KeyId id) {
  if (id >= KeyId::A && id <= KeyId::Z) return kLetters[index_in(id, KeyId::A)];
  if (id >= KeyId::Digit0 && id <= KeyId::Digit9) return kDigits[index_in(id, KeyId::Digit0)];
  if (id >= KeyId::Numpad0 && id <= KeyId::Numpad9) return kPadDigits[index_in(id, KeyId::Numpad0)];
  if (id >= KeyId::F1 && id <= KeyId::F24) return kFunction[index_in(id, KeyId::F1)];
  // Because of the default label, an id added to KeyId without a case here ends up as 0, and
  // code_for_name then refuses its name.
  switch (id) {
    case KeyId::Ctrl:
    case KeyId::LeftCtrl:
      return KEY_LEFTCTRL;
    case KeyId::RightCtrl:
      return KEY_RIGHTCTRL;
    case KeyId::Shift:
    case KeyId::LeftShift:
      return KEY_LEFTSHIFT;
    case KeyId::RightShift:
      return KEY_RIGHTSHIFT;
    case KeyId::Alt:
    case KeyId::LeftAlt:
      return KEY_LEFTALT;
    // Both ids name the same physical key to evdev; the active layout decides whether it acts as
    // Alt or as AltGr.
    case KeyId::RightAlt:
    case KeyId::AltGraph:
      return KEY_RIGHTALT;
    case KeyId::Windows:
    case KeyId::LeftWindows:
      return KEY_LEFTMETA;
    case KeyId::RightWindows:
      return KEY_RIGHTMETA;
    case KeyId::Hyper:
      return 0;
    case KeyId::Compose:
      return KEY_COMPOSE;
    case KeyId::CapsLock:
      return KEY_CAPSLOCK;
    case KeyId::NumLock:
      return KEY_NUMLOCK;
    case KeyId::ScrollLock:
      return KEY_SCROLLLOCK;
    case KeyId::Escape:
      return KEY_ESC;
    case KeyId::Space:
      return KEY_SPACE;
    case KeyId::Enter:
      return KEY_ENTER;
    case KeyId::Tab:
      return KEY_TAB;
    case KeyId::Backspace:
      return KEY_BACKSPACE;
    case KeyId::Insert:
      return KEY_INSERT;
    case KeyId::Delete:
      return KEY_DELETE;
    case KeyId::Clear:
      return KEY_CLEAR;
    case KeyId::Up:
      return KEY_UP;
    case KeyId::Down:
      return KEY_DOWN;
    case KeyId::Left:
      return KEY_LEFT;
    case KeyId::Right:
      return KEY_RIGHT;
    case KeyId::Home:
      return KEY_HOME;
    case KeyId::End:
      return KEY_END;
    case KeyId::PageUp:
      return KEY_PAGEUP;
    case KeyId::PageDown:
      return KEY_PAGEDOWN;
    case KeyId::PrintScreen:
    case KeyId::SysReq:
      return KEY_SYSRQ;
    case KeyId::Pause:
      return KEY_PAUSE;
    case KeyId::Break:
      return KEY_BREAK;
    case KeyId::ContextMenu:
      return KEY_COMPOSE;  // the menu key of PC keyboards
    case KeyId::Help:
      return KEY_HELP;
    case KeyId::Select:
      return KEY_SELECT;
    case KeyId::Execute:
      return 0;
    case KeyId::Undo:
      return KEY_UNDO;
    case KeyId::Redo:
      return KEY_REDO;
    case KeyId::Find:
      return KEY_FIND;
    case KeyId::Cancel:
      return KEY_CANCEL;
    case KeyId::Copy:
      return KEY_COPY;
    case KeyId::Cut:
      return KEY_CUT;
    case KeyId::Paste:
      return KEY_PASTE;
    case KeyId::ZoomToggle:
      return KEY_ZOOMRESET;
    case KeyId::ZoomIn:
      return KEY_ZOOMIN;
    case KeyId::ZoomOut:
      return KEY_ZOOMOUT;
    case KeyId::Sleep:
      return KEY_SLEEP;
    case KeyId::WakeUp:
      return KEY_WAKEUP;
    case KeyId::PowerOff:
      return KEY_POWER;
    case KeyId::LogOff:
      return KEY_LOGOFF;
    case KeyId::Hibernate:
      return KEY_SUSPEND;
    case KeyId::Eject:
      return KEY_EJECTCD;
    case KeyId::BrightnessUp:
      return KEY_BRIGHTNESSUP;
    case KeyId::BrightnessDown:
      return KEY_BRIGHTNESSDOWN;
    case KeyId::NumpadEnter:
      return KEY_KPENTER;
    case KeyId::NumpadMultiply:
      return KEY_KPASTERISK;
    case KeyId::NumpadAdd:
      return KEY_KPPLUS;
    case KeyId::NumpadSubtract:
      return KEY_KPMINUS;
    case KeyId::NumpadDivide:
      return KEY_KPSLASH;
    case KeyId::NumpadDecimal:
      return KEY_KPDOT;
    case KeyId::NumpadEqual:
      return KEY_KPEQUAL;
    case KeyId::NumpadSeparator:
      return KEY_KPCOMMA;
    case KeyId::VolumeMute:
      return KEY_MUTE;
    case KeyId::VolumeDown:
      return KEY_VOLUMEDOWN;
    case KeyId::VolumeUp:
      return KEY_VOLUMEUP;
    case KeyId::MediaPlayPause:
      return KEY_PLAYPAUSE;
    case KeyId::MediaPlay:
      return KEY_PLAYCD;
    case KeyId::MediaPause:
      return KEY_PAUSECD;
    case KeyId::MediaStop:
      return KEY_STOPCD;
    case KeyId::MediaNext:
      return KEY_NEXTSONG;
    case KeyId::MediaPrevious:
      return KEY_PREVIOUSSONG;
    case KeyId::MediaRecord:
      return KEY_RECORD;
    case KeyId::MediaRewind:
      return KEY_REWIND;
    case KeyId::MediaFastForward:
      return KEY_FASTFORWARD;
    case KeyId::BrowserBack:
      return KEY_BACK;
    case KeyId::BrowserForward:
      return KEY_FORWARD;
    case KeyId::BrowserRefresh:
      return KEY_REFRESH;
    case KeyId::BrowserStop:
      return KEY_STOP;
    case KeyId::BrowserSearch:
      return KEY_SEARCH;
    case KeyId::BrowserFavorites:
      return KEY_BOOKMARKS;
    case KeyId::BrowserHome:
      return KEY_HOMEPAGE;
    case KeyId::LaunchMail:
      return KEY_MAIL;
    case KeyId::LaunchMediaPlayer:
      return KEY_MEDIA;
    case KeyId::LaunchApp1:
      return KEY_COMPUTER;
    case KeyId::LaunchApp2:
      return KEY_CALC;
    case KeyId::LaunchWebBrowser:
      return KEY_WWW;
    case KeyId::KanaMode:
      return KEY_KATAKANAHIRAGANA;
    case KeyId::HangulMode:
      return KEY_HANGEUL;
    case KeyId::KanjiMode:
      return 0;
    case KeyId::HanjaMode:
      return KEY_HANJA;
    case KeyId::JunjaMode:
      return 0;
    case KeyId::FinalMode:
      return 0;
    case KeyId::Convert:
      return KEY_HENKAN;
    case KeyId::NonConvert:
      return KEY_MUHENKAN;
    case KeyId::Accept:
      return 0;
    case KeyId::ModeChange:
      return 0;
    case KeyId::Process:
      return 0;
    case KeyId::Hiragana:
      return KEY_HIRAGANA;
    case KeyId::Katakana:
      return KEY_KATAKANA;
    case KeyId::HiraganaKatakana:
      return KEY_KATAKANAHIRAGANA;
    case KeyId::ZenkakuHankaku:
      return KEY_ZENKAKUHANKAKU;
    case KeyId::Eisu:
      return 0;
    case KeyId::Romaji:
      return 0;
    case KeyId::Attn:
      return 0;
    case KeyId::CrSel:
      return 0;
    case KeyId::ExSel:
      return 0;
    case KeyId::EraseEof:
      return 0;
    case KeyId::Play:
      return KEY_PLAY;
    // The mouse buttons of the table are the pointer's (is_button_code).
    case KeyId::MouseMiddle:
      // This and the next two results fall in the range is_button_code tests, so a caller must
      // check before sending them as keyboard keys.
      return BTN_MIDDLE;
    case KeyId::MouseBack:
      return BTN_SIDE;
    case KeyId::MouseForward:
      return BTN_EXTRA;
    default:
      return 0;  // the ranges above, and Count
  }
}

// With a null keymap, names that resolve to an id still work, but a target that is only a
// character ends in the second error.
std::uint32_t code_for_name(std::string_view name, xkb_keymap* keymap) {
  const std::optional<KeyTarget> target = find_key(name);
  if (!target) throw InputError("unknown key name: " + std::string(name));
  std::uint32_t code = 0;
  if (target->id) {
    code = key_code(*target->id);
  } else if (keymap != nullptr) {
    // A character without a keysym gives XKB_KEY_NoSymbol, and the loop condition then skips the
    // search.
    const xkb_keysym_t sym = xkb_utf32_to_keysym(target->character);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap);
         sym != XKB_KEY_NoSymbol && code == 0 && key <= xkb_keymap_max_keycode(keymap); ++key) {
      // Lower keycodes win over higher ones, then lower levels within a key. On a US layout '!' is
      // found on the second level of keycode 10, giving 10 - 8 = 2, which is KEY_1. Only the code
      // is returned, not the level it was found on.
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
      for (xkb_level_index_t level = 0; level < levels && code == 0; ++level) {
        // The symbols belong to the keymap and must not be freed.
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
        for (int i = 0; i < count; ++i) {
          // The bound keeps the unsigned subtraction from wrapping round. Keycode 8 itself would
          // give 0, which counts as not found, so the search goes on.
          if (syms[i] == sym && key >= kXkbOffset) code = key - kXkbOffset;
        }
      }
    }
  }
  // Reached with 0 when the id has no code, when there was no keymap to search, or when no key of
  // the first layout carries the character.
  if (code == 0) throw InputError("this key cannot be sent here: " + std::string(name));
  return code;
}

// Both bounds matter, because keyboard codes lie on either side of the button block: KEY_A is 30,
// the buttons run from 0x110 to 0x117, and KEY_SELECT is 0x161.
bool is_button_code(std::uint32_t code) { return code >= BTN_MOUSE && code <= BTN_TASK; }

std::uint32_t button_code(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return BTN_LEFT;
    case MouseButton::Right:
      return BTN_RIGHT;
    case MouseButton::Middle:
      return BTN_MIDDLE;
  }
  // Reached only by a value outside the three enumerators, which is treated as the left button
  // rather than reported.
  return BTN_LEFT;
}

}  // namespace vz::platform::evdev
