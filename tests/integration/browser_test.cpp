// The browser launcher hands over https addresses only.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/browser.h"

namespace {

TEST(BrowserLauncher, RefusesEverythingButHttps) {
  auto launcher = vz::platform::make_native_browser_launcher();
  for (const std::string url : {"http://127.0.0.1/", "HTTPS://127.0.0.1/", "file:///etc/passwd",
                                "javascript:alert(1)", "", "--help"}) {
    EXPECT_THROW(launcher->open(url), std::runtime_error) << url;
  }
}

}  // namespace
