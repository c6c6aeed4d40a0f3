// Private to the Windows backend: the virtual-key codes of the keys of the
// portable key table (platform/key_table.h) and of single characters on the
// user's keyboard layout (VkKeyScanW), and the key codes that name them. A
// key's code is "<virtual key>/<scan code>", with "/" and the modifiers a
// character needs ("s", "c", "a") when it needs any ("49/2/s" is "!" on a US
// layout), or "U+<hex>" for a character sent as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/key_table.h"
#include "platform/windows/win_util.h"

namespace vz::platform::win {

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
VirtualKey virtual_key_of(KeyId id);

// What a name stands for here. A character no key of the layout carries is
// sent as that character (KEYEVENTF_UNICODE) and is never down. Throws
// InputError for a name the key table does not know.
VirtualKey resolve(std::string_view name);

// Whether SendInput must mark the key as an extended one.
bool is_extended(WORD vk);
// The layout's scan code of a virtual key.
WORD scan_code_of(WORD vk);

// The key's code (throws InputError for a key that cannot be sent), and the
// key a code names (throws InputError for text that is no code).
std::string code_of(const VirtualKey& entry);
VirtualKey parse_code(std::string_view code);

// Whether the virtual key is down now (GetAsyncKeyState).
inline bool down(WORD vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace vz::platform::win
