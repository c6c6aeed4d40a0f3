// Process-wide facilities on Windows.
#include "platform/system.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/windows/win_util.h"

#include <shlobj.h>

namespace vz::platform {

using win::narrow;
using win::widen;

std::optional<std::string> get_env(std::string_view name) {
  std::wstring wname = widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path user_config_home() {
  // The roaming application-data folder, as the shell knows it (APPDATA
  // itself is read by the caller first).
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(std::wstring(folder));
  }
  CoTaskMemFree(folder);
  if (result.empty()) result = executable_path().parent_path();
  return result;
}

std::filesystem::path user_state_home() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(std::wstring(folder));
  }
  CoTaskMemFree(folder);
  if (result.empty()) result = user_config_home();
  return result;
}

std::filesystem::path user_runtime_folder() { return user_state_home(); }

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::string_view data) {
  // A file marked read-only is not replaced (Windows refuses it; some
  // file systems would let the rename through).
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return win::error_text(ERROR_ACCESS_DENIED);
  }
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = target;
  temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter.fetch_add(1));

  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win::error_text(GetLastError());

  DWORD error = ERROR_SUCCESS;
  std::size_t written_total = 0;
  while (written_total < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written_total, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + written_total, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      break;
    }
    written_total += written;
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS) {
    // A reader that has the file open without delete sharing blocks the
    // replace for a moment; try again for up to about two seconds.
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ERROR_SUCCESS;
        break;
      }
      error = GetLastError();
      bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                  (error == ERROR_ACCESS_DENIED && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                   (GetFileAttributesW(target.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0);
      if (!busy || attempt >= 200) break;
      Sleep(attempt < 20 ? 1 : 10);
    }
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return win::error_text(error);
  }
  return std::nullopt;
}

void make_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return;
  using SetContext = BOOL(WINAPI*)(HANDLE);
  auto set_context = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context != nullptr) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; the result is not examined.
    set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
  }
}

namespace {

std::atomic<void (*)()> termination_handler{nullptr};

BOOL WINAPI console_control(DWORD event) {
  void (*handler)() = termination_handler.load();
  if (handler == nullptr) return FALSE;
  // The system runs this routine on a thread of its own.
  handler();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning lets the system end the process at once; give the program's
    // own ending (which releases held output) time to finish first.
    Sleep(5000);
  }
  return TRUE;
}

}  // namespace

void on_termination_request(void (*handler)()) {
  termination_handler.store(handler);
  SetConsoleCtrlHandler(console_control, TRUE);
}

[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vz::platform
