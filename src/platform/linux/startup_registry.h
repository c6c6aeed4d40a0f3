// The Linux start-up registry: XDG autostart entries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/startup_registry.h"

namespace vz::platform {

// A registry keeping its entries in `folder` ("<name>.desktop" files).
// make_native_startup_registry() uses the user's autostart folder,
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), looked up on each call.
std::unique_ptr<StartupRegistry> make_autostart_registry(std::filesystem::path folder);

// The Exec value that runs exactly the program at `path`, no arguments:
// the path quoted and escaped as the Desktop Entry format requires.
std::string desktop_exec_value(std::string_view path);

}  // namespace vz::platform
