// Reading a whole file, and replacing a file in one step, on Linux.
//
// The replace: the new content goes to a file beside the final target,
// written in full and flushed to disk, then renamed over the target, and the
// folder is flushed so the rename itself survives a power cut. Until the
// rename the old file is untouched; after a failure nothing of ours is left.
//
// Where the file system allows it the new file is made without a name
// (O_TMPFILE) and only linked under a temporary name just before the rename,
// so a process killed while writing leaves nothing behind. Elsewhere a named
// temporary file is used, and the names that interrupted replaces left
// beside the target are removed by the next replace: a name carries the id of
// the process that made it, and one whose process is gone (or that has been
// there for ten minutes, which no write takes) is stale.
//
// A target that is marked read-only (no write permission bit set for anyone)
// is not replaced: rename would ignore the mark, and the user set it to keep
// the file as it is. The check looks at the mark itself, so it holds for root
// as well. A target that is a symbolic link is followed to its final file,
// which is replaced (or created, for a dangling link) while every link stays.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "platform/system.h"

namespace vz::platform {

// For tests: make every replace use a named temporary file, as on a file
// system without O_TMPFILE.
namespace testing {
std::atomic<bool> force_named_temporaries{false};
}  // namespace testing

namespace {

// Why a file too large to read was not read, with its size where known.
std::string too_large(std::size_t max_bytes, std::optional<std::uintmax_t> size) {
  std::string why = "larger than " + std::to_string(max_bytes) + " bytes";
  if (size) why += " (" + std::to_string(*size) + ")";
  return why;
}

namespace fs = std::filesystem;

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::chrono::minutes kStaleAge{10};
constexpr int kMaxLinkHops = 40;

std::string error_text(int number) { return std::system_category().message(number); }

Status failure_of(int number) {
  if (number == ENOENT) return Status::not_found(error_text(number));
  return Status::failure(error_text(number));
}

fs::path folder_of(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Follows `target` through symbolic links to the path of the file they end
// at, which need not exist (a dangling link ends at the path it names).
Status final_target(const fs::path& target, fs::path& out) {
  fs::path current = target;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      out = current;
      return {};
    }
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return failure_of(errno);
    if (static_cast<std::size_t>(n) >= buffer.size()) return failure_of(ENAMETOOLONG);
    const fs::path next(std::string(buffer.data(), static_cast<std::size_t>(n)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return failure_of(ELOOP);
}

// A name beside `target` that nobody uses yet.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  fs::path temp = target;
  temp += std::string(kTempMarker) + std::to_string(getpid()) + "-" +
          std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random() % 1000000u);
  return temp;
}

// Removes the temporary files of earlier replaces of `target` whose process
// has ended, or that are older than any write.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTempMarker);
  std::error_code error;
  fs::directory_iterator it(folder_of(target), error);
  if (error) return;  // the replace itself will report what is wrong with the folder
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix)) continue;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string rest = name.substr(prefix.size());
    long pid = 0;
    try {
      pid = std::stol(rest.substr(0, rest.find('-')));
    } catch (const std::exception&) {
      pid = 0;  // not one of ours by its form: only its age can make it stale
    }
    if (pid == getpid()) continue;  // a replace running in this process
    const bool process_gone = pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    const auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime);
    if (!process_gone && age < kStaleAge) continue;
    if (unlink(path.c_str()) == 0) {
      log::info("files.replace",
                "removed a temporary file an interrupted save left: " + path.string());
    } else {
      log::warn("files.replace", "could not remove the stale temporary file " + path.string() +
                                     ": " + error_text(errno));
    }
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes and flushes the content, and gives the file its final mode (open()
// reduced it by the umask; a replaced file keeps its own). 0 or an errno.
int fill(int fd, std::string_view data, mode_t mode, bool keep_mode) {
  if (!write_all(fd, data) || fsync(fd) != 0) return errno;
  if (keep_mode && fchmod(fd, mode) != 0) return errno;
  return 0;
}

void sync_folder(const fs::path& folder) {
  // Best effort: the new content is already in place under its name; only a
  // power cut right now could still lose the rename.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    log::info("files.replace",
              "could not flush the folder " + folder.string() + ": " + error_text(errno));
  }
  if (fd >= 0) close(fd);
}

// The content in a file without a name, then linked under a temporary name.
// Returns false (and leaves nothing) when the file system cannot do this, so
// the caller falls back to a named file; a write failure is returned in
// `failure` with true.
bool write_anonymous(const fs::path& target, std::string_view data, mode_t mode, bool keep_mode,
                     fs::path& temp, int& failure) {
  if (testing::force_named_temporaries.load()) return false;
  int fd = open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return false;  // not offered here (or a folder problem the named path reports)
  failure = fill(fd, data, mode, keep_mode);
  bool linked = false;
  if (failure == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      temp = temporary_name(target);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        linked = true;
      } else if (errno != EEXIST) {
        break;  // no /proc, or linking refused: use a named file instead
      }
    }
  }
  close(fd);
  return failure != 0 || linked;
}

// The content in a new named file beside the target.
int write_named(const fs::path& target, std::string_view data, mode_t mode, bool keep_mode,
                fs::path& temp) {
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_name(target);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  int failure = fill(fd, data, mode, keep_mode);
  if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) unlink(temp.c_str());
  return failure;
}

}  // namespace

Status read_file(const fs::path& path, std::string& data, std::size_t max_bytes) {
  data.clear();
  // Not blocking: a named pipe at the path must not hang the program.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure_of(errno);
  struct stat info {};
  int failure = 0;
  if (fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISDIR(info.st_mode)) {
    failure = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    close(fd);
    return Status::failure("not a regular file");
  }
  if (failure == 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    close(fd);
    return Status::failure(too_large(max_bytes, static_cast<std::uintmax_t>(info.st_size)));
  }
  char buffer[65536];
  while (failure == 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
    } else if (n == 0) {
      break;
    } else if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
      // It grew since its size was looked at.
      close(fd);
      data.clear();
      return Status::failure(too_large(max_bytes, std::nullopt));
    } else {
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (failure != 0) {
    data.clear();
    return failure_of(failure);
  }
  return {};
}

Status replace_file_atomically(const fs::path& link_or_target, std::string_view data) {
  fs::path target;
  if (Status followed = final_target(link_or_target, target); !followed.ok()) return followed;

  // New files get the usual 0666 less the umask; a replaced file keeps its mode.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return failure_of(EISDIR);
    if (S_ISREG(info.st_mode)) {
      if ((info.st_mode & 0222) == 0) return failure_of(EACCES);
      mode = info.st_mode & 07777;
      keep_mode = true;
    }
  }

  remove_stale_temporaries(target);

  fs::path temp;
  int failure = 0;
  if (!write_anonymous(target, data, mode, keep_mode, temp, failure)) {
    failure = write_named(target, data, mode, keep_mode, temp);
  }
  if (failure != 0) return failure_of(failure);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    failure = errno;
    unlink(temp.c_str());
    return failure_of(failure);
  }
  sync_folder(folder_of(target));
  return {};
}

}  // namespace vz::platform
