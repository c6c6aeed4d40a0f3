#include "settings/config.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "log/log.h"
#include "platform/system.h"

namespace vz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFolderName = "VazizIvivize";
constexpr const char* kBrokenSuffix = ".broken";

json::Value failure(const std::string& error) {
  return json::Value(json::Object{{"ok", false}, {"error", error}});
}

bool succeeded(const json::Value& result) {
  const json::Value* ok = result.find("ok");
  return ok != nullptr && *ok == json::Value(true);
}

// One save at a time, so two bridge threads never interleave their writes;
// a save of both files holds the outer lock across the pair.
std::mutex save_mutex;
std::mutex save_all_mutex;

// The file's text as settings: standard JSON plus NaN and the infinities,
// and only an object counts. nullopt for anything the loader drops whole.
// Members named twice are all kept, in their order, so they can be told.
std::optional<json::Value> parse_settings(std::string_view text) {
  json::ParseOptions options;
  options.allow_nonfinite = true;
  options.keep_duplicate_members = true;
  std::optional<json::Value> root = json::parse(text, options);
  if (!root || !root->is_object()) return std::nullopt;
  return root;
}

// A settings file's members as read: one per name (the last value at the
// first place, as JSON readers do), and what the file held that its load
// does not take, each with its reason.
struct Members {
  json::Object merged;
  std::vector<std::string> refused;     // known members whose values are refused
  std::vector<std::string> duplicated;  // names given more than once
  std::vector<std::string> unknown;     // names the table does not know
  json::Object kept;                    // unknown members a save writes back

  // Every name the load did not take: refused, then named twice, then
  // unknown ones the file does not keep, each once.
  std::vector<std::string> not_taken(const SettingsFile& file) const {
    std::vector<std::string> names = refused;
    const auto add = [&](const std::string& name) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const std::string& name : duplicated) add(name);
    if (!file.keeps_unknown_members) {
      for (const std::string& name : unknown) add(name);
    }
    return names;
  }
  std::string reason(const SettingsFile& file) const {
    std::vector<std::string> parts;
    if (!refused.empty()) parts.emplace_back("their values are not ones these settings take");
    if (!duplicated.empty()) parts.emplace_back("they are named more than once");
    if (!file.keeps_unknown_members && !unknown.empty()) {
      parts.emplace_back("these settings do not have them");
    }
    std::string words;
    for (const std::string& part : parts) words += (words.empty() ? "" : "; ") + part;
    return words;
  }
};

Members members_of(const json::Value& root, const SettingsFile& file) {
  Members members;
  std::map<std::string_view, std::size_t> place;  // name -> index in merged
  for (const auto& [name, value] : root.as_object()) {
    const auto [at, first] = place.emplace(name, members.merged.size());
    if (first) {
      members.merged.emplace_back(name, value);
    } else {
      members.merged[at->second].second = value;
      if (std::find(members.duplicated.begin(), members.duplicated.end(), name) ==
          members.duplicated.end()) {
        members.duplicated.push_back(name);
      }
    }
  }
  for (const auto& [name, value] : members.merged) {
    if (find_field(file, name) == nullptr) {
      members.unknown.push_back(name);
      if (file.keeps_unknown_members) members.kept.emplace_back(name, value);
    }
  }
  for (const SettingField& field : file.fields) {
    for (const auto& [name, value] : members.merged) {
      if (name == field.name && check_value(field, value)) members.refused.emplace_back(field.name);
    }
  }
  return members;
}

// What the latest load of each file (by path) did not take, for the run.
struct LoadRecord {
  LoadProblem problem;
  bool read = false;          // whether the file's bytes could be read
  std::size_t text_hash = 0;  // of the bytes it read
};
std::mutex records_mutex;
std::map<std::string, LoadRecord>& load_records() {
  static auto* records = new std::map<std::string, LoadRecord>();  // lives for the run
  return *records;
}

void note_load(const fs::path& path, std::optional<LoadRecord> record) {
  std::lock_guard lock(records_mutex);
  if (record) {
    load_records()[path.string()] = std::move(*record);
  } else {
    load_records().erase(path.string());
  }
}

