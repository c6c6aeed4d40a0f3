// Commands: the profiles (settings/profiles.h). Every change answers
// {"ok": true} or {"error": what is wrong}, and stores nothing on an error.

#include <optional>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "log/log.h"
#include "settings/config.h"

namespace vz {
namespace {

// Both helpers build plain JSON values, so a refusal reaches the page as an answer to read, not as
// a CommandResult failure.
json::Value ok_result() { return json::Object{{"ok", true}}; }

json::Value error_result(std::string text) { return json::Object{{"error", std::move(text)}}; }

// Turns the store's reply into the page's answer: nullopt means the change was made, text says why
// it was not.
json::Value answer(const std::optional<std::string>& error) {
  return error ? error_result(*error) : ok_result();
}

constexpr const char* kNoSettingsFile = "No settings file is known to this program.";

}  // namespace

CommandResult Commands::list_profiles() {
  if (!profiles_) return error_result(kNoSettingsFile);
  json::Array list;
  for (const Profile& profile : profiles_->profiles()) {
    list.push_back(json::Object{{"name", profile.name}, {"armed", profile.armed}});
  }
  const std::optional<std::string> active = profiles_->active(clicker_);
  // A null "active" tells the page that the current settings match no stored profile.
  return json::Object{{"profiles", std::move(list)},
                      {"active", active ? json::Value(*active) : json::Value(nullptr)}};
}

CommandResult Commands::save_profile(const json::Value& name) {
  if (!profiles_) return error_result(kNoSettingsFile);
  ProfileName checked = check_profile_name(name);
  if (checked.error) return error_result(*checked.error);
  // The name is moved out only after its error was checked; the settings come from the clicker as
  // it stands now, not from the page.
  return answer(profiles_->save(profile_of(clicker_, std::move(checked.name))));
}

// Works as apply, save, and undo if the save fails. Everything that can refuse the request comes
// before the first change to the clicker, so those refusals need no undo.
CommandResult Commands::use_profile(const json::Value& name) {
  if (!profiles_) return error_result(kNoSettingsFile);
  const ProfileName checked = check_profile_name(name);
  if (checked.error) return error_result(*checked.error);
  const std::optional<Profile> profile = profiles_->find(checked.name);
  if (!profile) return error_result(profiles_->unknown_name_text(checked.name));
  if (clicker_.activated.load()) {
    return error_result("Output is on: switch it off before changing to the profile \"" +
                        profile->name + "\".");
  }
  // The snapshot must be taken before apply_profile overwrites the settings. Its name stays empty
  // because it is only applied back, never put in the store.
  const Profile before = profile_of(clicker_, {});
  // Applied before saving, because save_all_settings takes what it writes from the clicker.
  apply_profile(*profile, clicker_);
  const json::Value saved = save_all_settings(clicker_, services_.config_path);
  // Anything but an "ok" that is exactly true counts as not saved, including an answer without
  // "ok".
  if (const json::Value* ok = saved.find("ok"); ok == nullptr || *ok != json::Value(true)) {
    // Not saved: the settings go back as they were, and so does config.json
    // when it was written before options.json failed.
    apply_profile(before, clicker_);
    // A second failure is only logged: the clicker already holds the old settings again, and the
    // user is told about the first failure, which is the cause.
    if (const json::Value back = save_all_settings(clicker_, services_.config_path);
        back.find("ok") == nullptr || *back.find("ok") != json::Value(true)) {
      log::warn("profiles", "the settings files could not be put back after a profile failed: " +
                                json::write_compact(back));
    }
    // Points into `saved`, which must stay alive until the text is built. A missing or non-text
    // error falls back to "not saved".
    const json::Value* error = saved.find("error");
    return error_result(
        "The profile \"" + profile->name + "\" was not used: " +
        (error != nullptr && error->is_string() ? error->as_string() : std::string("not saved")));
  }
  log::info("profiles", "the settings are now those of the profile " + log::value(profile->name));
  // Called only once the files are written, so the page is never told to reread settings that are
  // then undone. The callback may be empty.
  if (services_.settings_replaced) services_.settings_replaced();
  return ok_result();
}

// Both names are checked before the store is asked, and the old name's error is reported first
// when both are wrong.
CommandResult Commands::rename_profile(const json::Value& old_name, const json::Value& new_name) {
  if (!profiles_) return error_result(kNoSettingsFile);
  const ProfileName from = check_profile_name(old_name);
  if (from.error) return error_result(*from.error);
  const ProfileName to = check_profile_name(new_name);
  if (to.error) return error_result(*to.error);
  return answer(profiles_->rename(from.name, to.name));
}

CommandResult Commands::delete_profile(const json::Value& name) {
  if (!profiles_) return error_result(kNoSettingsFile);
  const ProfileName checked = check_profile_name(name);
  if (checked.error) return error_result(*checked.error);
  return answer(profiles_->remove(checked.name));
}

CommandResult Commands::set_profile_armed(const json::Value& name, const json::Value& armed) {
  if (!profiles_) return error_result(kNoSettingsFile);
  const ProfileName checked = check_profile_name(name);
  if (checked.error) return error_result(*checked.error);
  // Only a JSON boolean is taken: 1 or "true" is refused rather than read as true, and as_bool is
  // reached only with a boolean.
  if (!armed.is_bool()) return error_result("Armed takes true or false.");
  return answer(profiles_->set_armed(checked.name, armed.as_bool()));
}

}  // namespace vz
