#include "settings/config.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/system.h"

namespace vz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFolderName = "VazizIvivize";
constexpr const char* kConfigFileName = "config.json";

// The members of the file, in the order they are written.
constexpr std::array<std::string_view, 10> CONFIG_FIELDS = {
    "toggle_key",   "second_key",  "double_mode",   "different_turn_off", "turn_off_key",
    "turn_off_second_key", "hold_mode", "output_action", "timing_value",  "timing_unit",
};

constexpr std::array<std::string_view, 5> kTimingUnits = {"milliseconds", "seconds", "minutes", "hours",
                                                          "hold"};

// Readers: whether a member's value may be stored in its field.
bool _valid_key_field(const json::Value& value) { return value.is_null() || value.is_string(); }

bool _valid_bool_field(const json::Value& value) { return value.is_bool(); }

// Any number that is finite as a double; a whole number too long for a double is refused.
bool _valid_timing_value(const json::Value& value) {
  return value.is_number() && std::isfinite(value.as_double());
}

bool _valid_timing_unit(const json::Value& value) {
  if (!value.is_string()) return false;
  for (std::string_view unit : kTimingUnits) {
    if (value.as_string() == unit) return true;
  }
  return false;
}

using Reader = bool (*)(const json::Value&);

struct FieldReader {
  std::string_view name;
  Reader valid;
};

constexpr std::array<FieldReader, 10> CONFIG_FIELD_VALIDATORS = {{
    {"toggle_key", _valid_key_field},
    {"second_key", _valid_key_field},
    {"double_mode", _valid_bool_field},
    {"different_turn_off", _valid_bool_field},
    {"turn_off_key", _valid_key_field},
    {"turn_off_second_key", _valid_key_field},
    {"hold_mode", _valid_bool_field},
    {"output_action", _valid_key_field},
    {"timing_value", _valid_timing_value},
    {"timing_unit", _valid_timing_unit},
}};

static_assert([] {
  for (std::size_t i = 0; i < CONFIG_FIELDS.size(); ++i) {
    if (CONFIG_FIELDS[i] != CONFIG_FIELD_VALIDATORS[i].name) return false;
  }
  return true;
}());

json::Value key_to_json(const KeyField& key) { return key ? json::Value(*key) : json::Value(nullptr); }

KeyField key_from_json(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.as_string();
}

json::Value timing_to_json(const TimingValue& timing) {
  if (!timing.integer_text.empty()) return json::Value(json::Integer{timing.integer_text});
  return json::Value(timing.value);
}

TimingValue timing_from_json(const json::Value& value) {
  TimingValue timing;
  timing.value = value.as_double();
  if (value.is_integer()) timing.integer_text = value.as_integer().text;
  return timing;
}

// Stores an accepted value in the clicker field of the same name.
void store_field(VazizIvivize& state, std::string_view name, const json::Value& value) {
  if (name == "toggle_key") state.toggle_key.store(key_from_json(value));
  else if (name == "second_key") state.second_key.store(key_from_json(value));
  else if (name == "double_mode") state.double_mode.store(value.as_bool());
  else if (name == "different_turn_off") state.different_turn_off.store(value.as_bool());
  else if (name == "turn_off_key") state.turn_off_key.store(key_from_json(value));
  else if (name == "turn_off_second_key") state.turn_off_second_key.store(key_from_json(value));
  else if (name == "hold_mode") state.hold_mode.store(value.as_bool());
  else if (name == "output_action") state.output_action.store(key_from_json(value));
  else if (name == "timing_value") state.timing_value.store(timing_from_json(value));
  else if (name == "timing_unit") state.timing_unit.store(value.as_string());
}

json::Value failure(const std::string& error) {
  return json::Value(json::Object{{"ok", false}, {"error", error}});
}

// One save at a time, so two bridge threads never interleave their writes.
std::mutex save_mutex;

}  // namespace

fs::path config_dir() {
  // An empty APPDATA counts as unset: it would put the folder under whatever
  // the current directory happens to be.
  if (auto appdata = platform::get_env("APPDATA"); appdata && !appdata->empty()) {
    return fs::path(*appdata) / kConfigFolderName;
  }
  return platform::user_config_home() / kConfigFolderName;
}

fs::path config_path() { return config_dir() / kConfigFileName; }

json::Value config_to_json(VazizIvivize& state) {
  json::Object object;
  object.reserve(CONFIG_FIELDS.size());
  for (std::string_view name : CONFIG_FIELDS) {
    json::Value value;
    if (name == "toggle_key") value = key_to_json(state.toggle_key.load());
    else if (name == "second_key") value = key_to_json(state.second_key.load());
    else if (name == "double_mode") value = state.double_mode.load();
    else if (name == "different_turn_off") value = state.different_turn_off.load();
    else if (name == "turn_off_key") value = key_to_json(state.turn_off_key.load());
    else if (name == "turn_off_second_key") value = key_to_json(state.turn_off_second_key.load());
    else if (name == "hold_mode") value = state.hold_mode.load();
    else if (name == "output_action") value = key_to_json(state.output_action.load());
    else if (name == "timing_value") value = timing_to_json(state.timing_value.load());
    else if (name == "timing_unit") value = state.timing_unit.load();
    object.emplace_back(std::string(name), std::move(value));
  }
  return json::Value(std::move(object));
}

json::Value save_config(VazizIvivize& state, const fs::path& path) {
  std::lock_guard lock(save_mutex);
  // Collected under the lock, so the save that writes last writes the latest state.
  std::string text = json::write_pretty(config_to_json(state));

  fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return failure(error.message());
  }
  if (auto error = platform::replace_file_atomically(path, text)) return failure(*error);
  return json::Value(json::Object{{"ok", true}});
}

void load_config_into(VazizIvivize& state, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;

  json::ParseOptions options;
  options.allow_nonfinite = true;
  std::optional<json::Value> root = json::parse(text, options);
  if (!root || !root->is_object()) return;

  for (const FieldReader& field : CONFIG_FIELD_VALIDATORS) {
    const json::Value* value = root->find(field.name);
    if (value && field.valid(*value)) store_field(state, field.name, *value);
  }
}

}  // namespace vz
