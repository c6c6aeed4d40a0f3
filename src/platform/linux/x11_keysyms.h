// Private to the Linux backends: the X keysyms of the keys of the portable
// key table (platform/key_table.h) and of single characters, and the X
// buttons of the mouse's buttons.
#pragma once

#include <X11/X.h>

#include <vector>

#include "platform/input.h"
#include "platform/key_table.h"

namespace vz::platform::x11 {

using KeySymList = std::vector<KeySym>;

// The keysyms of a key of the table. The first is the one sent; all count as
// down. Empty for a key X has no keysym for (never down, cannot be sent).
KeySymList keysyms_of(KeyId id);

// The keysym of a character: Latin-1 characters are their own keysyms, the
// rest of Unicode is 0x01000000 + code point.
KeySym keysym_of_char(char32_t cp);

// The X button of a mouse button of the key table, 0 for a key.
unsigned int x_button_of(KeyId id);

// The X button that sends a click of `button`.
unsigned int x_button(MouseButton button);

}  // namespace vz::platform::x11
