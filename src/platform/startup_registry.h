// The record that starts the program at sign-in (the HKCU Run value on
// Windows, an XDG autostart entry on Linux).
//
// Thread safety: methods may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vz::platform {

enum class RemoveResult { Removed, Absent, Failed };

class StartupRegistry {
 public:
  virtual ~StartupRegistry() = default;
  // Whether a record of that name exists (type and data not examined).
  virtual bool exists(std::string_view name) = 0;
  // Writes the record with the given command (the quoted executable path).
  // A failure says why.
  virtual Status write(std::string_view name, std::string_view command) = 0;
  virtual RemoveResult remove(std::string_view name) = 0;
};

std::unique_ptr<StartupRegistry> make_native_startup_registry();

}  // namespace vz::platform
