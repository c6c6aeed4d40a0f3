// Opens an https address in the user's default browser through GIO, which
// starts the handler the desktop has chosen directly (no shell in between).
#include "platform/browser.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace vz::platform {
namespace {

class GioBrowserLauncher final : public BrowserLauncher {
 public:
  Status open(const std::string& url) override {
    if (!url.starts_with("https://")) return Status::failure("only https addresses are opened");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // No default program for web addresses, or it could not be started.
      std::string message = error != nullptr && error->message != nullptr
                                ? error->message
                                : "no browser took the address";
      const bool missing = error != nullptr && error->domain == G_IO_ERROR &&
                           error->code == G_IO_ERROR_NOT_SUPPORTED;
      if (error != nullptr) g_error_free(error);
      return missing ? Status::not_found(message) : Status::failure(message);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> make_native_browser_launcher() {
  return std::make_unique<GioBrowserLauncher>();
}

}  // namespace vz::platform
