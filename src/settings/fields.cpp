/*
 * Builds the two constant tables behind config.json and options.json, and the functions that use
 * them to check a value, find a row and write the members out. A row carries small functions bound
 * at compile time to one clicker field, so callers only loop over a table and need not know the
 * field. A value goes through check_value first and then to the row's store, because the
 * converters behind store read it as the kind already proved and repeat no test. The range in a
 * row serves both the test and the sentence that refuses a value, so the two agree.
 */
#include "settings/fields.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/key_fields.h"

namespace vz {
namespace {

// As both bounds of timing_value it leaves only the finiteness test of in_range in force, and
// range_words then has no range to name.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

json::Value key_to_json(const KeyField& key) {
  return key ? json::Value(*key) : json::Value(nullptr);
}

// Null empties the field. Anything else is read as text, which holds because check_value lets only
// null or text through for a Key.
KeyField key_from_json(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.as_string();
}

// The kept text wins over the double, so 9007199254740993, which a double cannot hold exactly, is
// written with the digits it was read with. Code that changes the value must therefore replace or
// empty the text too, or the old number is what gets written.
json::Value timing_to_json(const TimingValue& timing) {
  if (!timing.integer_text.empty()) return json::Value(json::Integer{timing.integer_text});
  return json::Value(timing.value);
}

// A whole number read from the file keeps its text, so it is written back unchanged.
TimingValue timing_from_json(const json::Value& value) {
  TimingValue timing;
  timing.value = value.as_double();
  // For 2.5 the text stays empty, and timing_to_json then writes the double.
  if (value.is_integer()) timing.integer_text = value.as_integer().text;
  return timing;
}

// The cast is undefined for a negative or far too large double. The range of a Count row and the
// whole-number test in check_value rule both out before a value gets here.
std::uint64_t count_from_json(const json::Value& value) {
  return static_cast<std::uint64_t>(value.as_double());
}

// A number for a sentence: whole numbers without a fraction ("60", not "60.0").
std::string number_words(double value) {
  // The bound comes first because it keeps the cast to a 64-bit integer defined.
  if (std::abs(value) <= kLargestCount && std::floor(value) == value) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return json::format_double(value);
}

// The result starts with a space so that it can be appended directly: bounds 0 and 60 give " from
// 0 to 60", and two infinite bounds give nothing.
std::string range_words(const SettingField& field) {
  if (std::isinf(field.min) && std::isinf(field.max)) return "";
  if (std::isinf(field.max)) return " of " + number_words(field.min) + " or more";
  return " from " + number_words(field.min) + " to " + number_words(field.max);
}

std::string unit_words() {
  std::string words;
  for (std::size_t i = 0; i < kTimingUnits.size(); ++i) {
    // The last name is joined with "or" and the ones before it with commas, so three units read as
    // "a", "b" or "c".
    if (i > 0) words += i + 1 == kTimingUnits.size() ? " or " : ", ";
    words += "\"" + std::string(kTimingUnits[i].name) + "\"";
  }
  return words;
}

// Points: [{"x": 10, "y": -20}, ...], as the clicker keeps them.
json::Value points_to_json(const std::vector<platform::ScreenPoint>& points) {
  json::Array list;
  list.reserve(points.size());
  for (const platform::ScreenPoint& point : points) {
    list.push_back(json::Object{{"x", point.x}, {"y", point.y}});
  }
  return list;
}

// A coordinate: a whole number a monitor's pixel can have.
bool is_coordinate(const json::Value* value) {
  // A null pointer is what find gives for an absent member, so a point without x or y is refused
  // here and not dereferenced later.
  if (value == nullptr || !value->is_number()) return false;
  const double number = value->as_double();
  // The limit keeps the cast to int in points_from_json in range: -1000000 is accepted, 10.5 and
  // 1000001 are refused.
  return std::floor(number) == number && std::abs(number) <= kLargestCoordinate;
}

// Only for a list check_value accepted: the results of find are dereferenced untested, which needs
// both members in each point.
std::vector<platform::ScreenPoint> points_from_json(const json::Value& value) {
  std::vector<platform::ScreenPoint> points;
  for (const json::Value& item : value.as_array()) {
    points.push_back({static_cast<int>(item.find("x")->as_double()),
                      static_cast<int>(item.find("y")->as_double())});
  }
  return points;
}

// Row makers, one per kind of field: the clicker's field is a template
// argument, so each row stays one line of facts (name, field, range).
template <auto Member>
constexpr SettingField key_field(std::string_view name) {
  // The values go by position, so they must follow the order of SettingField's members. The
  // lambdas capture nothing, which lets them become plain function pointers. The zeros are not
  // read for a Key.
  return {name,
          FieldKind::Key,
          0,
          0,
          [] { return json::Value(nullptr); },
          [](const Clicker& c) { return key_to_json((c.*Member).load()); },
          [](Clicker& c, const json::Value& v) { (c.*Member).store(key_from_json(v)); }};
}

// One of the four key fields, under its config.json name (engine/key_fields.h).
template <const KeyFieldRow& Row>
constexpr SettingField key_field() {
  // Name and clicker field come from the same row, so they cannot be paired wrongly here.
  return key_field<Row.field>(Row.file_member);
}

template <auto Member, bool Start = false>
constexpr SettingField flag_field(std::string_view name) {
  return {name,
          FieldKind::Flag,
          0,
          0,
          [] { return json::Value(Start); },
          [](const Clicker& c) { return json::Value((c.*Member).load()); },
          [](Clicker& c, const json::Value& v) { (c.*Member).store(v.as_bool()); }};
}

// The start value is fixed at 0.0, so a row made here needs a range that includes 0, or its own
// start is a value check_value refuses.
template <auto Member>
constexpr SettingField number_field(std::string_view name, double min, double max) {
  return {name,
          FieldKind::Number,
          min,
          max,
          [] { return json::Value(0.0); },
          [](const Clicker& c) { return json::Value((c.*Member).load()); },
          [](Clicker& c, const json::Value& v) { (c.*Member).store(v.as_double()); }};
}

// Start is a parameter because a range may exclude 0, as that of clicks_per_output does by
// beginning at 1.
template <auto Member, std::uint64_t Start = 0>
constexpr SettingField count_field(std::string_view name, double min, double max) {
  return {name,
          FieldKind::Count,
          min,
          max,
          [] { return json::Value(Start); },
          [](const Clicker& c) { return json::Value((c.*Member).load()); },
          [](Clicker& c, const json::Value& v) { (c.*Member).store(count_from_json(v)); }};
}

// config.json: the ten members, in this order, byte-exact in the file.
const std::array<SettingField, 10> kConfigFields = {{
    key_field<kMainKey>(),
    key_field<kSecondKey>(),
    flag_field<&Clicker::double_mode>("double_mode"),
    flag_field<&Clicker::different_turn_off>("different_turn_off"),
    key_field<kTurnOffKey>(),
    key_field<kTurnOffSecondKey>(),
    flag_field<&Clicker::hold_mode>("hold_mode"),
    key_field<&Clicker::output_action>("output_action"),
    // Any finite number; a whole number is kept as written.
    {"timing_value", FieldKind::Number, -kInfinity, kInfinity,
     [] { return json::Value(kStartTimingValue); },
     [](const Clicker& c) { return timing_to_json(c.timing_value.load()); },
     [](Clicker& c, const json::Value& v) { c.timing_value.store(timing_from_json(v)); }},
    {"timing_unit", FieldKind::Unit, 0, 0, [] { return json::Value(kStartTimingUnit); },
     [](const Clicker& c) { return json::Value(c.timing_unit.load()); },
     [](Clicker& c, const json::Value& v) { c.timing_unit.store(v.as_string()); }},
}};

// Here the upper bound is the longest list, not a limit on coordinates. This is the row maker that
// fills check_now.
template <auto Member>
constexpr SettingField points_field(std::string_view name, double most) {
  return {name,
          FieldKind::Points,
          0,
          most,
          [] { return json::Value(json::Array{}); },
          [](const Clicker& c) { return points_to_json((c.*Member).load()); },
          [](Clicker& c, const json::Value& v) { (c.*Member).store(points_from_json(v)); },
          [](Clicker& c, const json::Value& v) { return c.check_positions(points_from_json(v)); }};
}

// options.json: what the program adds beyond config.json. The start values
// leave the clicker as it is without them.
const std::array<SettingField, 11> kOptionFields = {{
    count_field<&Clicker::stop_after_outputs>("stop_after_outputs", 0, kLargestCount),
    number_field<&Clicker::stop_after_seconds>("stop_after_seconds", 0, kLongestTimeLimitSeconds),
    number_field<&Clicker::start_delay_seconds>("start_delay_seconds", 0, 60),
    flag_field<&Clicker::corner_stop>("corner_stop"),
    // How each output is sent (engine/output_style.h).
    number_field<&Clicker::interval_jitter_ms>("interval_jitter_ms", 0, kLongestPauseOffsetMs),
    number_field<&Clicker::press_ms>("press_ms", 0, kLongestPressMs),
    number_field<&Clicker::press_jitter_ms>("press_jitter_ms", 0, kLongestPressMs),
    count_field<&Clicker::clicks_per_output, kStartClicksPerOutput>("clicks_per_output", 1,
                                                                    kMostClicksPerOutput),
    points_field<&Clicker::positions>("positions", kMostPositions),
    flag_field<&Clicker::return_pointer, kStartReturnPointer>("return_pointer"),
    // Hotkeys kept from other programs (off: they reach the focused program too).
    flag_field<&Clicker::keep_hotkeys>("keep_hotkeys"),
}};

// The finiteness test is needed even with infinite bounds, since infinity itself would pass both
// comparisons. Both ends belong to the range.
bool in_range(const SettingField& field, double number) {
  return std::isfinite(number) && number >= field.min && number <= field.max;
}

}  // namespace

const SettingsFile kConfigFile{"config.json", kConfigFields};
const SettingsFile kOptionsFile{"options.json", kOptionFields, true};

// Each case tests the value's type before reading it, so a JSON value of any type may be passed.
// Nothing is stored.
std::optional<std::string> check_value(const SettingField& field, const json::Value& value) {
  const std::string name(field.name);
  switch (field.kind) {
    case FieldKind::Key:
      if (value.is_null() || value.is_string()) return std::nullopt;
      return name + " takes a key name (text) or null";
    case FieldKind::Flag:
      if (value.is_bool()) return std::nullopt;
      return name + " takes true or false";
    case FieldKind::Number:
      if (value.is_number() && in_range(field, value.as_double())) return std::nullopt;
      // timing_value has no range to name, so its sentence says "a finite number", while press_ms
      // gets "a number from 0 to 10000".
      return name + " takes a" + (std::isinf(field.min) ? " finite" : "") + " number" +
             range_words(field);
    case FieldKind::Count:
      // Wholeness is judged by value: 3.5 is refused however wide the range is.
      if (value.is_number() && in_range(field, value.as_double()) &&
          std::floor(value.as_double()) == value.as_double()) {
        return std::nullopt;
      }
      return name + " takes a whole number" + range_words(field);
    case FieldKind::Points: {
      const std::string wanted = name + " takes a list of at most " + number_words(field.max) +
                                 " points, each {\"x\": whole number, \"y\": whole number} "
                                 "from -" +
                                 number_words(kLargestCoordinate) + " to " +
                                 number_words(kLargestCoordinate);
      // The type test must come first, as only an array has a size to compare: 100 points pass and
      // 101 do not.
      if (!value.is_array() || static_cast<double>(value.as_array().size()) > field.max) {
        return wanted;
      }
      for (const json::Value& item : value.as_array()) {
        // Exactly two members, with x and y both found, leaves no room for a third, which
        // points_to_json would not write back.
        if (!item.is_object() || item.as_object().size() != 2 || !is_coordinate(item.find("x")) ||
            !is_coordinate(item.find("y"))) {
          return wanted;
        }
      }
      return std::nullopt;
    }
    case FieldKind::Unit:
      if (value.is_string() && is_timing_unit(value.as_string())) return std::nullopt;
      return name + " takes one of " + unit_words();
  }
  return name + " cannot be set";
}

// Names must match exactly, case included. The pointer leads into a constant table and stays valid
// for the whole run.
const SettingField* find_field(const SettingsFile& file, std::string_view name) {
  for (const SettingField& field : file.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

json::Value fields_to_json(const Clicker& state, const SettingsFile& file) {
  json::Object object;
  object.reserve(file.fields.size());
  // Each field is read on its own, so a change made by another thread meanwhile can show in some
  // members and not in others.
  for (const SettingField& field : file.fields) {
    object.emplace_back(std::string(field.name), field.load(state));
  }
  return json::Value(std::move(object));
}

}  // namespace vz
