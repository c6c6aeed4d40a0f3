/*
 * Keeps named sets of all settings in profiles.json and moves them between the file, the list in
 * memory and the clicker. A load turns the text into checked profiles and remembers the text's
 * hash and whether all of it was taken. A change edits a copy of the list and hands it to write,
 * which takes it over only after the file was replaced, so a failed save leaves the list as it
 * was. The hash also tells write when the file holds something this run did not read, which is
 * then kept aside first. One mutex guards the list and what is remembered about the file.
 */
#include "settings/profiles.h"

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

#include "engine/keys.h"
#include "log/log.h"
#include "platform/system.h"
#include "settings/fields.h"
#include "text/utf8.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfilesFileName = "profiles.json";
constexpr const char* kBrokenSuffix = ".broken";

// Hashes are compared only within one run, so it does not matter that std::hash may give other
// numbers in the next.
std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The suffix is appended to the whole name, giving profiles.json.broken; replacing the extension
// would lose the ".json".
fs::path broken_copy_path(const fs::path& path) {
  fs::path copy = path;
  copy += kBrokenSuffix;
  return copy;
}

// The form in which names are compared, so "Work" and "work" are the same profile. The name is
// stored and shown as it was typed.
std::string folded(std::string_view name) { return unicode_lower(name); }

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Whether two values are the same setting: numbers by value (a whole number
// read from a file and the same number held as a double), the rest exactly.
bool same_setting(const json::Value& a, const json::Value& b) {
  // This must stay ahead of the type test, so that the way a number is held cannot decide. Whole
  // numbers too large for a double compare as their nearest doubles.
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    const json::Array& x = a.as_array();
    const json::Array& y = b.as_array();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_setting);
  }
  if (a.is_object()) {
    const json::Object& x = a.as_object();
    const json::Object& y = b.as_object();
    // Members are compared in pairs by position. Profiles from read_members and from profile_of
    // both list their settings in the table's order, so the settings line up.
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const auto& m, const auto& n) {
             return m.first == n.first && same_setting(m.second, n.second);
           });
  }
  return a == b;
}

// Whether any object within `value` names a member twice (read with
// keep_duplicate_members, so each is still there).
bool names_a_member_twice(const json::Value& value) {
  if (value.is_array()) {
    return std::any_of(value.as_array().begin(), value.as_array().end(), names_a_member_twice);
  }
  if (!value.is_object()) return false;
  // Each object gets its own set, so two profiles that both have a "name" are no repeat; only a
  // second "name" within one object is.
  std::set<std::string_view> names;
  for (const auto& [name, member] : value.as_object()) {
    if (!names.insert(name).second || names_a_member_twice(member)) return true;
  }
  return false;
}

// One settings file's members of a profile, each checked against its row,
// in the file's order; a member it lacks takes its start value. What is
// wrong, when a member is refused or unknown to a file that keeps none.
std::optional<std::string> read_members(const json::Value* given, const SettingsFile& file,
                                        json::Object& known, json::Object* newer) {
  // A null pointer means the profile has no such object at all, which is accepted: every setting
  // then takes its start value.
  if (given != nullptr && !given->is_object()) {
    return std::string(file.file_name) + "'s settings are not an object";
  }
  for (const SettingField& field : file.fields) {
    const json::Value* value = given != nullptr ? given->find(field.name) : nullptr;
    if (value == nullptr) {
      known.emplace_back(std::string(field.name), field.start());
    } else if (std::optional<std::string> wrong = check_value(field, *value)) {
      return *wrong;
    } else {
      known.emplace_back(std::string(field.name), *value);
    }
  }
  if (given == nullptr) return std::nullopt;
  // A second pass over what was given finds the members no row asked for. For config.json `newer`
  // is null and such a member is refused; for options.json it is carried along, so that a later
  // save can write it back.
  for (const auto& [name, value] : given->as_object()) {
    if (find_field(file, name) != nullptr) continue;
    if (newer == nullptr) return name + " is not a setting of " + std::string(file.file_name);
    newer->emplace_back(name, value);
  }
  return std::nullopt;
}