std::optional<LoadRecord> load_record(const fs::path& path) {
  std::lock_guard lock(records_mutex);
  const auto found = load_records().find(path.string());
  if (found == load_records().end()) return std::nullopt;
  return found->second;
}

std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

fs::path broken_copy_path(const fs::path& path) {
  fs::path copy = path;
  copy += kBrokenSuffix;
  return copy;
}

// Whether the file at `path`, whose bytes are `text` (or which could not be
// read), holds anything the program did not load: it was not (or is no
// longer) a usable object, a member's value is refused, or it is the very
// file whose load left something unread at start-up.
bool holds_unloaded(const fs::path& path, const SettingsFile& file, bool read,
                    const std::string& text) {
  if (!read) return true;
  if (const std::optional<LoadRecord> loaded = load_record(path)) {
    if (!loaded->read || loaded->text_hash == text_hash(text)) return true;
  }
  const std::optional<json::Value> root = parse_settings(text);
  return !root || !members_of(*root, file).not_taken(file).empty();
}

// Before a save replaces a settings file that holds something the program
// did not load, the file is kept beside it as "<name>.broken" (replacing an
// older copy, so the newest such file is the one kept): a file the user
// edited by hand and got wrong is never lost to the save. Returns a failure,
// and the save must not go on, when the copy cannot be made.
//
// `written_back` gets the members of the file as it is now that the save writes back
// (those of a newer version, for a file that keeps them).
platform::Status keep_unloaded_file(const fs::path& path, const SettingsFile& file,
                                    json::Object& written_back) {
  std::string text;
  platform::Status read = platform::read_file(path, text, kMostSettingsBytes);
  if (read.is_not_found()) return {};
  std::error_code error;
  if (!read.ok() && fs::is_directory(path, error)) return {};  // the replace reports the folder
  if (read.ok()) {
    if (const std::optional<json::Value> root = parse_settings(text)) {
      written_back = members_of(*root, file).kept;
    }
  }
  if (!holds_unloaded(path, file, read.ok(), text)) return {};

  const fs::path copy = broken_copy_path(path);
  platform::Status kept;
  if (read.ok()) {
    kept = platform::replace_file_atomically(copy, text);
  } else {
    // Its content cannot be read (or is too large to read), so it is not
    // copied: it is moved aside whole.
    fs::rename(path, copy, error);
    if (error) kept = platform::Status::failure(error.message());
  }
  if (!kept.ok()) {
    log::error("config.save", "could not keep the settings file " + path.string() + " as " +
                                  copy.string() + ": " + kept.message());
    return platform::Status::failure(
        "the settings file could not be read whole, and a copy of it could not be kept (" +
        kept.message() + ")");
  }
  log::warn("config.save", "kept the settings file as " + copy.string() +
                               " before saving: it held settings that were not loaded");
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

fs::path config_path() { return config_dir() / kConfigFile.file_name; }

fs::path options_path(const fs::path& config) {
  return config.parent_path() / kOptionsFile.file_name;
}

json::Value config_to_json(Clicker& state) { return fields_to_json(state, kConfigFile); }

json::Value save_settings_file(Clicker& state, const SettingsFile& file, const fs::path& path) {
  std::lock_guard lock(save_mutex);
  try {
    // Collected under the lock, so the save that writes last writes the latest state.
    json::Value members = fields_to_json(state, file);

    fs::path folder = path.parent_path();
    if (!folder.empty()) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error) return failure(error.message());
    }
    json::Object unknown;
    if (platform::Status kept = keep_unloaded_file(path, file, unknown); !kept.ok())
      return failure(kept.message());
    // What a newer version wrote goes back as it was, after the known members.
    for (auto& member : unknown) members.as_object().push_back(std::move(member));
    const std::string text = json::write_pretty(members);
    if (platform::Status written = platform::replace_file_atomically(path, text); !written.ok()) {
      log::warn("config.save",
                "could not save the settings to " + path.string() + ": " + written.message());
      return failure(written.message());
    }
    note_load(path, std::nullopt);  // the file now holds what the program has
    return json::Value(json::Object{{"ok", true}});
  } catch (const std::bad_variant_access&) {
    // A json accessor used on a value of another type: the field tables and
    // check_value disagree. Every other step reports through Status.
    log::swallowed("config.save", "saving the settings");
    return failure(log::describe(std::current_exception()));
  }
}

