// The four key fields of the hotkeys, in one table: the input combination
// (main key and its second key) and the turn-off combination (its main key and
// its second key). Each row names the field wherever it has a name: the
// page's set_key target, the member of config.json, the member of
// get_config's answer, and where the clicker keeps it. The trigger listener,
// the commands and the settings read this table; a new name for a key field is a change here.
//
// The rows are in the clicker's order of its key fields: main, second,
// turn-off main, turn-off second.
//
// Thread safety: the table is constant; the fields it points at are the
// clicker's own thread-safe ones.
#pragma once

#include <array>
#include <string_view>

#include "engine/clicker_fields.h"

namespace vz {

struct KeyFieldRow {
  const char* target;                      // set_key's target: "main"
  const char* file_member;                 // config.json's member: "toggle_key"
  const char* page_member;                 // get_config's member: "toggleKey"
  Shared<KeyField> ClickerFields::*field;  // a field of the clicker
  bool turn_off = false;                   // part of the separate turn-off combination
  bool second = false;                     // the second key of its combination (double mode)

  Shared<KeyField>& of(ClickerFields& fields) const { return fields.*field; }
  const Shared<KeyField>& of(const ClickerFields& fields) const { return fields.*field; }
};

inline constexpr KeyFieldRow kMainKey{
    .target = "main",
    .file_member = "toggle_key",
    .page_member = "toggleKey",
    .field = &ClickerFields::toggle_key,
};
inline constexpr KeyFieldRow kSecondKey{
    .target = "second",
    .file_member = "second_key",
    .page_member = "secondKey",
    .field = &ClickerFields::second_key,
    .second = true,
};
inline constexpr KeyFieldRow kTurnOffKey{
    .target = "turn_off_main",
    .file_member = "turn_off_key",
    .page_member = "turnOffKey",
    .field = &ClickerFields::turn_off_key,
    .turn_off = true,
};
inline constexpr KeyFieldRow kTurnOffSecondKey{
    .target = "turn_off_second",
    .file_member = "turn_off_second_key",
    .page_member = "turnOffSecondKey",
    .field = &ClickerFields::turn_off_second_key,
    .turn_off = true,
    .second = true,
};

// The four rows, in the clicker's order.
inline constexpr std::array<const KeyFieldRow*, 4> kKeyFields{&kMainKey, &kSecondKey, &kTurnOffKey,
                                                              &kTurnOffSecondKey};

// The row whose set_key target is `target`; nullptr when none is.
inline const KeyFieldRow* key_field_for_target(std::string_view target) {
  for (const KeyFieldRow* row : kKeyFields) {
    if (target == row->target) return row;
  }
  return nullptr;
}

}  // namespace vz
