// The session's private files on Linux: the folders they live in, the
// display's tag in their names, and reading, writing and removing them
// without ever following a link or waiting on a pipe.
//
// A folder is private when it is a folder (not a link to one, for the fixed
// fallback under /tmp, where anyone may make names), owned by this user, and
// not writable by the group or others: nobody else can then put a link, a
// pipe or a file of their own at one of its names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "log/log.h"
#include "platform/system.h"

namespace vz::platform {

namespace {

namespace fs = std::filesystem;

std::string error_text(int number) { return std::system_category().message(number); }

Status failure_of(int number) {
  if (number == ENOENT) return Status::not_found(error_text(number));
  return Status::failure(error_text(number));
}

// Empty when `info` is a private folder of this user, else why not.
std::string why_not_private(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != getuid()) return "owned by another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return {};
}

const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

std::vector<fs::path> user_runtime_folders() {
  std::vector<fs::path> folders;
  if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    struct stat info {};
    std::string why;
    if ((*runtime)[0] != '/') {
      why = "not an absolute path";
    } else if (stat(runtime->c_str(), &info) != 0) {
      why = error_text(errno);
    } else {
      why = why_not_private(info);
    }
    if (why.empty()) {
      folders.emplace_back(*runtime);
    } else {
      log::warn("runtime_folder",
                "XDG_RUNTIME_DIR " + log::value(*runtime) + " is not used: " + why);
    }
  }
  const std::string fixed = "/tmp/vazizivivize-" + std::to_string(getuid());
  if (mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST) {
    log::warn("runtime_folder", "cannot make " + fixed + ": " + error_text(errno));
  } else {
    struct stat info {};
    std::string why = lstat(fixed.c_str(), &info) != 0 ? error_text(errno) : why_not_private(info);
    if (why.empty()) {
      if (folders.empty() || folders.front() != fs::path(fixed)) folders.emplace_back(fixed);
    } else {
      log::warn("runtime_folder", fixed + " is not used: " + why);
    }
  }
  return folders;
}

namespace {

std::string file_name_text(std::string_view text) {
  std::string tag;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    tag.push_back(plain ? c : '_');
  }
  return tag;
}

// A long name (a Wayland display given as a full path) shortened to its end
// and a hash of the whole, so that a socket's path with it fits a socket
// address.
std::string short_text(const std::string& text) {
  constexpr std::size_t kLimit = 24;
  if (text.size() <= kLimit) return text;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return text.substr(text.size() - 12) + "-" + hex;
}

}  // namespace

std::string display_tag() {
  // Every program of a Wayland session sees its Wayland display, also the
  // ones under XWayland, so it names the session where it is set.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY");
      wayland != nullptr && *wayland != '\0') {
    return "wl_" + short_text(file_name_text(wayland));
  }
  const char* value = std::getenv("DISPLAY");
  if (value == nullptr || *value == '\0') return {};
  std::string display = value;
  // ":1.0" is screen 0 of display ":1": one display, one tag.
  const std::size_t colon = display.rfind(':');
  if (colon != std::string::npos) {
    const std::size_t dot = display.find('.', colon);
    if (dot != std::string::npos) display.erase(dot);
  }
  return file_name_text(display);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }

bool process_running(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  // EPERM: it runs, as another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

FileKind file_kind(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return FileKind::Missing;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Folder;
  if (S_ISLNK(info.st_mode)) return FileKind::Link;
  return FileKind::Other;
}

Status read_private_file(const fs::path& path, std::size_t max_bytes, std::string& data) {
  data.clear();
  // O_NONBLOCK: opening a named pipe does not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return Status::failure("a symbolic link, not a file");
    return failure_of(error);
  }
  struct stat info {};
  Status result;
  if (fstat(fd, &info) != 0) {
    result = failure_of(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = Status::failure(kind_name(info.st_mode));
  } else if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result = Status::failure("larger than " + std::to_string(max_bytes) + " bytes (" +
                             std::to_string(info.st_size) + ")");
  } else {
    // One byte more than allowed is asked for, so a file that grew since the
    // look at its size is still refused.
    std::string buffer(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = failure_of(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (result.ok() && got > max_bytes) {
      result = Status::failure("larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (result.ok()) data.assign(buffer, 0, got);
  }
  close(fd);
  return result;
}

Status write_private_file(const fs::path& path, std::string_view data) {
  fs::path temp = path;
  temp += ".new";
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // What an interrupted write of this path left (or anything else at the
    // name) is removed once, never written through.
    if (fd < 0 && errno == EEXIST && attempt == 0 && file_kind(temp) != FileKind::Folder) {
      unlink(temp.c_str());
      continue;
    }
    if (fd < 0) return failure_of(errno);
  }
  int failure = 0;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  // rename() replaces a link or a file at the path, never what a link names;
  // a folder there makes it fail.
  if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temp.c_str());
    if (failure == EISDIR) return Status::failure("a folder is at the path");
    return failure_of(failure);
  }
  return {};
}

Status remove_private_file(const fs::path& path) {
  if (unlink(path.c_str()) == 0) return {};
  const int error = errno;
  if (error == EISDIR || (error == EPERM && file_kind(path) == FileKind::Folder)) {
    return Status::failure("a folder, not removed");
  }
  return failure_of(error);
}

}  // namespace vz::platform