// The profiles of a file's text, and what of it they leave out.
struct ReadProfiles {
  std::vector<Profile> profiles;
  std::vector<std::string> dropped;  // names (or places) of the profiles left out
  std::string reason;                // empty when everything was taken
};

// A reason already in the text is not added again, so five profiles dropped for the same cause
// give one phrase.
void add_reason(std::string& reason, const std::string& part) {
  if (reason.find(part) == std::string::npos) reason += (reason.empty() ? "" : "; ") + part;
}

// nullopt when the text is not the file's shape at all.
std::optional<ReadProfiles> read_profiles(std::string_view text) {
  json::ParseOptions options;
  // Letting non-finite numbers through the parser means such a value is refused by check_value and
  // costs one profile, not the whole file.
  options.allow_nonfinite = true;
  options.keep_duplicate_members = true;
  const std::optional<json::Value> exact = json::parse(text, options);
  if (!exact || !exact->is_object()) return std::nullopt;
  ReadProfiles read;
  // The first parse serves only to find repeated names, which the second, the one the profiles are
  // read from, no longer shows. A repeat drops no profile, but the reason makes the next save keep
  // the file first.
  if (names_a_member_twice(*exact)) add_reason(read.reason, "a member is named more than once");
  options.keep_duplicate_members = false;
  const json::Value root = *json::parse(text, options);
  const json::Value* list = root.find("profiles");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // A save writes nothing beside "profiles", so other members would be lost; recording a reason
  // gets the file kept.
  if (root.as_object().size() != 1) add_reason(read.reason, "the file has members it should not");

  std::set<std::string> names;
  for (std::size_t place = 0; place < list->as_array().size(); ++place) {
    const json::Value& entry = list->as_array()[place];
    std::string label = "profile " + std::to_string(place + 1);
    // The label is captured by reference: a profile is called by its place, counted from 1, until
    // its name has passed, and by its quoted name from then on.
    const auto drop = [&](const std::string& why) {
      read.dropped.push_back(label);
      add_reason(read.reason, why);
      log::warn("profiles.load", "left out " + label + " of " + kProfilesFileName + ": " + why);
    };
    if (!entry.is_object()) {
      drop("a profile is not an object");
      continue;
    }
    const json::Value* raw_name = entry.find("name");
    // A missing name goes through the same check as one of the wrong type.
    const ProfileName name = check_profile_name(raw_name ? *raw_name : json::Value());
    if (name.error) {
      drop(*name.error);
      continue;
    }
    label = in_quotes(name.name);
    // The first profile in the file claims the name, and it does so before its settings are
    // examined.
    if (!names.insert(folded(name.name)).second) {
      drop("two profiles have the same name");
      continue;
    }
    // Only profiles already taken count towards the limit, so one that was dropped uses up no
    // place.
    if (read.profiles.size() == kMostProfiles) {
      drop("there are more than " + std::to_string(kMostProfiles) + " profiles");
      continue;
    }
    Profile profile;
    profile.name = name.name;
    const json::Value* armed = entry.find("armed");
    if (armed != nullptr && !armed->is_bool()) {
      drop("armed takes true or false");
      continue;
    }
    // A profile without the member is read as not armed.
    profile.armed = armed != nullptr && armed->as_bool();
    std::optional<std::string> wrong =
        read_members(entry.find("config"), kConfigFile, profile.config, nullptr);
    if (!wrong) {
      wrong = read_members(entry.find("options"), kOptionsFile, profile.options, &profile.newer);
    }
    if (!wrong) {
      // The known members are sound by now; one the program does not know would vanish at the next
      // save, so the profile is left out with a reason instead.
      for (const auto& [member, value] : entry.as_object()) {
        if (member != "name" && member != "armed" && member != "config" && member != "options")
          wrong = member + " is not a member of a profile";
      }
    }
    if (wrong) {
      drop(*wrong);
      continue;
    }
    read.profiles.push_back(std::move(profile));
  }
  return read;
}

