// How a hotkey is kept from other programs, in the terms both backends use:
// the one key of the combination that is not a modifier, and the modifier
// that must be down with it. A keyboard grab (X11) or a keyboard hook
// (Windows) then takes that key's press while the modifier is down.
//
// Kept: one key that is not a modifier; a modifier with a key that is not
// one, in either order. Not kept: a modifier alone (every shortcut with it
// would be swallowed), two modifiers, two keys neither of which is a
// modifier (a grab goes by modifier state only), anything with a mouse
// button. Names the key table does not know throw InputError, as every input
// call does.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/input.h"
#include "platform/key_table.h"

namespace vz::platform {

struct KeepPlan {
  std::string key;       // the key whose press is taken
  std::string modifier;  // the modifier down with it; empty for none
};

// What a name is for keeping: a modifier, a mouse button (never kept: the
// keyboard grab and hook see keys only), or another key.
enum class KeepKind { Modifier, MouseButton, Key };
inline KeepKind keep_kind(const std::string& name) {
  const std::optional<KeyTarget> target = find_key(name);
  if (!target) throw InputError("unknown key name: " + name);
  if (target->id && is_modifier(*target->id)) return KeepKind::Modifier;
  if (target->id && is_mouse_button(*target->id)) return KeepKind::MouseButton;
  return KeepKind::Key;
}

// How `combination` is kept; nullopt when it cannot be (see above).
inline std::optional<KeepPlan> keep_plan(const KeyCombination& combination) {
  const KeepKind first = keep_kind(combination.first);
  const KeepKind second = combination.second.empty() ? first : keep_kind(combination.second);
  if (first == KeepKind::MouseButton || second == KeepKind::MouseButton) return std::nullopt;
  const bool first_modifier = first == KeepKind::Modifier;
  if (combination.second.empty()) {
    if (first_modifier) return std::nullopt;
    return KeepPlan{combination.first, {}};
  }
  const bool second_modifier = second == KeepKind::Modifier;
  if (first_modifier == second_modifier) return std::nullopt;
  return first_modifier ? KeepPlan{combination.second, combination.first}
                        : KeepPlan{combination.first, combination.second};
}

}  // namespace vz::platform
