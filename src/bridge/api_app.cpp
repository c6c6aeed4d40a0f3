// The application commands: launch at sign-in and the update offer.
#include <exception>

#include "bridge/api.h"
#include "settings/startup.h"

namespace vz {

// With no startup service the answer is false, because the null test stops is_startup_enabled from
// being reached with a null pointer.
json::Value Api::get_app_settings() {
  const bool enabled = services_.startup != nullptr && is_startup_enabled(*services_.startup);
  return json::Object{{"launchAtStartup", enabled}};
}

json::Value Api::set_launch_at_startup(const json::Value& enable) {
  const bool wanted = json_truth(enable);
  // Without a startup service both ok and enabled come out false, whatever was wanted.
  const bool ok = services_.startup != nullptr && set_startup_enabled(*services_.startup, wanted);
  // After a failure, report the state really in force.
  const bool enabled =
      ok ? wanted : services_.startup != nullptr && is_startup_enabled(*services_.startup);
  return json::Object{{"ok", ok}, {"enabled", enabled}};
}

json::Value Api::check_for_update() {
  json::Value info;
  if (services_.check_update) {
    try {
      info = services_.check_update();
    } catch (const std::exception&) {
      info = nullptr;
    }
  }
  std::string url;
  if (info.is_object()) {
    const json::Value* found = info.find("url");
    if (found != nullptr && found->is_string()) url = found->as_string();
  }
  // Stored after every check, even when url is empty, so a check that fails or finds nothing
  // withdraws the address an earlier one left for open_update_page.
  _update_url.store(std::move(url));
  return info;
}

json::Value Api::open_update_page() {
  const std::optional<std::string> url = _update_url.load();
  // The page passes no address: only what check_for_update stored last is opened, so a check has
  // to come first.
  if (!url || url->empty() || services_.browser == nullptr) return json::Object{{"ok", false}};
  try {
    services_.browser->open(*url);
  } catch (const std::exception&) {
    return json::Object{{"ok", false}};
  }
  return json::Object{{"ok", true}};
}

}  // namespace vz
