// The page host of a build without the WebView2 SDK: the window carries a
// short notice, and a message box tells the user that the page cannot be
// shown in this build. Everything else (hotkeys, the saved settings, the
// window itself) works as usual.
#include <thread>

#include "platform/windows/gui/host_window.h"
#include "thread/detached.h"

namespace vz::platform::win {
namespace {

constexpr const wchar_t* kNotice =
    L"The page cannot be shown in this build: VazizIvivize was built without the WebView2 SDK.";

class StandInPage final : public PageHost {
 public:
  explicit StandInPage(HostWindow& window) : window_(window) {
    label_ = CreateWindowExW(0, L"STATIC", kNotice, WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                             window.hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
    RECT client;
    GetClientRect(window.hwnd(), &client);
    client_resized(client, false);
  }

  void client_resized(const RECT& client, bool) override {
    if (label_ == nullptr) return;
    int top = (client.bottom - client.top) / 2 - 20;
    MoveWindow(label_, client.left + 20, top, client.right - client.left - 40, 40, TRUE);
  }
  void focus() override {}
  void run_script(const std::string&) override {}  // there is no page to run it in

  void loop_starting() override {
    // Once the window is on screen, tell the user on the GUI thread.
    HostWindow* window = &window_;
    start_detached([window] {
      window->wait_shown(std::chrono::seconds(30));
      window->dispatch([window] {
        MessageBoxW(window->hwnd(), kNotice, L"VazizIvivize", MB_OK | MB_ICONINFORMATION);
      });
    });
  }

 private:
  HostWindow& window_;
  HWND label_ = nullptr;
};

}  // namespace

std::unique_ptr<PageHost> attach_page(HostWindow& window, const WindowOptions&, CommandTarget&,
                                      Shell::BrowserReadyHook) {
  return std::make_unique<StandInPage>(window);
}

void report_page_failure() {}  // the stand-in never fails: it says what it is in the window

}  // namespace vz::platform::win