void load_settings_file(Clicker& state, const SettingsFile& file, const fs::path& path) {
  try {
    note_load(path, std::nullopt);
    LoadRecord record;
    record.problem.file_name = std::string(file.file_name);
    std::string text;
    platform::Status read = platform::read_file(path, text, kMostSettingsBytes);
    if (read.is_not_found()) return;  // first run: the start values
    if (!read.ok()) {
      log::warn("config.load", "could not read the settings file " + path.string() + " (" +
                                   read.message() + "); the start values are used");
      record.problem.reason = "the file could not be read (" + read.message() + ")";
      note_load(path, std::move(record));
      return;
    }
    record.read = true;
    record.text_hash = text_hash(text);
    std::optional<json::Value> root = parse_settings(text);
    if (!root) {
      log::warn("config.load",
                "the settings file " + path.string() +
                    " is not a JSON object in UTF-8; the start values are used, and the file "
                    "is kept as " +
                    broken_copy_path(path).filename().string() +
                    " when the settings are next saved");
      record.problem.reason = "the file is not a JSON object in UTF-8";
      note_load(path, std::move(record));
      return;
    }
    const Members members = members_of(*root, file);
    for (const SettingField& field : file.fields) {
      const auto found =
          std::find_if(members.merged.begin(), members.merged.end(),
                       [&](const auto& member) { return member.first == field.name; });
      if (found == members.merged.end()) continue;
      if (std::optional<std::string> wrong = check_value(field, found->second)) {
        log::warn("config.load", "ignored the member \"" + std::string(field.name) + "\" of " +
                                     path.string() + ": " + *wrong + "; it keeps its start value");
      } else {
        field.store(state, found->second);
      }
    }
    for (const std::string& name : members.duplicated) {
      log::warn("config.load", "the member \"" + name + "\" of " + path.string() +
                                   " is named more than once; the last counts, and the file is "
                                   "kept as " +
                                   broken_copy_path(path).filename().string() +
                                   " when the settings are next saved");
    }
    if (!file.keeps_unknown_members && !members.unknown.empty()) {
      log::warn(
          "config.load",
          "members of " + path.string() +
              " these settings do not have are not kept: " + log::value(members.unknown.front()) +
              (members.unknown.size() > 1 ? " and others" : "") + "; the file is kept as " +
              broken_copy_path(path).filename().string() + " when the settings are next saved");
    }
    record.problem.members = members.not_taken(file);
    if (!record.problem.members.empty()) {
      record.problem.reason = members.reason(file);
      note_load(path, std::move(record));
    }
  } catch (const std::bad_variant_access&) {
    // As in the save: only a field table at odds with check_value gets here.
    log::swallowed("config.load", "reading the settings (the start values are used)");
  }
}

json::Value save_config(Clicker& state, const fs::path& path) {
  return save_settings_file(state, kConfigFile, path);
}

void load_config_into(Clicker& state, const fs::path& path) {
  load_settings_file(state, kConfigFile, path);
}

json::Value save_all_settings(Clicker& state, const fs::path& config) {
  std::lock_guard lock(save_all_mutex);
  for (const auto& [file, path] :
       {std::pair{&kConfigFile, config}, std::pair{&kOptionsFile, options_path(config)}}) {
    json::Value result = save_settings_file(state, *file, path);
    if (!succeeded(result)) {
      const json::Value* error = result.find("error");
      return failure(std::string(file->file_name) + ": " +
                     (error != nullptr && error->is_string() ? error->as_string() : "not saved"));
    }
  }
  return json::Value(json::Object{{"ok", true}});
}

void load_all_settings(Clicker& state, const fs::path& config) {
  load_settings_file(state, kConfigFile, config);
  load_settings_file(state, kOptionsFile, options_path(config));
}

std::vector<LoadProblem> load_problems(const fs::path& config) {
  std::vector<LoadProblem> problems;
  for (const fs::path& path : {config, options_path(config)}) {
    if (std::optional<LoadRecord> record = load_record(path)) {
      problems.push_back(std::move(record->problem));
    }
  }
  return problems;
}

}  // namespace vz