std::string profiles_text(const std::vector<Profile>& profiles) {
  json::Array list;
  for (const Profile& profile : profiles) {
    // A copy, since the carried-along members are appended to it. They go into the same "options"
    // object as the known ones, and read_members separates them again at the next load.
    json::Object options = profile.options;
    options.insert(options.end(), profile.newer.begin(), profile.newer.end());
    list.push_back(json::Object{{"name", profile.name},
                                {"armed", profile.armed},
                                {"config", profile.config},
                                {"options", std::move(options)}});
  }
  return json::write_pretty(json::Object{{"profiles", std::move(list)}});
}

}  // namespace

fs::path profiles_path(const fs::path& config) { return config.parent_path() / kProfilesFileName; }

// Trims spaces at both ends, then walks the name one character at a time. The limit therefore
// counts characters and not bytes: "é" takes two bytes in UTF-8 and counts as one.
ProfileName check_profile_name(const json::Value& raw) {
  if (!raw.is_string()) return {{}, "A profile's name must be text."};
  std::string_view text = raw.as_string();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size(); ++characters) {
    const text::Utf8Char c = text::decode_utf8(text, pos);
    if (!c.valid) return {{}, "A profile's name must be valid text."};
    // The ranges are the control characters below the space and those from U+007F to U+009F. Only
    // spaces were trimmed, so a tab at either end is refused here too.
    if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)) {
      return {{}, "A profile's name cannot hold control characters such as tabs or line breaks."};
    }
    pos += c.length;
  }
  // A name made only of spaces has been trimmed to nothing and ends here.
  if (characters == 0) return {{}, "A profile needs a name."};
  if (characters > kLongestProfileName) {
    return {{},
            "A profile's name has at most " + std::to_string(kLongestProfileName) +
                " characters; this one has " + std::to_string(characters) + "."};
  }
  return {std::string(text), std::nullopt};
}

// The armed state is not taken from the clicker; ProfileStore::save carries it over when the
// profile replaces one of the same name.
Profile profile_of(const Clicker& clicker, std::string name) {
  Profile profile;
  profile.name = std::move(name);
  profile.config = fields_to_json(clicker, kConfigFile).as_object();
  profile.options = fields_to_json(clicker, kOptionsFile).as_object();
  return profile;
}

// Only settings the tables know are compared; the name, the armed state and members carried along
// from a newer version do not count.
bool holds_current_settings(const Profile& profile, const Clicker& clicker) {
  return same_setting(json::Value(profile.config), fields_to_json(clicker, kConfigFile)) &&
         same_setting(json::Value(profile.options), fields_to_json(clicker, kOptionsFile));
}

void apply_profile(const Profile& profile, Clicker& clicker) {
  const json::Value config(profile.config);
  const json::Value options(profile.options);
  for (const auto& [file, members] :
       {std::pair{&kConfigFile, &config}, {&kOptionsFile, &options}}) {
    for (const SettingField& field : file->fields) {
      const json::Value* value = members->find(field.name);
      // The value is checked again here because a Profile need not come from read_members. A
      // missing or refused one gives way to the start value, so each field of both tables is
      // stored and nothing of the earlier settings remains in them.
      field.store(clicker,
                  value != nullptr && !check_value(field, *value) ? *value : field.start());
    }
  }
}

// Only remembers the path; the list stays empty until load is called.
ProfileStore::ProfileStore(fs::path path) : path_(std::move(path)) {}

