// The session's private files on Windows: they live in the local
// application-data folder, which the user profile's access rules keep to
// this user, and are read, written and removed without following a link.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system.h"
#include "platform/windows/win_util.h"

namespace vz::platform {

namespace {

namespace fs = std::filesystem;

Status failure_of(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Status::not_found(win::error_text(code));
  }
  return Status::failure(win::error_text(code));
}

// Closes a handle when it goes.
struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

}  // namespace

std::vector<fs::path> user_runtime_folders() { return {user_state_home()}; }

std::optional<fs::path> session_lock_folder() { return user_state_home(); }

std::string display_tag() { return {}; }

std::uint64_t process_id() { return GetCurrentProcessId(); }

// A process that has ended is signalled at once, however long others keep a
// handle to it: Windows has no state between running and gone that matters here.
ProcessState process_state(std::uint64_t pid) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return ProcessState::Gone;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::Running : ProcessState::Gone;
  }
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended ? ProcessState::Gone : ProcessState::Running;
}

bool process_running(std::uint64_t pid) { return process_state(pid) != ProcessState::Gone; }

FileKind file_kind(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  return FileKind::Regular;
}

Status read_private_file(const fs::path& path, std::size_t max_bytes, std::string& data) {
  data.clear();
  // The path itself is opened (a link or junction is not followed), and a
  // folder opens too, so that it can be told apart.
  Handle file{CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return failure_of(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.value, &info)) return failure_of(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::failure("a symbolic link, not a file");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::failure("a folder");
  if (GetFileType(file.value) != FILE_TYPE_DISK) return Status::failure("not a regular file");
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return Status::failure("larger than " + std::to_string(max_bytes) + " bytes (" +
                           std::to_string(size) + ")");
  }
  std::string buffer(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < buffer.size()) {
    DWORD n = 0;
    if (!ReadFile(file.value, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n,
                  nullptr)) {
      return failure_of(GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  if (got > max_bytes)
    return Status::failure("larger than " + std::to_string(max_bytes) + " bytes");
  data.assign(buffer, 0, got);
  return {};
}

Status write_private_file(const fs::path& path, std::string_view data) {
  fs::path temp = path;
  temp += L".new";
  Handle file;
  for (int attempt = 0; attempt < 2 && file.value == INVALID_HANDLE_VALUE; ++attempt) {
    file.value = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file.value != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    // What an interrupted write of this path left is removed once.
    if (error == ERROR_FILE_EXISTS && attempt == 0 && file_kind(temp) != FileKind::Folder) {
      DeleteFileW(temp.c_str());
      continue;
    }
    return failure_of(error);
  }
  DWORD error = ERROR_SUCCESS;
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!WriteFile(file.value, data.data() + done, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      break;
    }
    done += written;
  }
  if (!CloseHandle(file.value) && error == ERROR_SUCCESS) error = GetLastError();
  file.value = INVALID_HANDLE_VALUE;
  if (error == ERROR_SUCCESS && file_kind(path) == FileKind::Folder) {
    DeleteFileW(temp.c_str());
    return Status::failure("a folder is at the path");
  }
  // MoveFileExW replaces a file or a link at the path, not what a link names.
  // A reader of the record (the next start) blocks the replace for a moment.
  if (error == ERROR_SUCCESS) {
    error = win::while_busy(path.c_str(), [&] {
      return MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return failure_of(error);
  }
  return {};
}

Status remove_private_file(const fs::path& path) {
  const FileKind kind = file_kind(path);
  if (kind == FileKind::Missing) return failure_of(ERROR_FILE_NOT_FOUND);
  if (kind == FileKind::Folder) return Status::failure("a folder, not removed");
  // A link to a folder is removed as a folder entry; any other as a file.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool folder_link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD error = win::while_busy(path.c_str(), [&] {
    return (folder_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) != 0;
  });
  if (error == ERROR_SUCCESS) return {};
  return failure_of(error);
}

}  // namespace vz::platform
