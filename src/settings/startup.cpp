#include "settings/startup.h"

#include <exception>

#include "platform/system.h"

namespace vz {

std::string startup_command_for(const std::filesystem::path& executable) {
  // UTF-8 on every platform; the Windows side widens it for the registry.
  const std::u8string text = executable.u8string();
  return "\"" + std::string(text.begin(), text.end()) + "\"";
}

std::string get_startup_command() { return startup_command_for(platform::executable_path()); }

bool is_startup_enabled(platform::StartupRegistry& registry) {
  try {
    return registry.exists(STARTUP_VALUE_NAME);
  } catch (const std::exception&) {
    return false;
  }
}

bool set_startup_enabled(platform::StartupRegistry& registry, bool enable) {
  try {
    if (enable) return registry.write(STARTUP_VALUE_NAME, get_startup_command());
    return registry.remove(STARTUP_VALUE_NAME) != platform::RemoveResult::Failed;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vz
