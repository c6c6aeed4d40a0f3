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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// For tests: the folder the fixed fallback is made in (the shared temporary
// folder), so that a test can have another user take its name; and the
// system's folder of the user's sessions, so that a test keeps to its own.
namespace testing {
std::string runtime_fallback_parent = "/tmp";  // set only by tests, before any use
std::string user_sessions_folder;              // empty: /run/user/<user id>
}  // namespace testing

namespace {

// Empty when `path` is a private folder of this user (the path itself: a
// link to one does not count), else why not.
std::string why_not_private_path(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return error_text(errno);
  return why_not_private(info);
}

// The fallback when the fixed name is not ours (another user made it first,
// or put something else there): a folder made with a random name, which
// nobody can take beforehand, recorded in this user's state folder so that
// every copy and every shell of the user finds the same one. The record is
// locked while it is read and written, so two copies starting at once agree.
std::optional<fs::path> unguessable_folder(const std::string& fixed) {
  const fs::path state = user_state_home() / "vazizivivize";
  std::error_code made;
  fs::create_directories(state, made);
  const fs::path note = state / "runtime-folder";
  const int fd = open(note.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    log::error("runtime_folder", "cannot open " + note.string() + " (" + error_text(errno) +
                                     "): no private runtime folder");
    return std::nullopt;
  }
  struct stat info {};
  std::optional<fs::path> chosen;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    log::error("runtime_folder", note.string() +
                                     " is not a private file of this user: no "
                                     "private runtime folder");
  } else if (flock(fd, LOCK_EX) != 0) {
    log::error("runtime_folder", "cannot lock " + note.string() + " (" + error_text(errno) +
                                     "): no private runtime folder");
  } else {
    char text[4096];
    ssize_t got = 0;
    do {
      got = pread(fd, text, sizeof text - 1, 0);
    } while (got < 0 && errno == EINTR);
    std::string named = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (named.starts_with(fixed + "-") && named.find('/', fixed.size()) == std::string::npos &&
        why_not_private_path(named).empty()) {
      chosen = named;
    } else {
      std::string made_name = fixed + "-XXXXXX";
      if (mkdtemp(made_name.data()) == nullptr) {
        log::error("runtime_folder", "cannot make a private folder beside " + fixed + " (" +
                                         error_text(errno) + "): no private runtime folder");
      } else {
        const std::string line = made_name + "\n";
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
          log::warn("runtime_folder", "cannot record " + made_name + " in " + note.string() + " (" +
                                          error_text(errno) +
                                          "): another start may choose another folder");
        }
        log::info("runtime_folder", "made the private runtime folder " + made_name);
        chosen = made_name;
      }
    }
  }
  close(fd);  // lets go of the lock
  return chosen;
}

// The one fixed fallback, /tmp/vazizivivize-<user id>, made (0700) when
// missing; when that name is not a private folder of this user, the folder
// recorded in the user's state folder instead.
std::optional<fs::path> fallback_folder() {
  const std::string fixed =
      testing::runtime_fallback_parent + "/vazizivivize-" + std::to_string(getuid());
  if (mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST) {
    log::warn("runtime_folder", "cannot make " + fixed + ": " + error_text(errno));
  }
  const std::string why = why_not_private_path(fixed);
  if (why.empty()) return fs::path(fixed);
  log::warn("runtime_folder", fixed + " is not used (" + why +
                                  "): a private folder of a name nobody can take is used instead");
  return unguessable_folder(fixed);
}

// Why the folder `path` cannot be the session's runtime folder; empty when it can.
std::string why_not_runtime_folder(const std::string& path) {
  if (path.empty() || path[0] != '/') return "not an absolute path";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return error_text(errno);
  return why_not_private(info);
}

// The folder the system makes for the user's sessions, /run/user/<user id>,
// when it is a private folder of the user (what XDG_RUNTIME_DIR names in
// them).
std::optional<fs::path> user_sessions_folder() {
  const std::string system = testing::user_sessions_folder.empty()
                                 ? "/run/user/" + std::to_string(getuid())
                                 : testing::user_sessions_folder;
  if (!why_not_runtime_folder(system).empty()) return std::nullopt;
  return fs::path(system);
}

}  // namespace

