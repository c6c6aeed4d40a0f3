#include "settings/config.h"

#include <array>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "log/log.h"
#include "platform/system.h"

namespace vz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFolderName = "VazizIvivize";
constexpr const char* kConfigFileName = "config.json";
constexpr const char* kBrokenSuffix = ".broken";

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
void store_field(Clicker& state, std::string_view name, const json::Value& value) {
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

// The file's text as settings: standard JSON plus NaN and the infinities,
// and only an object counts. nullopt for anything the loader drops whole.
std::optional<json::Value> parse_settings(std::string_view text) {
  json::ParseOptions options;
  options.allow_nonfinite = true;
  std::optional<json::Value> root = json::parse(text, options);
  if (!root || !root->is_object()) return std::nullopt;
  return root;
}

fs::path broken_copy_path(const fs::path& path) {
  fs::path copy = path;
  copy += kBrokenSuffix;
  return copy;
}

// Before a save replaces a settings file that the loader could not use, the
// file is kept beside it as "config.json.broken" (replacing an older copy, so
// the newest unreadable file is the one kept): a file the user edited by hand
// and got wrong is never lost to the save. Returns a failure, and the save
// must not go on, when the copy cannot be made.
platform::Status keep_unreadable_file(const fs::path& path) {
  std::string text;
  platform::Status read = platform::read_file(path, text);
  if (read.is_not_found()) return {};
  std::error_code error;
  if (!read.ok() && fs::is_directory(path, error)) return {};  // the replace reports the folder
  if (read.ok() && parse_settings(text)) return {};

  const fs::path copy = broken_copy_path(path);
  platform::Status kept;
  if (read.ok()) {
    kept = platform::replace_file_atomically(copy, text);
  } else {
    // Its content cannot be read, so it cannot be copied: move it aside whole.
    fs::rename(path, copy, error);
    if (error) kept = platform::Status::failure(error.message());
  }
  if (!kept.ok()) {
    log::error("config.save", "could not keep the unreadable settings file " + path.string() +
                                  " as " + copy.string() + ": " + kept.message());
    return platform::Status::failure(
        "the settings file could not be read, and a copy of it could not be kept (" +
        kept.message() + ")");
  }
  log::warn("config.save",
            "kept the unreadable settings file as " + copy.string() + " before saving");
  return {};
}

}  // namespace

fs::path config_dir() {
  // APPDATA names the user's application-data folder. Set empty or to a
  // relative path it names nothing usable (the folder would depend on where
  // the program was started from), so it is ignored like an unset one.
  if (auto appdata = platform::get_env("APPDATA"); appdata && !appdata->empty()) {
    const fs::path folder(*appdata);
    if (folder.is_absolute()) return folder / kConfigFolderName;
    static std::once_flag said;
    std::call_once(said, [&] {
      log::warn("config", "APPDATA is not an absolute path (" + *appdata +
                              "); the settings live in the user's configuration folder instead");
    });
  }
  // Without APPDATA the settings live in the user's own configuration folder
  // rather than beside the program: an installed program's folder is shared
  // by every user and is usually not writable.
  return platform::user_config_home() / kConfigFolderName;
}

fs::path config_path() { return config_dir() / kConfigFileName; }

json::Value config_to_json(Clicker& state) {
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

json::Value save_config(Clicker& state, const fs::path& path) {
  std::lock_guard lock(save_mutex);
  try {
    // Collected under the lock, so the save that writes last writes the latest state.
    std::string text = json::write_pretty(config_to_json(state));

    fs::path folder = path.parent_path();
    if (!folder.empty()) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error) return failure(error.message());
    }
    if (platform::Status kept = keep_unreadable_file(path); !kept.ok())
      return failure(kept.message());
    if (platform::Status written = platform::replace_file_atomically(path, text); !written.ok()) {
      log::warn("config.save",
                "could not save the settings to " + path.string() + ": " + written.message());
      return failure(written.message());
    }
    return json::Value(json::Object{{"ok", true}});
  } catch (...) {
    log::swallowed("config.save", "saving the settings");
    return failure(log::describe(std::current_exception()));
  }
}

void load_config_into(Clicker& state, const fs::path& path) {
  try {
    std::string text;
    platform::Status read = platform::read_file(path, text);
    if (read.is_not_found()) return;  // first run: the start values
    if (!read.ok()) {
      log::warn("config.load", "could not read the settings file " + path.string() + " (" +
                                   read.message() + "); the start values are used");
      return;
    }
    std::optional<json::Value> root = parse_settings(text);
    if (!root) {
      log::warn("config.load",
                "the settings file " + path.string() +
                    " is not a JSON object in UTF-8; the start values are used, and the file "
                    "is kept as " +
                    broken_copy_path(path).filename().string() +
                    " when the settings are next saved");
      return;
    }
    for (const FieldReader& field : CONFIG_FIELD_VALIDATORS) {
      const json::Value* value = root->find(field.name);
      if (value == nullptr) continue;
      if (field.valid(*value)) {
        store_field(state, field.name, *value);
      } else {
        log::info("config.load", "ignored the settings member \"" + std::string(field.name) +
                                     "\": its value is not one this setting takes");
      }
    }
  } catch (...) {
    log::swallowed("config.load", "reading the settings (the start values are used)");
  }
}

}  // namespace vz
