// Replacing a file in one step on Linux: a new file beside the target,
// written in full and flushed to disk, renamed over the target, and the
// folder flushed so the rename itself survives a power cut. Until the rename
// the old file is untouched; after a failure the temporary file is removed.
//
// A target that is marked read-only (no write permission bit set for anyone)
// is not replaced: rename would ignore the mark, and the user set it to keep
// the file as it is. The check looks at the mark itself, so it holds for root
// as well. A target that is a symbolic link is followed, so the link stays
// and the file it points to is replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/system.h"

namespace vz::platform {

namespace {

std::string error_text(int number) { return std::system_category().message(number); }

// Creates a new file with a name nobody else uses, beside `target`.
int create_temporary(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target;
    temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
            std::to_string(random() % 1000000u);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

void sync_folder(const std::filesystem::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the new content is already in place under its name.
  fsync(fd);
  close(fd);
}

}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target_in,
                                                   std::string_view data) {
  std::filesystem::path target = target_in;
  struct stat link_info{};
  if (lstat(target.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    if (!error) target = resolved;
  }

  // New files get the usual 0666 less the umask; a replaced file keeps its mode.
  mode_t mode = 0666;
  struct stat info{};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return error_text(EISDIR);
    if (S_ISREG(info.st_mode)) {
      if ((info.st_mode & 0222) == 0) return error_text(EACCES);
      mode = info.st_mode & 07777;
    }
  }

  std::filesystem::path temp;
  int fd = create_temporary(target, mode, temp);
  if (fd < 0) return error_text(errno);

  int failure = 0;
  if (!write_all(fd, data) || fsync(fd) != 0) failure = errno;
  // The mode given to open() was reduced by the umask; a replaced file keeps its own.
  if (!failure && (info.st_mode & S_IFMT) == S_IFREG && fchmod(fd, mode) != 0) failure = errno;
  if (close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (!failure && rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure) {
    unlink(temp.c_str());
    return error_text(failure);
  }
  std::filesystem::path folder = target.parent_path();
  sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return std::nullopt;
}

}  // namespace vz::platform
