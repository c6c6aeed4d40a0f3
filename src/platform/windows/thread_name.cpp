#include "platform/thread_name.h"

#include <windows.h>

#include <string>

namespace vz::platform {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; look it up so older
  // systems simply keep the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description == nullptr) return;
  std::wstring wide(name.begin(), name.end());  // thread names are ASCII
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace vz::platform
