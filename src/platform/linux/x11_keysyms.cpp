// The X keysyms of the key table's keys, of characters, and the X buttons.
// The terminal and Korean keysym groups are not on by default.
#define XK_3270
#define XK_KOREAN
#include "platform/linux/x11_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace vz::platform::x11 {

// Maps the program's key ids, characters and mouse buttons to what X calls them. The functions
// keep no state and ask the server nothing: they give keysyms, not keycodes, so finding the
// physical key in the current layout is left to the caller. A key id goes through keysyms_of, or
// through x_button_of if it stands for a mouse button; an empty list or 0 says that there is no
// counterpart. Several ids share a keysym, so the mapping cannot be turned round without choosing
// between them.
KeySymList keysyms_of(KeyId id) {
  const int n = static_cast<int>(id);
  // The four ranges are computed by offset, which holds only while KeyId lists these keys without
  // gaps in the keysyms' order: the id three after F1 gives XK_F1 + 3, which is XK_F4.
  if (id >= KeyId::F1 && id <= KeyId::F24) return {static_cast<KeySym>(XK_F1 + n - int(KeyId::F1))};
  // The lower-case keysyms, which a letter key carries without Shift: the id two after A gives
  // XK_c.
  if (id >= KeyId::A && id <= KeyId::Z) return {static_cast<KeySym>(XK_a + n - int(KeyId::A))};
  if (id >= KeyId::Digit0 && id <= KeyId::Digit9) {
    return {static_cast<KeySym>(XK_0 + n - int(KeyId::Digit0))};
  }
  // Only the digits that the keypad gives with Num Lock on; its navigation keysyms, such as
  // XK_KP_Home, are not listed.
  if (id >= KeyId::Numpad0 && id <= KeyId::Numpad9) {
    return {static_cast<KeySym>(XK_KP_0 + n - int(KeyId::Numpad0))};
  }
  switch (id) {
    // An id without a side lists the left key, then the right; the sided ids below give one keysym
    // each. Shift, Alt and Windows follow the same pattern.
    case KeyId::Ctrl:
      return {XK_Control_L, XK_Control_R};
    case KeyId::LeftCtrl:
      return {XK_Control_L};
    case KeyId::RightCtrl:
      return {XK_Control_R};
    case KeyId::Shift:
      return {XK_Shift_L, XK_Shift_R};
    case KeyId::LeftShift:
      return {XK_Shift_L};
    case KeyId::RightShift:
      return {XK_Shift_R};
    case KeyId::Alt:
      return {XK_Alt_L, XK_Alt_R};
    case KeyId::LeftAlt:
      return {XK_Alt_L};
    case KeyId::RightAlt:
      return {XK_Alt_R};
    // Layouts differ in which of the two they use for this key. XK_Mode_switch is also the keysym
    // of ModeChange.
    case KeyId::AltGraph:
      return {XK_ISO_Level3_Shift, XK_Mode_switch};
    case KeyId::Windows:
      return {XK_Super_L, XK_Super_R};
    case KeyId::LeftWindows:
      return {XK_Super_L};
    case KeyId::RightWindows:
      return {XK_Super_R};
    case KeyId::Hyper:
      return {XK_Hyper_L, XK_Hyper_R};
    case KeyId::Compose:
      return {XK_Multi_key};
    case KeyId::CapsLock:
      return {XK_Caps_Lock};
    case KeyId::NumLock:
      return {XK_Num_Lock};
    case KeyId::ScrollLock:
      return {XK_Scroll_Lock};
    case KeyId::Escape:
      return {XK_Escape};
    case KeyId::Space:
      return {XK_space};
    // Either Enter key matches, while NumpadEnter below stands for the keypad's alone.
    case KeyId::Enter:
      return {XK_Return, XK_KP_Enter};
    case KeyId::Tab:
      return {XK_Tab};
    case KeyId::Backspace:
      return {XK_BackSpace};
    case KeyId::Insert:
      return {XK_Insert};
    case KeyId::Delete:
      return {XK_Delete};
    // XK_KP_Begin is the keypad's 5 with Num Lock off.
    case KeyId::Clear:
      return {XK_Clear, XK_KP_Begin};
    case KeyId::Up:
      return {XK_Up};
    case KeyId::Down:
      return {XK_Down};
    case KeyId::Left:
      return {XK_Left};
    case KeyId::Right:
      return {XK_Right};
    case KeyId::Home:
      return {XK_Home};
    case KeyId::End:
      return {XK_End};
    // X names the paging keys Prior and Next.
    case KeyId::PageUp:
      return {XK_Prior};
    case KeyId::PageDown:
      return {XK_Next};
    case KeyId::PrintScreen:
      return {XK_Print};
    // Print is listed second because the two functions commonly share one key, so this id overlaps
    // with PrintScreen. Break and Pause are paired in the same way.
    case KeyId::SysReq:
      return {XK_Sys_Req, XK_Print};
    case KeyId::Pause:
      return {XK_Pause};
    case KeyId::Break:
      return {XK_Break, XK_Pause};
    case KeyId::ContextMenu:
      return {XK_Menu};
    case KeyId::Help:
      return {XK_Help};
    case KeyId::Select:
      return {XK_Select};
    case KeyId::Execute:
      return {XK_Execute};
    case KeyId::Undo:
      return {XK_Undo};
    case KeyId::Redo:
      return {XK_Redo};
    case KeyId::Find:
      return {XK_Find};
    case KeyId::Cancel:
      return {XK_Cancel};
    case KeyId::Copy:
      return {XF86XK_Copy};
    case KeyId::Cut:
      return {XF86XK_Cut};
    case KeyId::Paste:
      return {XF86XK_Paste};
    // The same keysym as ZoomIn: the two ids cannot be told apart by keysym.
    case KeyId::ZoomToggle:
      return {XF86XK_ZoomIn};
    case KeyId::ZoomIn:
      return {XF86XK_ZoomIn};
    case KeyId::ZoomOut:
      return {XF86XK_ZoomOut};
    case KeyId::Sleep:
      return {XF86XK_Sleep, XF86XK_Standby};
    case KeyId::WakeUp:
      return {XF86XK_WakeUp};
    case KeyId::PowerOff:
      return {XF86XK_PowerOff};
    case KeyId::LogOff:
      return {XF86XK_LogOff};
    case KeyId::Hibernate:
      return {XF86XK_Hibernate};
    case KeyId::Eject:
      return {XF86XK_Eject};
    case KeyId::BrightnessUp:
      return {XF86XK_MonBrightnessUp};
    case KeyId::BrightnessDown:
      return {XF86XK_MonBrightnessDown};
    case KeyId::NumpadEnter:
      return {XK_KP_Enter};
    case KeyId::NumpadMultiply:
      return {XK_KP_Multiply};
    case KeyId::NumpadAdd:
      return {XK_KP_Add};
    case KeyId::NumpadSubtract:
      return {XK_KP_Subtract};
    case KeyId::NumpadDivide:
      return {XK_KP_Divide};
    // Both faces of one key: the decimal point with Num Lock on, Delete with it off.
    case KeyId::NumpadDecimal:
      return {XK_KP_Decimal, XK_KP_Delete};
    case KeyId::NumpadEqual:
      return {XK_KP_Equal};
    case KeyId::NumpadSeparator:
      return {XK_KP_Separator};
    case KeyId::VolumeMute:
      return {XF86XK_AudioMute};
    case KeyId::VolumeDown:
      return {XF86XK_AudioLowerVolume};
    case KeyId::VolumeUp:
      return {XF86XK_AudioRaiseVolume};
    // Covers keyboards with either keysym, and so overlaps with MediaPlay and MediaPause.
    case KeyId::MediaPlayPause:
      return {XF86XK_AudioPlay, XF86XK_AudioPause};
    case KeyId::MediaPlay:
      return {XF86XK_AudioPlay};
    case KeyId::MediaPause:
      return {XF86XK_AudioPause};
    case KeyId::MediaStop:
      return {XF86XK_AudioStop};
    case KeyId::MediaNext:
      return {XF86XK_AudioNext};
    case KeyId::MediaPrevious:
      return {XF86XK_AudioPrev};
    case KeyId::MediaRecord:
      return {XF86XK_AudioRecord};
    case KeyId::MediaRewind:
      return {XF86XK_AudioRewind};
    case KeyId::MediaFastForward:
      return {XF86XK_AudioForward};
    case KeyId::BrowserBack:
      return {XF86XK_Back};
    case KeyId::BrowserForward:
      return {XF86XK_Forward};
    case KeyId::BrowserRefresh:
      return {XF86XK_Reload};
    case KeyId::BrowserStop:
      return {XF86XK_Stop};
    case KeyId::BrowserSearch:
      return {XF86XK_Search};
    case KeyId::BrowserFavorites:
      return {XF86XK_Favorites};
    case KeyId::BrowserHome:
      return {XF86XK_HomePage};
    case KeyId::LaunchMail:
      return {XF86XK_Mail};
    case KeyId::LaunchMediaPlayer:
      return {XF86XK_AudioMedia};
    case KeyId::LaunchApp1:
      return {XF86XK_MyComputer};
    case KeyId::LaunchApp2:
      return {XF86XK_Calculator};
    case KeyId::LaunchWebBrowser:
      return {XF86XK_WWW};
    case KeyId::KanaMode:
      return {XK_Kana_Shift, XK_Hiragana_Katakana};
    // The Hangul names exist only with XK_KOREAN defined before keysym.h is first included, by
    // whichever header.
    case KeyId::HangulMode:
      return {XK_Hangul};
    case KeyId::KanjiMode:
      return {XK_Kanji};
    case KeyId::HanjaMode:
      return {XK_Hangul_Hanja};
    case KeyId::JunjaMode:
      return {XK_Hangul_Jeonja};
    case KeyId::FinalMode:
      return {XK_Hangul_End};
    case KeyId::Convert:
      return {XK_Henkan};
    case KeyId::NonConvert:
      return {XK_Muhenkan};
    // No keysym is given for this id, nor for Process: callers must cope with an empty list.
    case KeyId::Accept:
      return {};
    case KeyId::ModeChange:
      return {XK_Mode_switch};
    case KeyId::Process:
      return {};
    case KeyId::Hiragana:
      return {XK_Hiragana};
    case KeyId::Katakana:
      return {XK_Katakana};
    case KeyId::HiraganaKatakana:
      return {XK_Hiragana_Katakana};
    case KeyId::ZenkakuHankaku:
      return {XK_Zenkaku_Hankaku};
    case KeyId::Eisu:
      return {XK_Eisu_toggle};
    case KeyId::Romaji:
      return {XK_Romaji};
    // This and the next three need XK_3270 defined ahead of the includes, as the Korean names need
    // XK_KOREAN.
    case KeyId::Attn:
      return {XK_3270_Attn};
    case KeyId::CrSel:
      return {XK_3270_CursorSelect};
    case KeyId::ExSel:
      return {XK_3270_ExSelect};
    case KeyId::EraseEof:
      return {XK_3270_EraseEOF};
    case KeyId::Play:
      return {XF86XK_AudioPlay};
    // Because of this default, an id added to KeyId without a case here gets an empty list, with
    // no compiler warning to point it out.
    default:
      return {};  // the ranges above, and Count
  }
}

