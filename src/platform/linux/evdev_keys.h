// Key ids of the portable key table (platform/key_table.h) as Linux input
// (evdev) codes, the codes the Wayland routes send: the virtual keyboard of
// wlroots compositors and the RemoteDesktop portal both take them. Mouse
// buttons likewise.
//
// Thread safety: pure functions. Failures: 0 for a key that has no code.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string_view>

#include "platform/input.h"
#include "platform/key_table.h"

namespace vz::platform::evdev {

// The code a key id is sent with; 0 when the key has none (a name that
// stands for either side is sent as its left key).
std::uint32_t key_code(KeyId id);
// BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
std::uint32_t button_code(MouseButton button);
// Whether a code key_code gave is a mouse button's (the table's middle,
// back and forward buttons), which goes out through the pointer.
bool is_button_code(std::uint32_t code);
// The offset between an evdev code and the XKB keycode of the same key.
inline constexpr std::uint32_t kXkbOffset = 8;

// The code that sends a key name: the table's key, or for a name of one
// character the first key that carries that character on some level of the
// first layout of `keymap`. Throws InputError for an unknown name or a key
// that cannot be sent.
std::uint32_t code_for_name(std::string_view name, xkb_keymap* keymap);

}  // namespace vz::platform::evdev
