// Launch at sign-in: one start-up record named STARTUP_VALUE_NAME whose
// presence alone means "enabled". Its only copy lives in the system's start-up
// place (the HKCU Run key on Windows, the XDG autostart folder on Linux); the
// settings file does not hold it, and its state is read afresh on every ask.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "platform/startup_registry.h"

namespace vz {

// Where the record lives in the Windows registry (under HKEY_CURRENT_USER).
inline constexpr const char* STARTUP_REG_PATH = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* STARTUP_VALUE_NAME = "VazizIvivize";

// The command stored in the record: the full path in double quotes, no arguments.
std::string startup_command_for(const std::filesystem::path& executable);
// startup_command_for() of the running executable.
std::string get_startup_command();

// Whether the record exists (its type and data are not examined). Any failure
// reads as false.
bool is_startup_enabled(platform::StartupRegistry& registry);

// Writes the record with the current command, or removes it. True when it was
// written, removed, or already absent on removal; false on any other failure.
bool set_startup_enabled(platform::StartupRegistry& registry, bool enable);

}  // namespace vz
