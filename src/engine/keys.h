// Key names from the page's raw keys, and the labels the page shows.
// Casing follows Unicode's full case mapping (capital sigma ending a word
// becomes the final sigma) and trimming removes every
// Unicode white-space character, the same on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/input.h"
#include "platform/key_table.h"

namespace vz {

// "Control" -> "ctrl", " " -> "space", "  F6 " -> "f6".
std::string normalize_key(std::string_view raw_key);
// "ctrl" -> "CTRL", "f6" -> "F6".
std::string display_for_key(std::string_view key);
// "left_click" -> "LEFT CLICK", otherwise display_for_key.
std::string display_for_action(std::string_view action);
// The mouse button of an output action ("left_click" -> Left, "right_click",
// "middle_click"); nullopt for anything else (a key name).
std::optional<platform::MouseButton> mouse_button_of(std::string_view action);

// The mouse button of the key table a key name or an output action stands
// for: "mouse middle" and "middle_click" are the middle button, "mouse back"
// the back button; nullopt for a key or another click (left, right).
std::optional<platform::KeyId> mouse_button_named(std::string_view key_or_action);

// Unicode full-case mapping and white-space trimming of UTF-8 text (invalid
// bytes are kept as they are).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
std::string unicode_trim(std::string_view text);

}  // namespace vz