// Latin-1 characters are their own keysyms: U+00E9 gives 0xE9. Control characters pass through as
// well, so a line feed gives 0x0A and not XK_Return.
KeySym keysym_of_char(char32_t cp) {
  if (cp == U' ') return XK_space;
  if (cp < 0x100) return static_cast<KeySym>(cp);
  // X's rule for other Unicode characters: U+20AC gives 0x010020AC. Some of them also have an
  // older keysym (XK_EuroSign is 0x20AC), which a plain comparison with this value would not
  // match.
  return static_cast<KeySym>(0x01000000 + cp);
}

// X numbers buttons from 1, so 0 is free to mean that the id is no such button. The three results
// are exactly the buttons in kFollowedButtons; 4 to 7, the wheel's, lie between them.
unsigned int x_button_of(KeyId id) {
  switch (id) {
    case KeyId::MouseMiddle:
      return Button2;
    case KeyId::MouseBack:
      return 8;
    case KeyId::MouseForward:
      return 9;
    default:
      return 0;
  }
}

// X counts the middle button as 2 and the right one as 3.
unsigned int x_button(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return Button1;
    case MouseButton::Middle:
      return Button2;
    case MouseButton::Right:
      return Button3;
  }
  // Reached only by a value outside the three enumerators. Without a default in the switch, the
  // compiler can warn when a new one is not handled.
  return Button1;
}

}  // namespace vz::platform::x11