void ProfileStore::load() {
  std::lock_guard lock(mutex_);
  // Everything remembered is reset first, so loading again carries nothing over.
  profiles_.clear();
  problem_.reset();
  seen_whole_ = true;
  seen_hash_.reset();
  std::string text;
  const platform::Status status = platform::read_file(path_, text, kMostSettingsBytes);
  // No file is the normal first start and no problem. The hash stays empty, which differs from any
  // hash, so a file that appears later counts as unseen in write.
  if (status.is_not_found()) return;
  const std::string keep_words = "; the file is kept as " +
                                 broken_copy_path(path_).filename().string() +
                                 " when the profiles next change";
  LoadProblem problem{kProfilesFileName, {}, {}};
  if (!status.ok()) {
    log::warn("profiles.load",
              "could not read " + path_.string() + " (" + status.message() + ")" + keep_words);
    problem.reason = "the file could not be read (" + status.message() + ")";
    seen_whole_ = false;
    problem_ = std::move(problem);
    return;
  }
  // The hash is taken before the text is judged. For a text that is then refused, seen_whole_
  // makes write keep the file although the hash matches.
  seen_hash_ = text_hash(text);
  std::optional<ReadProfiles> read = read_profiles(text);
  if (!read) {
    log::warn("profiles.load", path_.string() + " is not a list of profiles" + keep_words);
    problem.reason = "the file is not a list of profiles in JSON";
    seen_whole_ = false;
    problem_ = std::move(problem);
    return;
  }
  // The profiles that passed are used even when others were left out.
  profiles_ = std::move(read->profiles);
  if (!read->reason.empty()) {
    log::warn("profiles.load",
              path_.string() + " held what was not taken (" + read->reason + ")" + keep_words);
    problem.members = std::move(read->dropped);
    problem.reason = std::move(read->reason);
    seen_whole_ = false;
    problem_ = std::move(problem);
  }
}

std::vector<Profile> ProfileStore::profiles() const {
  std::lock_guard lock(mutex_);
  return profiles_;
}

// Takes no lock itself, so the caller must hold mutex_. Gives npos when no name matches.
std::size_t ProfileStore::index_of(std::string_view name) const {
  const std::string wanted = folded(name);
  for (std::size_t i = 0; i < profiles_.size(); ++i) {
    if (folded(profiles_[i].name) == wanted) return i;
  }
  return std::string::npos;
}

std::optional<Profile> ProfileStore::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const std::size_t at = index_of(name);
  if (at == std::string::npos) return std::nullopt;
  // A copy, so the caller can use it after the lock is released and the list has changed.
  return profiles_[at];
}

std::optional<std::string> ProfileStore::active(const Clicker& clicker) const {
  std::lock_guard lock(mutex_);
  for (const Profile& profile : profiles_) {
    // When several profiles hold the same settings, the first in the list is named.
    if (holds_current_settings(profile, clicker)) return profile.name;
  }
  return std::nullopt;
}

std::string ProfileStore::unknown_name_text(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::string text = "No profile is named " + in_quotes(name) + ".";
  if (profiles_.empty()) return text + " There are no profiles yet.";
  text += " The profiles are: ";
  for (std::size_t i = 0; i < profiles_.size(); ++i) {
    text += (i > 0 ? ", " : "") + profiles_[i].name;
  }
  return text + ".";
}

// A profile whose name matches apart from case is replaced in its place in the list and takes the
// new spelling. The name is not checked here; one that check_profile_name refuses would be left
// out at the next load.
std::optional<std::string> ProfileStore::save(Profile profile) {
  std::lock_guard lock(mutex_);
  std::vector<Profile> next = profiles_;
  const std::size_t at = index_of(profile.name);
  if (at != std::string::npos) {
    // Saving new settings under an existing name does not change whether it is armed.
    profile.armed = next[at].armed;
    // Replacing adds no profile, so it still works when the list is full.
    next[at] = std::move(profile);
  } else if (next.size() >= kMostProfiles) {
    return "There are " + std::to_string(kMostProfiles) +
           " profiles already, the most kept. Delete one first.";
  } else {
    next.push_back(std::move(profile));
  }
  return write(std::move(next));
}

