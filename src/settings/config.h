// The settings file: ten members of the clicker as one JSON object, written
// byte-exact and replaced atomically, read member by member.
//
// Safety of the user's settings: loading never throws and never stops the
// program (a folder at the path, an unreadable or malformed file all leave
// the start values, with the reason in the log). A file that could not be
// used is kept as "config.json.broken" before a save replaces it. Saves go
// through platform::replace_file_atomically (symbolic links followed, no
// temporary files left behind, read-only files refused).
//
// Thread safety: save_config may be called from several threads at once;
// saves are serialised. load_config_into runs once at start-up.
#pragma once

#include <filesystem>

#include "engine/clicker.h"
#include "json/json.h"

namespace vz {

// The folder "VazizIvivize" under %APPDATA%, or under the user's
// configuration folder when APPDATA is not set, empty or not absolute.
std::filesystem::path config_dir();
// config.json in config_dir().
std::filesystem::path config_path();

// The ten persisted fields of the clicker as the file's JSON object.
json::Value config_to_json(Clicker& state);
// Writes the file: {"ok": true} or {"ok": false, "error": text}. A file at
// `path` that load_config_into could not use is first kept as
// "<path>.broken"; when that copy cannot be made nothing is written.
json::Value save_config(Clicker& state, const std::filesystem::path& path = config_path());
// Fills the clicker from the file; a bad file or member leaves start values.
// Never throws; every file it drops is logged with the reason.
void load_config_into(Clicker& state, const std::filesystem::path& path = config_path());

}  // namespace vz