std::vector<fs::path> user_runtime_folders() {
  // The session's folder: XDG_RUNTIME_DIR when it is usable; without it (a
  // shell started by su, an ssh session) the folder the system makes for the
  // user's sessions, which is what XDG_RUNTIME_DIR names in them; else the
  // fallback. So a copy started from the desktop and a shell without
  // XDG_RUNTIME_DIR choose the same folder.
  std::vector<fs::path> folders;
  if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    if (const std::string why = why_not_runtime_folder(*runtime); why.empty()) {
      folders.emplace_back(*runtime);
    } else {
      log::warn("runtime_folder",
                "XDG_RUNTIME_DIR " + log::value(*runtime) + " is not used: " + why);
    }
  }
  if (folders.empty()) {
    if (std::optional<fs::path> system = user_sessions_folder()) folders.push_back(*system);
  }
  // The fallback always comes last as well: a run started with another of
  // these folders finds there the held-output record this one left.
  if (std::optional<fs::path> fallback = fallback_folder()) {
    if (folders.empty() || folders.front() != *fallback) folders.push_back(*fallback);
  }
  return folders;
}

std::optional<fs::path> session_lock_folder() {
  // An X display is one server, whoever reaches it: every copy and every
  // shell of the user on it must find the same lock and socket, also one
  // started with another XDG_RUNTIME_DIR (a terminal of another login, a
  // service, a desktop that sets its own). So its folder is the user's own,
  // the same for all of them: the system's folder of the user's sessions,
  // else the fallback. A Wayland display lives in its runtime folder (its
  // socket is there), so another runtime folder is another session.
  const auto wayland = get_env("WAYLAND_DISPLAY");
  const auto x = get_env("DISPLAY");
  if ((!wayland || wayland->empty()) && x && !x->empty()) {
    if (std::optional<fs::path> system = user_sessions_folder()) return system;
    return fallback_folder();
  }
  const std::vector<fs::path> folders = user_runtime_folders();
  if (folders.empty()) return std::nullopt;
  return folders.front();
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

// An X display's name in one spelling per server: the local socket as
// ":<number>" whether it was given as ":56", "unix:56", "unix/:56", ":56.1"
// or "/tmp/.X11-unix/X56"; a display reached over the network keeps its host.
std::string x_display_name(std::string_view display) {
  std::string_view rest = display;
  // A local socket given by its path, as "/tmp/.X11-unix/X56".
  constexpr std::string_view kSocketFolder = "/tmp/.X11-unix/X";
  if (rest.starts_with(kSocketFolder)) {
    const std::string_view number = rest.substr(kSocketFolder.size());
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
      return ":" + std::string(number);
    }
    return std::string(display);
  }
  // "protocol/host:display.screen"; the display's number is after the last
  // colon, its screen after the dot that follows.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view protocol;
  std::string_view host = rest.substr(0, colon);
  if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  std::string_view number = rest.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
    number = number.substr(0, dot);
  }
  // Leading zeros name the same display (":056" is ":56").
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  // The local socket: no host, or "unix" (with or without a protocol of
  // "unix" or "local"). A host, "localhost" included, is reached over TCP,
  // which may be another server on the same number (an ssh-forwarded display
  // is localhost:10 while a local :10 may listen on its socket alone), so
  // it stays part of the name.
  const bool local_protocol = protocol.empty() || protocol == "unix" || protocol == "local";
  if (local_protocol && (host.empty() || host == "unix")) return ":" + std::string(number);
  std::string name;
  if (!protocol.empty()) name = std::string(protocol) + "/";
  return name + std::string(host) + ":" + std::string(number);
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
  return file_name_text(x_display_name(value));
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }

ProcessState process_state(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return ProcessState::Gone;
  // EPERM: it is there, as another user's.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return ProcessState::Gone;
  // A zombie still answers kill(): its state is read from /proc/<pid>/stat,
  // "pid (name) state ppid pgrp session tty tpgid flags ... num_threads ...".
  // Where that cannot be read (/proc hidden), it counts as running.
  std::string stat;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!read_private_file(path, 4096, stat).ok()) return ProcessState::Running;
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return ProcessState::Running;
  std::vector<std::string> fields;  // from the state on
  std::size_t at = name_end + 1;
  while (fields.size() < 18) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const std::size_t end = stat.find(' ', at);
    fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  if (fields.size() < 18 || fields[0].empty()) return ProcessState::Running;
  const char state = fields[0][0];
  const unsigned long flags = std::strtoul(fields[6].c_str(), nullptr, 10);
  const long threads = std::strtol(fields[17].c_str(), nullptr, 10);
  // A zombie (or dead) first thread with other threads still running is a
  // program whose main thread ended before the rest: it runs.
  if (state == 'Z' || state == 'X' || state == 'x') {
    return threads > 1 ? ProcessState::Running : ProcessState::Gone;
  }
  // PF_EXITING: the first thread has begun to end (the whole process does,
  // when it was killed or called exit).
  constexpr unsigned long kExiting = 0x4;
  return (flags & kExiting) != 0 ? ProcessState::Ending : ProcessState::Running;
}

bool process_running(std::uint64_t pid) { return process_state(pid) != ProcessState::Gone; }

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
