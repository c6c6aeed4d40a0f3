// Thread names through SetThreadDescription (Windows 10 1607 and later;
// looked up at run time, ignored where missing).
#include "platform/thread_name.h"

#include "platform/windows/win_util.h"

namespace vz::platform {

void set_current_thread_name(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static SetDescription set = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDescription>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (set == nullptr) return;
  std::wstring wname = win::widen(name);
  set(GetCurrentThread(), wname.c_str());
}

}  // namespace vz::platform
