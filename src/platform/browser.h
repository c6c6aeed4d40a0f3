// Opens an address in the user's default web browser, without a shell.
#pragma once

#include <memory>
#include <string>

namespace vz::platform {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Hands the address over; throws std::runtime_error when the hand-over fails.
  virtual void open(const std::string& url) = 0;
};

std::unique_ptr<BrowserLauncher> make_native_browser_launcher();

}  // namespace vz::platform
