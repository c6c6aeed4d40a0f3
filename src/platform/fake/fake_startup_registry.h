// FakeStartupRegistry: the sign-in start-up record for tests, kept in a map
// of name to command. It can be told to fail every change, as a registry
// whose Run key is missing does.
//
// Thread safety: none; used from the test's thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/startup_registry.h"

namespace vz::platform {

class FakeStartupRegistry : public StartupRegistry {
 public:
  std::optional<bool> exists(std::string_view name) override;
  Status write(std::string_view name, std::string_view command) override;
  Status remove(std::string_view name) override;

  // The records, name to command; the test may change them directly.
  std::map<std::string, std::string, std::less<>> records;
  // Every change fails (reading still works).
  bool broken = false;
};

}  // namespace vz::platform
