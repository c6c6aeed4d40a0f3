// The settings files: config.json (the ten members of the clicker's keys,
// modes, output and timing) and options.json beside it (what the program adds
// beyond them). Both are one JSON object whose members are the rows of their
// table (settings/fields.h), written byte-exact by the same writer, replaced
// atomically, and read member by member by the same reader.
//
// Safety of the user's settings: loading never throws and never stops the
// program (a folder at the path, an unreadable or malformed file all leave
// the start values, with the reason in the log). Whenever a file holds
// something its load did not take (the file could not be read or was not a
// JSON object, or a member's value was refused), the save that replaces it
// first keeps it as "<name>.broken"; when that copy cannot be made the save
// writes nothing and says so. What each load left unread is kept for the run
// (load_problems), so the page can tell the user once. Saves go through
// platform::replace_file_atomically (symbolic links followed, no temporary
// files left behind, read-only files refused).
//
// Thread safety: saves may be called from several threads at once; they are
// serialised. Loading runs once at start-up, before any save.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "json/json.h"
#include "settings/fields.h"

namespace vz {

// The largest settings file read (config.json, options.json, profiles.json):
// far beyond any the program writes (a few hundred bytes, a few kilobytes
// with every point, some hundred kilobytes for every profile), so that a huge
// file costs neither the memory nor the time to read it. A larger one is not
// read: its start values are used and the next save moves it aside as
// ".broken".
inline constexpr std::size_t kMostSettingsBytes = 1024 * 1024;

// The folder "VazizIvivize" under %APPDATA%, or under the user's
// configuration folder when APPDATA is not set, empty or not absolute.
std::filesystem::path config_dir();
// config.json in config_dir().
std::filesystem::path config_path();
// options.json in the folder of `config`.
std::filesystem::path options_path(const std::filesystem::path& config = config_path());

// One file, by its table: its members as the clicker holds them; the save
// ({"ok": true} or {"ok": false, "error": the system's text}); the load (a
// bad file or member leaves start values; never throws; every file or member
// it drops is logged with the reason).
json::Value save_settings_file(Clicker& state, const SettingsFile& file,
                               const std::filesystem::path& path);
void load_settings_file(Clicker& state, const SettingsFile& file,
                        const std::filesystem::path& path);

// config.json alone.
json::Value config_to_json(Clicker& state);
json::Value save_config(Clicker& state, const std::filesystem::path& path = config_path());
void load_config_into(Clicker& state, const std::filesystem::path& path = config_path());

// Both files: config.json at `config`, options.json beside it. The save
// writes config.json, then options.json, each replaced whole; a failure says
// which file it was ("options.json: <the system's text>"), and a failure of
// config.json leaves options.json alone.
json::Value save_all_settings(Clicker& state, const std::filesystem::path& config = config_path());
void load_all_settings(Clicker& state, const std::filesystem::path& config = config_path());

// What the latest load of a settings file did not take. `members` is empty
// when the whole file could not be used.
struct LoadProblem {
  std::string file_name;             // "config.json"
  std::vector<std::string> members;  // the refused members, in the file's order
  std::string reason;                // why, in words for the user
};
// For config.json at `config` and options.json beside it, in that order;
// nothing for a file that loaded whole or was not there. A save that
// replaces the file ends its problem.
std::vector<LoadProblem> load_problems(const std::filesystem::path& config = config_path());

}  // namespace vz
