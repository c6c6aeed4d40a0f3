// The settings file: ten members of the clicker as one JSON object, written
// byte-exact and replaced atomically, read member by member.
//
// Thread safety: save_config may be called from several threads at once;
// saves are serialised. load_config_into runs once at start-up.
#pragma once

#include <filesystem>

#include "engine/clicker.h"
#include "json/json.h"

namespace vz {

// The folder "VazizIvivize" under %APPDATA%, or under the user's
// configuration folder when APPDATA is not set.
std::filesystem::path config_dir();
// config.json in config_dir().
std::filesystem::path config_path();

// The ten persisted fields of the clicker as the file's JSON object.
json::Value config_to_json(VazizIvivize& state);
// Writes the file: {"ok": true} or {"ok": false, "error": text}.
json::Value save_config(VazizIvivize& state, const std::filesystem::path& path = config_path());
// Fills the clicker from the file; a bad file or member leaves start values.
void load_config_into(VazizIvivize& state, const std::filesystem::path& path = config_path());

}  // namespace vz
