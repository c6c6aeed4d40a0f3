// Process-wide facilities on Windows.
#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/windows/win_util.h"

// clang-format off
// After windows.h (through win_util.h), which they need.
#include <shlobj.h>
// clang-format on

namespace vz::platform {

using win::narrow;
using win::widen;

// Returns nullopt for a variable that is not set and an empty string for one that is set to
// nothing, so callers can treat the two differently.
std::optional<std::string> get_env(std::string_view name) {
  std::wstring wname = widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // The call returns 0 both for a missing and for an empty variable, and only the last error
    // tells them apart. Clearing it first keeps an older ERROR_ENVVAR_NOT_FOUND from making an
    // empty variable look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    // On success n leaves out the terminator; when the buffer is too small n is the size needed,
    // terminator included. A value of 300 characters first gives 301, the buffer becomes 302, and
    // the next pass returns 300. The loop also covers a value that grows between two calls.
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and n equals the buffer size, with no hint of the length
    // needed, so the buffer doubles (260, 520, 1040) until n is smaller.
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
  // The shell's string has to be freed whether or not the call succeeded; a null pointer is
  // accepted here.
  CoTaskMemFree(folder);
  if (result.empty()) result = executable_path().parent_path();
  return result;
}

std::filesystem::path user_state_home() {
  // LOCALAPPDATA first, as the settings read APPDATA first: a user (or a test)
  // who moves the one moves the other.
  if (auto local = get_env("LOCALAPPDATA"); local && !local->empty()) {
    std::filesystem::path folder(widen(*local));
    // A relative value would depend on the current directory, so it is passed over for the shell's
    // folder, then for user_config_home(), which itself ends at the executable's folder.
    if (folder.is_absolute()) return folder;
  }
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(std::wstring(folder));
  }
  CoTaskMemFree(folder);
  if (result.empty()) result = user_config_home();
  return result;
}

namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kTempMarker = L".tmp-";
// File times count units of 100 ns, 10,000,000 to the second, so ten minutes is 6,000,000,000.
// That does not fit in 32 bits, hence the ULL.
constexpr ULONGLONG kStaleAge100ns = 10ULL * 60 * 10'000'000;  // ten minutes

// Gives a missing file or folder its own status, so a caller can tell "nothing there yet" from a
// real failure.
Status failure_of(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Status::not_found(win::error_text(code));
  }
  return Status::failure(win::error_text(code));
}

// The file a symbolic link ends at, when it can be opened; otherwise the
// path itself.
fs::path final_target(const fs::path& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return target;
  }
  // Access 0 is enough to ask for the final name and does not need read rights;
  // FILE_FLAG_BACKUP_SEMANTICS lets the open succeed on a folder too.
  HANDLE file =
      CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return target;
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  CloseHandle(file);
  // A return at or above the buffer size is the length needed, not a path, so the link's own path
  // is used instead.
  if (n == 0 || n >= buffer.size()) return target;
  return fs::path(std::wstring(buffer.data(), n));
}

