// Launch at sign-in: one start-up record named kStartupRecordName whose
// presence alone means "enabled". Its only copy lives in the system's start-up
// place (the HKCU Run key on Windows, the XDG autostart folder on Linux); the
// settings file does not hold it, and its state is read afresh on every ask.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/startup_registry.h"

namespace vz {

// The record's name (the Run value under HKEY_CURRENT_USER on Windows, the
// autostart entry on Linux).
inline constexpr const char* kStartupRecordName = "VazizIvivize";

// The command stored in the record: the full path in double quotes, no arguments.
std::string startup_command_for(const std::filesystem::path& executable);
// startup_command_for() of the running executable.
std::string get_startup_command();

// The program's executable beside another executable of the project (the
// console): "vazizivivize" in the same folder, with the same extension as
// `host` ("vazizivivize.exe" beside a Windows host). nullopt when no such
// file is there.
std::optional<std::filesystem::path> program_beside(const std::filesystem::path& host);

// A start-up registry for a host that is not the program itself: every
// record written through it starts `program` (startup_command_for(program)),
// whatever command it is given, so sign-in never starts the host. With no
// program, writing fails (and says why in the log); reading and removing
// pass through to `inner`, which must outlive it.
std::unique_ptr<platform::StartupRegistry> registry_starting(
    platform::StartupRegistry& inner, std::optional<std::filesystem::path> program);

// Whether the record exists (its type and data are not examined). Any failure
// reads as false.
bool is_startup_enabled(platform::StartupRegistry& registry);

// Writes the record with the current command, or removes it. True when it was
// written, removed, or already absent on removal; false on any other failure.
bool set_startup_enabled(platform::StartupRegistry& registry, bool enable);

}  // namespace vz
