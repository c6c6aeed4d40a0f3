// Settings fields: the one table of every setting the program keeps in a
// settings file. Each row gives the setting's name (the file's member and the
// option's name), the kind of value it takes and its accepted range, its
// start value, and where the clicker keeps it. The file reader and writer
// (settings/config) and the commands (get_options, set_option, set_timing,
// reset_timings) all go through this table, so a setting is described once.
//
// Two files, one table each: config.json holds the ten members of the
// clicker's keys, modes, output and timing, in their fixed order; options.json
// holds what the program adds beyond them (limits and safety, ...), written in
// the same format. A new option is a new row of kOptionFields.
//
// Thread safety: the tables are constant; load and store go through the
// clicker's own thread-safe fields. Nothing here throws for a value that
// check_value accepted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/clicker.h"
#include "json/json.h"

namespace vz {

// The kinds of value a setting takes.
enum class FieldKind {
  Key,     // text or null: a key name or an output action
  Flag,    // true or false
  Number,  // a finite number from `min` to `max` (either may be infinite)
  Count,   // a whole number from `min` to `max`
  Unit,    // one of the timing units
  Points,  // a list of at most `max` points {"x": whole number, "y": whole number}
};

struct SettingField {
  std::string_view name;
  FieldKind kind;
  double min;  // Number and Count: the accepted range
  double max;
  json::Value (*start)();                       // the start value
  json::Value (*load)(const Clicker&);          // the value in force
  void (*store)(Clicker&, const json::Value&);  // stores a value check_value accepted
  // A check against the machine as it is now (the monitors there are), made
  // by set_option after check_value and not by a load: a setting stored
  // earlier stays even when it no longer fits. nullptr: none.
  std::optional<std::string> (*check_now)(Clicker&, const json::Value&) = nullptr;
};

// A settings file: its name in the settings folder and its members, in the
// order they are written.
struct SettingsFile {
  std::string_view file_name;
  std::span<const SettingField> fields;
  // Whether members the table does not know (a newer version's) are written
  // back as they were by a save. Otherwise (config.json, whose members are
  // fixed) such a member is content the load did not take.
  bool keeps_unknown_members = false;
};

extern const SettingsFile kConfigFile;   // config.json
extern const SettingsFile kOptionsFile;  // options.json

// The largest count a setting takes: the largest whole number the page's
// script holds exactly (2^53 - 1).
inline constexpr double kLargestCount = 9007199254740991.0;

// The longest durations the options take: a time limit of a week, a random
// offset of a pause of an hour, a press (and its offset) of ten seconds. A
// press lasts as long as it is held, so it is bounded like a held output
// would be by its user; beyond these a value is a mistake, not a wish.
inline constexpr double kLongestTimeLimitSeconds = 7 * 24 * 3600;
inline constexpr double kLongestPauseOffsetMs = 3600 * 1000;
inline constexpr double kLongestPressMs = 10 * 1000;

// Points: how many a list may hold, and the largest coordinate (either sign),
// far beyond any desktop and well inside the clicker's int.
inline constexpr double kMostPositions = 100;
inline constexpr double kLargestCoordinate = 1000000;

// What is wrong with `value` for `field`, as a sentence for the user
// ("stop_after_outputs takes a whole number from 0 to ..."); nullopt when the
// value is accepted.
std::optional<std::string> check_value(const SettingField& field, const json::Value& value);

// The row of that name in `file`; nullptr when there is none.
const SettingField* find_field(const SettingsFile& file, std::string_view name);

// Every member of `file` as the clicker holds it, in the file's order.
json::Value fields_to_json(const Clicker& state, const SettingsFile& file);

}  // namespace vz
