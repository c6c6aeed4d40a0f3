// Profiles: named setups the user keeps and switches between in one step.
// A profile is a name plus every setting of config.json and options.json
// (settings/fields.h); the current settings stay in those two files, and the
// profiles live in profiles.json beside them:
//
//   {"profiles": [{"name": "Farming", "armed": false,
//                  "config": {the ten members}, "options": {every option}}, ...]}
//
// written by the settings' writer (json::write_pretty), replaced whole or
// not at all (platform::replace_file_atomically), read with the settings'
// size limit (kMostSettingsBytes).
//
// Names: 1 to kLongestProfileName characters once spaces at either end are
// trimmed, no control characters, unique without regard to case (a lookup
// ignores case too); at most kMostProfiles profiles, in the order saved.
//
// Safety of the user's profiles: loading never throws. A file that cannot be
// read, is not the shape above, or holds a profile that cannot be taken (a
// bad or repeated name, a refused setting, one beyond the most) is reported
// once (load_problem, the log) and, like a file changed since this run read
// or wrote it, is kept as "profiles.json.broken" before the next change
// replaces it: never overwritten unseen. When that copy cannot be made the
// change is refused and nothing is stored.
//
// Thread safety: every member may be called from any thread; changes are
// serialised by one lock and reach the file before the call returns.
// Failures: each change answers nullopt, or the text for the user of what is
// wrong, with nothing stored (neither in memory nor in the file).
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clicker.h"
#include "json/json.h"
#include "settings/config.h"

namespace vz {

inline constexpr std::size_t kLongestProfileName = 40;
inline constexpr std::size_t kMostProfiles = 50;

// profiles.json in the folder of `config`.
std::filesystem::path profiles_path(const std::filesystem::path& config = config_path());

// `raw` as a profile's name: trimmed of spaces at either end, or what is
// wrong with it, for the user.
struct ProfileName {
  std::string name;                  // trimmed; empty when refused
  std::optional<std::string> error;  // why it is refused
};
ProfileName check_profile_name(const json::Value& raw);

struct Profile {
  std::string name;
  bool armed = false;
  json::Object config;   // the ten members of config.json, in its order
  json::Object options;  // every option of options.json, in its order
  json::Object newer;    // options a newer version wrote, kept as they are
};

// The current settings of `clicker` as a profile named `name`.
Profile profile_of(const Clicker& clicker, std::string name);
// Whether `profile` holds the settings `clicker` has now (numbers compared
// by value, so 100 and 100.0 are the same).
bool holds_current_settings(const Profile& profile, const Clicker& clicker);
// Every setting of `profile` stored in `clicker`.
void apply_profile(const Profile& profile, Clicker& clicker);

class ProfileStore {
 public:
  explicit ProfileStore(std::filesystem::path path);

  // Reads the file (nothing there: no profiles). Called once, before the
  // first change.
  void load();

  std::vector<Profile> profiles() const;
  // The profile of that name, compared without regard to case.
  std::optional<Profile> find(std::string_view name) const;
  // The first profile (in the saved order) that holds the current settings.
  std::optional<std::string> active(const Clicker& clicker) const;
  // "No profile is named "X". The profiles are: A, B." (or "There are no
  // profiles yet.")
  std::string unknown_name_text(std::string_view name) const;

  // Names given to the changes below have passed check_profile_name.
  // `profile` under its name: a new one at the end, or one of the same name
  // (any case) replaced in its place, keeping its armed flag.
  std::optional<std::string> save(Profile profile);
  std::optional<std::string> rename(std::string_view old_name, std::string_view new_name);
  std::optional<std::string> remove(std::string_view name);
  std::optional<std::string> set_armed(std::string_view name, bool armed);

  // What the load did not take, for the page's notice; nullopt when it took
  // the whole file (or there was none).
  std::optional<LoadProblem> load_problem() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  // Index of the profile of that name (any case), or npos.
  std::size_t index_of(std::string_view name) const;
  // Writes `next` and takes it when written; the text of the failure otherwise.
  std::optional<std::string> write(std::vector<Profile> next);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::vector<Profile> profiles_;
  std::optional<LoadProblem> problem_;
  // Whether the file as this run last saw it held nothing the load left
  // out, and the hash of its bytes then (nullopt: there was no file).
  bool seen_whole_ = true;
  std::optional<std::size_t> seen_hash_;
};

}  // namespace vz
