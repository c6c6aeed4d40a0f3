// The window shell on Windows: the program's host windows, each with its
// page, and the GUI loop.
#include "platform/shell.h"

#include <memory>
#include <vector>

#include "platform/windows/gui/host_window.h"
#include "platform/windows/win_backend.h"
#include "thread/detached.h"

// clang-format off
#include <objbase.h>  // after windows.h (win_util.h)
// clang-format on

namespace vz::platform::win {
namespace {

class HostShell final : public Shell {
 public:
  HostShell() {
    // The browser control wants a single-threaded apartment on the GUI thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  ShellWindow& create_window(const WindowOptions& options, CommandTarget& commands) override {
    auto* window = new HostWindow(options);  // lives until the process ends
    window->set_page(attach_page(*window, options, commands, ready_hook_));
    windows_.push_back(window);
    return *window;
  }

  ShellWindow* first_window() override { return windows_.empty() ? nullptr : windows_.front(); }

  void run(std::function<void()> startup_task) override {
    for (auto* w : windows_) {
      if (w->page()) w->page()->loop_starting();
    }
    if (startup_task) start_detached(std::move(startup_task));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    report_page_failure();
  }

  NativeWindowSystem& native() override { return windows_native_window_system(); }

  void set_browser_ready_hook(BrowserReadyHook hook) override { ready_hook_ = std::move(hook); }

 private:
  std::vector<HostWindow*> windows_;
  BrowserReadyHook ready_hook_;
};

}  // namespace
}  // namespace vz::platform::win

namespace vz::platform {

std::unique_ptr<Shell> make_native_shell() { return std::make_unique<win::HostShell>(); }

}  // namespace vz::platform
