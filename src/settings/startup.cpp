/*
 * Turns launch at sign-in on, off or into a yes/no answer through the registry object the caller
 * passes in. The command is built from the running executable's path at each write, so nothing is
 * cached here. Asking and changing both catch every exception, log it and answer false.
 */
#include "settings/startup.h"

#include <exception>

#include "log/log.h"
#include "platform/system.h"

namespace vz {

std::string startup_command_for(const std::filesystem::path& executable) {
  // UTF-8 on every platform; the Windows side widens it for the registry.
  const std::u8string text = executable.u8string();
  // The char8_t text is copied byte for byte, and the quotes keep a path with spaces in one piece.
  return "\"" + std::string(text.begin(), text.end()) + "\"";
}

std::string get_startup_command() { return startup_command_for(platform::executable_path()); }

bool is_startup_enabled(platform::StartupRegistry& registry) {
  try {
    return registry.exists(STARTUP_VALUE_NAME);
  } catch (...) {
    log::swallowed("startup", "reading the launch-at-sign-in record (read as off)");
    return false;
  }
}

bool set_startup_enabled(platform::StartupRegistry& registry, bool enable) {
  try {
    // The command is built inside the try, so failing to find the path also ends as false.
    const bool done = enable
                          ? registry.write(STARTUP_VALUE_NAME, get_startup_command())
                          : registry.remove(STARTUP_VALUE_NAME) != platform::RemoveResult::Failed;
    if (!done) {
      log::warn("startup", enable ? "could not write the launch-at-sign-in record"
                                  : "could not remove the launch-at-sign-in record");
    }
    return done;
  } catch (...) {
    log::swallowed("startup", enable ? "writing the launch-at-sign-in record"
                                     : "removing the launch-at-sign-in record");
    return false;
  }
}

}  // namespace vz
