// Opens an https address in the user's default browser through GIO, which
// starts the handler the desktop has chosen directly (no shell in between).
#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/browser.h"

namespace vz::platform {
namespace {

class GioBrowserLauncher final : public BrowserLauncher {
 public:
  void open(const std::string& url) override {
    if (!url.starts_with("https://")) {
      throw std::runtime_error("only https addresses are opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string message = error != nullptr && error->message != nullptr
                                ? error->message
                                : "no browser took the address";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error(message);
    }
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> make_native_browser_launcher() {
  return std::make_unique<GioBrowserLauncher>();
}

}  // namespace vz::platform
