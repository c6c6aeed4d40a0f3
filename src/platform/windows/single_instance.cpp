// One running copy per session: a named mutex, and the running copy's window
// found by its title.
#include "platform/single_instance.h"

#include "log/log.h"
#include "platform/windows/win_util.h"

namespace vz::platform {
namespace {

class WindowsSingleInstance final : public SingleInstance {
 public:
  MarkerResult create_marker(std::string_view name) override {
    std::wstring wname = win::widen(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wname.c_str());
    if (mutex == nullptr) {
      log::warn("single_instance", "could not create the running-copy marker (" +
                                       win::error_text(GetLastError()) + "); starting without one");
      return MarkerResult::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return MarkerResult::AlreadyExists;
    }
    // Kept open (never closed) until the process ends: its existence marks
    // the running copy.
    return MarkerResult::Created;
  }

  NativeHandle find_window(std::string_view title) override {
    std::wstring wtitle = win::widen(title);
    return reinterpret_cast<NativeHandle>(FindWindowW(nullptr, wtitle.c_str()));
  }

  void restore_and_focus(NativeHandle window) override {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (hwnd == nullptr) return;
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  }
};

}  // namespace

std::unique_ptr<SingleInstance> make_native_single_instance() {
  return std::make_unique<WindowsSingleInstance>();
}

}  // namespace vz::platform
