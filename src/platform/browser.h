// Opens an address in the user's default web browser, without a shell.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace vz::platform {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Hands an https address to the system's launcher for the user's default
  // browser. Succeeds once the launcher has accepted it and started the
  // program that handles such addresses; what that program then does with
  // it is not followed. Fails, saying why, for an address that is not
  // https, when no program handles web addresses, or when the launcher
  // cannot start it. Never throws.
  virtual Status open(const std::string& url) = 0;
};

// Never throws (running out of memory aside).
std::unique_ptr<BrowserLauncher> make_native_browser_launcher();

}  // namespace vz::platform
