/*
 * Keeps start-up records in a map, where the broken switch makes write and remove fail before they
 * touch it, while exists still answers.
 */
#include "platform/fake/fake_startup_registry.h"

namespace vz::platform {

std::optional<bool> FakeStartupRegistry::exists(std::string_view name) {
  return records.contains(name);
}

Status FakeStartupRegistry::write(std::string_view name, std::string_view command) {
  if (broken) return Status::failure("the Run key is missing");
  records[std::string(name)] = std::string(command);
  return Status::success();
}

Status FakeStartupRegistry::remove(std::string_view name) {
  if (broken) return Status::failure("the Run key is missing");
  // The map's std::less<> comparator lets find() take the string_view without building a string.
  const auto found = records.find(name);
  if (found == records.end()) return Status::not_found("no record");
  records.erase(found);
  return Status::success();
}

}  // namespace vz::platform
