// Helpers shared by the Windows backend: UTF-8 <-> UTF-16 conversion, the
// system's description of an error code, and file changes that wait out a
// reader holding the file for a moment.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace vz::platform::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// FormatMessageW's text for the code, without the trailing line end.
std::string error_text(DWORD code);

// Runs `change` (a MoveFileExW, DeleteFileW or the like on `target`; true on
// success) and, while it fails because another program has `target` open
// without delete sharing (a reader, a virus scanner), tries again for up to
// about two seconds. Returns ERROR_SUCCESS or the last error.
template <typename Change>
DWORD while_busy(const wchar_t* target, Change change) {
  for (int attempt = 0;; ++attempt) {
    if (change()) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target);
    // Access is denied for a moment too while a removed file is still open
    // somewhere (its removal is pending; even its attributes are denied).
    const bool pending =
        attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
    const bool busy =
        error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        (error == ERROR_ACCESS_DENIED &&
         (pending || (attributes != INVALID_FILE_ATTRIBUTES &&
                      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0)));
    if (!busy || attempt >= 200) return error;
    Sleep(attempt < 20 ? 1 : 10);
  }
}

}  // namespace vz::platform::win
