// FakeBrowser: the launcher of web addresses for tests. It records every
// address it opened; it can be told to report that no program took the
// address, or to break its word and throw.
//
// Thread safety: none; used from the test's thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/browser.h"

namespace vz::platform {

class FakeBrowser : public BrowserLauncher {
 public:
  Status open(const std::string& url) override;

  std::vector<std::string> opened;
  bool fails = false;   // no program handles web addresses
  bool throws = false;  // throws std::runtime_error, as a broken launcher might
};

}  // namespace vz::platform
