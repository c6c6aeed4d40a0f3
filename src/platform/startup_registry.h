// The record that starts the program at sign-in (the HKCU Run value on
// Windows, an XDG autostart entry on Linux).
//
// Thread safety: methods may be called from any thread.
// Failures, as in the rest of platform/: a query returns std::optional,
// nullopt when the system cannot answer; an action returns Status, a failure
// saying why. Nothing here throws (running out of memory aside).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vz::platform {

class StartupRegistry {
 public:
  virtual ~StartupRegistry() = default;
  // Whether a record of that name exists (type and data not examined).
  virtual std::optional<bool> exists(std::string_view name) = 0;
  // Writes the record with the given command (the quoted executable path).
  virtual Status write(std::string_view name, std::string_view command) = 0;
  // Removes the record; Status::not_found when there was none to remove.
  virtual Status remove(std::string_view name) = 0;
};

// Never throws (running out of memory aside).
std::unique_ptr<StartupRegistry> make_native_startup_registry();

}  // namespace vz::platform
