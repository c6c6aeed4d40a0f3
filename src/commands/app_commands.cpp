// The application commands: launch at sign-in and the update offer.
#include <exception>

#include "commands/commands.h"
#include "log/log.h"
#include "settings/launch_at_sign_in.h"

namespace vz {

CommandResult Commands::get_app_settings() {
  const bool enabled = services_.startup != nullptr && is_startup_enabled(*services_.startup);
  return json::Object{{"launchAtStartup", enabled}};
}

CommandResult Commands::set_launch_at_startup(const json::Value& enable) {
  const bool wanted = json::truthy(enable);
  const bool ok = services_.startup != nullptr && set_startup_enabled(*services_.startup, wanted);
  // After a failure, report the state really in force.
  const bool enabled =
      ok ? wanted : services_.startup != nullptr && is_startup_enabled(*services_.startup);
  return json::Object{{"ok", ok}, {"enabled", enabled}};
}

CommandResult Commands::check_for_update() {
  json::Value info;
  if (services_.check_update) {
    try {
      info = services_.check_update();
    } catch (const std::exception&) {
      // The check promises null for every failure; this is one that broke that.
      log::swallowed("commands.check_for_update", "checking for an update (no offer is shown)");
      info = nullptr;
    }
  }
  std::string url;
  if (info.is_object()) {
    const json::Value* found = info.find("url");
    if (found != nullptr && found->is_string()) url = found->as_string();
  }
  update_url_.store(std::move(url));
  return info;
}

// The page tells the user when the download page could not be opened, so a
// failed hand-over is reported. The line: the hand-over has completed once the
// system's launcher has taken the address and started the program that
// handles web addresses (the desktop's default handler, or the shell's
// association on Windows); {"ok": true} then, whatever that program does
// next, which is not followed. It has failed, giving {"ok": false}, when no
// program handles web addresses or the launcher cannot start it: then nothing
// at all happens on screen, and the user needs to hear it.
CommandResult Commands::open_update_page() {
  const std::optional<std::string> url = update_url_.load();
  if (!url || url->empty()) return json::Object{{"ok", false}};
  if (services_.browser == nullptr) {
    log::warn("commands.open_update_page",
              "there is no browser launcher; the download page is not opened");
    return json::Object{{"ok", false}};
  }
  platform::Status opened;
  try {
    opened = services_.browser->open(*url);
  } catch (const std::exception&) {
    // A launcher that breaks its word (it reports through Status, never throws).
    log::swallowed("commands.open_update_page", "handing the download page to the browser");
    return json::Object{{"ok", false}};
  }
  if (!opened.ok()) {
    log::warn("commands.open_update_page",
              "the download page could not be opened: " + opened.message());
    return json::Object{{"ok", false}};
  }
  return json::Object{{"ok", true}};
}

}  // namespace vz
