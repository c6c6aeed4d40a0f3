// Opens an address in the default browser through the shell's "open" verb.

#include <stdexcept>

#include "platform/browser.h"
#include "platform/windows/win_util.h"

#include <objbase.h>
#include <shellapi.h>

namespace vz::platform {
namespace {

class WindowsBrowserLauncher final : public BrowserLauncher {
 public:
  void open(const std::string& url) override {
    // Only web addresses: the "open" verb would also start a program or a
    // document named by a path.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
      throw std::runtime_error("not a web address: " + url);
    }
    // ShellExecuteW may hand the address to a COM object; the calling thread
    // needs its own apartment for that.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring wurl = win::widen(url);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
      throw std::runtime_error("could not open the browser: " + win::error_text(error));
    }
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> make_native_browser_launcher() {
  return std::make_unique<WindowsBrowserLauncher>();
}

}  // namespace vz::platform
