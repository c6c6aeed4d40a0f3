/*
 * Turns launch at sign-in on or off and reads whether it is on, through whichever
 * platform::StartupRegistry the caller passes. Failures, exceptions included, end as false and a
 * line in the log. A host that is not the program passes a wrapped registry, which swaps the
 * command on its way to the real one.
 */
#include "settings/launch_at_sign_in.h"

#include <exception>
#include <system_error>
#include <utility>

#include "log/log.h"
#include "platform/system.h"

namespace vz {
namespace {

constexpr const char* kProgramName = "vazizivivize";

// The command given to write is ignored, so set_startup_enabled can pass the running executable's
// command through this class without registering the host.
class ProgramStartupRegistry final : public platform::StartupRegistry {
 public:
  ProgramStartupRegistry(platform::StartupRegistry& inner,
                         std::optional<std::filesystem::path> program)
      : inner_(inner), program_(std::move(program)) {}

  bool exists(std::string_view name) override { return inner_.exists(name); }

  platform::Status write(std::string_view name, std::string_view) override {
    // Refusing before the inner registry is touched leaves an existing record as it was.
    if (!program_) {
      return platform::Status::failure(std::string("the program ") + kProgramName +
                                       " was not found beside this one; nothing is registered");
    }
    return inner_.write(name, startup_command_for(*program_));
  }

  platform::RemoveResult remove(std::string_view name) override { return inner_.remove(name); }

 private:
  platform::StartupRegistry& inner_;
  std::optional<std::filesystem::path> program_;
};

}  // namespace

std::string startup_command_for(const std::filesystem::path& executable) {
  // UTF-8 on every platform; the Windows side widens it for the registry.
  const std::u8string text = executable.u8string();
  // The quotes keep a path with spaces in one piece. The bytes are copied one by one because a
  // u8string does not convert to std::string.
  return "\"" + std::string(text.begin(), text.end()) + "\"";
}

std::string get_startup_command() { return startup_command_for(platform::executable_path()); }

std::optional<std::filesystem::path> program_beside(const std::filesystem::path& host) {
  std::filesystem::path program = host.parent_path() / kProgramName;
  // The extension brings its own dot and is empty when the host has none, so /opt/app/console
  // leads to /opt/app/vazizivivize.
  program += host.extension();
  std::error_code error;
  // With an error code the test does not throw for a file it cannot examine; that reads as not
  // there.
  if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
  return program;
}

std::unique_ptr<platform::StartupRegistry> registry_starting(
    platform::StartupRegistry& inner, std::optional<std::filesystem::path> program) {
  return std::make_unique<ProgramStartupRegistry>(inner, std::move(program));
}

bool is_startup_enabled(platform::StartupRegistry& registry) {
  try {
    return registry.exists(kStartupRecordName);
  } catch (...) {
    log::swallowed("startup", "reading the launch-at-sign-in record (read as off)");
    return false;
  }
}

bool set_startup_enabled(platform::StartupRegistry& registry, bool enable) {
  // The command is built inside the try as well, so an exception while finding the executable's
  // path also ends as false.
  try {
    if (enable) {
      const platform::Status written = registry.write(kStartupRecordName, get_startup_command());
      if (!written.ok()) {
        log::warn("startup", "could not write the launch-at-sign-in record: " + written.message());
      }
      return written.ok();
    }
    const bool removed = registry.remove(kStartupRecordName) != platform::RemoveResult::Failed;
    if (!removed) log::warn("startup", "could not remove the launch-at-sign-in record");
    return removed;
  } catch (...) {
    log::swallowed("startup", enable ? "writing the launch-at-sign-in record"
                                     : "removing the launch-at-sign-in record");
    return false;
  }
}

}  // namespace vz