std::optional<std::string> ProfileStore::rename(std::string_view old_name,
                                                std::string_view new_name) {
  std::lock_guard lock(mutex_);
  const std::size_t at = index_of(old_name);
  if (at == std::string::npos) return "No profile is named " + in_quotes(old_name) + ".";
  const std::size_t taken = index_of(new_name);
  // A match with the profile itself is allowed, so that only the case of a name can be changed, as
  // from "work" to "Work".
  if (taken != std::string::npos && taken != at) {
    return "A profile named " + in_quotes(profiles_[taken].name) + " exists already.";
  }
  std::vector<Profile> next = profiles_;
  next[at].name = std::string(new_name);
  return write(std::move(next));
}

std::optional<std::string> ProfileStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::size_t at = index_of(name);
  if (at == std::string::npos) return "No profile is named " + in_quotes(name) + ".";
  std::vector<Profile> next = profiles_;
  next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
  return write(std::move(next));
}

std::optional<std::string> ProfileStore::set_armed(std::string_view name, bool armed) {
  std::lock_guard lock(mutex_);
  const std::size_t at = index_of(name);
  if (at == std::string::npos) return "No profile is named " + in_quotes(name) + ".";
  std::vector<Profile> next = profiles_;
  next[at].armed = armed;
  return write(std::move(next));
}

std::optional<LoadProblem> ProfileStore::load_problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

// The caller must hold mutex_. The steps run in a fixed order: make the folder, keep what would be
// lost, replace the file, and only then take over the new list. An early return leaves profiles_
// and the remembered hash untouched.
std::optional<std::string> ProfileStore::write(std::vector<Profile> next) {
  const std::string text = profiles_text(next);
  std::error_code error;
  // A bare file name has no parent folder to create, and the error code then stays clear.
  if (!path_.parent_path().empty()) fs::create_directories(path_.parent_path(), error);
  if (error) return std::string(kProfilesFileName) + ": " + error.message();

  // What is in the file now and was not seen by this run (a file the load
  // did not take whole, one changed or made since) is kept beside it first.
  std::string now;
  const platform::Status read = platform::read_file(path_, now, kMostSettingsBytes);
  // There is nothing to keep when no file is there, and a folder at the path is not moved.
  // Otherwise the file counts as unseen when it cannot be read, when the load did not take all of
  // it, or when its hash differs from the one remembered, as after an edit made while the program
  // runs.
  const bool unseen = !read.is_not_found() && !fs::is_directory(path_, error) &&
                      (!read.ok() || !seen_whole_ || seen_hash_ != text_hash(now));
  if (unseen) {
    const fs::path copy = broken_copy_path(path_);
    platform::Status kept;
    // A readable file is copied from the text just read and stays in place until it is replaced.
    // One that could not be read, for instance because it is too large, has no text to copy and is
    // renamed instead.
    if (read.ok()) {
      kept = platform::replace_file_atomically(copy, now);
    } else {
      fs::rename(path_, copy, error);
      if (error) kept = platform::Status::failure(error.message());
    }
    // Without a copy the save stops before the file is replaced, so its content is not lost.
    if (!kept.ok()) {
      log::error("profiles.save", "could not keep " + path_.string() + " as " + copy.string() +
                                      ": " + kept.message());
      return std::string(kProfilesFileName) +
             " holds profiles this run did not read, and a copy of it could not be kept (" +
             kept.message() + "); nothing was changed.";
    }
    log::warn("profiles.save", "kept " + path_.string() + " as " + copy.string() +
                                   " before replacing it: it held what this run did not read");
  }
  if (const platform::Status written = platform::replace_file_atomically(path_, text);
      !written.ok()) {
    log::warn("profiles.save", "could not save " + path_.string() + ": " + written.message());
    return std::string(kProfilesFileName) + ": " + written.message();
  }
  profiles_ = std::move(next);
  seen_whole_ = true;
  // The file now holds this text, so the next write recognises it as its own and makes no copy.
  seen_hash_ = text_hash(text);
  problem_.reset();
  return std::nullopt;
}

}  // namespace vz
