// Opens an address in the default browser through the shell's "open" verb.

#include "platform/browser.h"

#include <string>

#include "platform/windows/win_util.h"

// clang-format off
// After windows.h (through win_util.h), which they need.
#include <objbase.h>
#include <shellapi.h>
// clang-format on

namespace vz::platform {
namespace {

class WindowsBrowserLauncher final : public BrowserLauncher {
 public:
  Status open(const std::string& url) override {
    // Only https addresses: the "open" verb would also start a program or a
    // document named by a path.
    if (url.rfind("https://", 0) != 0) return Status::failure("only https addresses are opened");
    // ShellExecuteW may hand the address to a COM object; the calling thread
    // needs its own apartment for that.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring wurl = win::widen(url);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    // 32 or less: the shell found no program for the address, or could not start it.
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
      const std::string message = "could not open the browser: " + win::error_text(error);
      if (error == ERROR_NO_ASSOCIATION || error == ERROR_FILE_NOT_FOUND)
        return Status::not_found(message);
      return Status::failure(message);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> make_native_browser_launcher() {
  return std::make_unique<WindowsBrowserLauncher>();
}

}  // namespace vz::platform