bool process_gone(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // ERROR_INVALID_PARAMETER is what OpenProcess reports for an id that no process has. Another
  // error, such as access denied, means the process may still be running, so it is not taken as
  // gone.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Removes the temporary files that interrupted replaces of `target` left:
// those whose process has ended, or that are older than any write.
void remove_stale_temporaries(const fs::path& target) {
  const std::wstring prefix = target.filename().wstring() + std::wstring(kTempMarker);
  const fs::path pattern = target.parent_path() / (prefix + L"*");
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time{};
  GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now =
      (static_cast<ULONGLONG>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
  do {
    // In a do-while, continue goes on to the FindNextFileW condition, so a skipped entry still
    // advances the search.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::wstring name = found.cFileName;
    // The search pattern can also match a file's short 8.3 name, so the long name is checked again
    // before anything is deleted.
    if (name.rfind(prefix, 0) != 0) continue;
    const std::wstring rest = name.substr(prefix.size());
    DWORD pid = 0;
    // Reads the writer's process id up to the first non-digit: "4120-3" gives 4120. A name without
    // leading digits leaves 0, and then only the file's age can condemn it.
    for (wchar_t c : rest) {
      if (c < L'0' || c > L'9') break;
      pid = pid * 10 + static_cast<DWORD>(c - L'0');
    }
    // Another thread of this process may be writing this file now, so it is left alone whatever
    // its age.
    if (pid == GetCurrentProcessId()) continue;
    const ULONGLONG written = (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
    // The first test keeps the unsigned subtraction from wrapping when the file's time lies in the
    // future. Age also catches leftovers whose process id has since been given to another process.
    const bool old = now > written && now - written > kStaleAge100ns;
    if (!old && !(pid != 0 && process_gone(pid))) continue;
    const fs::path path = target.parent_path() / name;
    if (DeleteFileW(path.c_str())) {
      log::info("files.replace",
                "removed a temporary file an interrupted save left: " + narrow(path.wstring()));
    } else {
      log::warn("files.replace", "could not remove the stale temporary file " +
                                     narrow(path.wstring()) + ": " +
                                     win::error_text(GetLastError()));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

// On success data holds the whole file; on every failure it is left empty, so no partial content
// reaches the caller.
Status read_file(const std::filesystem::path& path, std::string& data, std::size_t max_bytes) {
  data.clear();
  // Sharing delete as well as read and write lets another writer rename a new file over this one
  // while it is being read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Taken before GetFileAttributesW, which can overwrite the last error.
    const DWORD error = GetLastError();
    // A folder at the path cannot be opened as a file.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::failure("the path is a folder, not a file");
    }
    return failure_of(error);
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    CloseHandle(file);
    return Status::failure("larger than " + std::to_string(max_bytes) + " bytes (" +
                           std::to_string(size.QuadPart) + ")");
  }
  DWORD error = ERROR_SUCCESS;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    // Each pass keeps data.size() at or below max_bytes, so the subtraction cannot wrap. With a
    // limit of 100 and 90 bytes held, 10 more are accepted and 11 are refused. This also enforces
    // the limit when the size query failed.
    if (got > max_bytes - data.size()) {  // it grew since its size was looked at
      CloseHandle(file);
      data.clear();
      return Status::failure("larger than " + std::to_string(max_bytes) + " bytes");
    }
    data.append(buffer, got);
  }
  CloseHandle(file);
  if (error != ERROR_SUCCESS) {
    data.clear();
    return failure_of(error);
  }
  return {};
}

// Writes the data to a temporary file beside the target, flushes and closes it, then renames it
// over the target, so a reader finds either the old content or the new. Links are resolved first,
// because a rename onto a link would replace the link itself.
Status replace_file_atomically(const std::filesystem::path& link_or_target, std::string_view data) {
  const fs::path target = final_target(link_or_target);
  // A file marked read-only is not replaced (Windows refuses it; some
  // file systems would let the rename through).
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failure_of(ERROR_ACCESS_DENIED);
  }
  remove_stale_temporaries(target);
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = target;
  // The process id lets a later sweep judge whether the writer is gone, and the counter keeps two
  // saves in one process apart, as in "a.json.tmp-4120-0" and "a.json.tmp-4120-1".
  temp += std::wstring(kTempMarker) + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter.fetch_add(1));
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure_of(GetLastError());

  DWORD error = ERROR_SUCCESS;
  std::size_t written_total = 0;
  while (written_total < data.size()) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 MiB: 2.5 MiB takes
    // pieces of 1, 1 and 0.5. Empty data skips the loop and yields an empty file.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written_total, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + written_total, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      break;
    }
    written_total += written;
  }
  // The flush comes before the rename so that the target's name does not come to stand for data
  // not yet on disk. The close must precede it too, since this handle shares nothing and would
  // block the move.
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS) {
    // A reader that has the file open without delete sharing blocks the
    // replace for a moment.
    error = win::while_busy(target.c_str(), [&] {
      return MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
  }
  if (error != ERROR_SUCCESS) {
    // The error is already saved, so this clean-up cannot change what is reported.
    DeleteFileW(temp.c_str());
    return failure_of(error);
  }
  return {};
}

void make_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return;
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // Looked up at run time because older Windows lacks the function; linking to it directly would
  // keep the program from starting there.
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
  // FALSE hands the event on to the next handler, in the end the system's default, which ends the
  // process.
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
  // Stored before the routine is registered, so an event that arrives at once already finds the
  // handler.
  termination_handler.store(handler);
  SetConsoleCtrlHandler(console_control, TRUE);
}

// _Exit runs no destructors or atexit functions and need not flush C streams, so fflush(nullptr)
// writes out all open output streams first.
[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vz::platform
