// How a hotkey is kept from other programs, in the terms both backends use:
// the one key of the combination that is not a modifier, and the modifier
// that must be down with it. A keyboard grab (X11) or a keyboard hook
// (Windows) then takes that key's press while the modifier is down.
//
// Kept: one key that is not a modifier; a modifier with a key that is not
// one, in either order. Not kept: a modifier alone (every shortcut with it
// would be swallowed), two modifiers, two keys neither of which is a
// modifier (a grab goes by modifier state only). Names the key table does not
// know throw InputError, as every input call does.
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

// Whether a name is a modifier; a single character is never one.
inline bool names_modifier(const std::string& name) {
  const std::optional<KeyTarget> target = find_key(name);
  if (!target) throw InputError("unknown key name: " + name);
  return target->id && is_modifier(*target->id);
}

// How `combination` is kept; nullopt when it cannot be (see above).
inline std::optional<KeepPlan> keep_plan(const KeyCombination& combination) {
  const bool first_modifier = names_modifier(combination.first);
  if (combination.second.empty()) {
    if (first_modifier) return std::nullopt;
    return KeepPlan{combination.first, {}};
  }
  const bool second_modifier = names_modifier(combination.second);
  if (first_modifier == second_modifier) return std::nullopt;
  return first_modifier ? KeepPlan{combination.second, combination.first}
                        : KeepPlan{combination.first, combination.second};
}

}  // namespace vz::platform
