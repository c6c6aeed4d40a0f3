// The Linux file replace and read: what the replace keeps of the file it
// replaces, where it writes through links, and that it leaves nothing behind
// however it is interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "platform/system.h"

namespace vz::platform::testing {
extern std::atomic<bool> force_named_temporaries;
}  // namespace vz::platform::testing

namespace {

namespace fs = std::filesystem;

int count_temporaries(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

// Both ways of making the new file: without a name first, and named (the way
// on file systems that cannot make a file without a name).
class NamedTemporaries {
 public:
  explicit NamedTemporaries(bool named) { vz::platform::testing::force_named_temporaries = named; }
  ~NamedTemporaries() { vz::platform::testing::force_named_temporaries = false; }
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vz-replace-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(ReplaceFileTest, KeepsTheModeOfTheReplacedFile) {
  const fs::path target = dir_ / "config.json";
  std::ofstream(target) << "old";
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  EXPECT_TRUE(vz::platform::replace_file_atomically(target, "new").ok());
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), mode);
}

TEST_F(ReplaceFileTest, FollowsASymbolicLinkAndKeepsIt) {
  const fs::path real = dir_ / "real.json";
  const fs::path link = dir_ / "link.json";
  std::ofstream(real) << "old";
  fs::create_symlink(real, link);
  EXPECT_TRUE(vz::platform::replace_file_atomically(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(real), "new");
}

TEST_F(ReplaceFileTest, RefusesWithTheSystemsTextAndLeavesNothingBehind) {
  const fs::path marked = dir_ / "marked.json";
  std::ofstream(marked) << "old";
  fs::permissions(marked, fs::perms::owner_read);
  const auto refused = vz::platform::replace_file_atomically(marked, "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), std::system_category().message(EACCES));
  EXPECT_EQ(read_bytes(marked), "old");

  const auto missing = vz::platform::replace_file_atomically(dir_ / "no" / "such.json", "new");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), std::system_category().message(ENOENT));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFileTest, WritesLargeContentWhole) {
  const fs::path target = dir_ / "big.bin";
  std::string data(1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  EXPECT_TRUE(vz::platform::replace_file_atomically(target, data).ok());
  EXPECT_EQ(read_bytes(target), data);
}

TEST_F(ReplaceFileTest, ADanglingLinkKeepsPointingWhereItPointed) {
  fs::create_directories(dir_ / "elsewhere");
  const fs::path link = dir_ / "config.json";
  fs::create_symlink("elsewhere/real.json", link);  // relative, to a file not made yet
  for (bool named : {false, true}) {
    NamedTemporaries mode(named);
    const std::string text = named ? "named" : "anonymous";
    ASSERT_TRUE(vz::platform::replace_file_atomically(link, text).ok()) << text;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("elsewhere/real.json"));
    EXPECT_EQ(read_bytes(dir_ / "elsewhere" / "real.json"), text);
  }
  // A chain of links ends at the same file; a loop is refused with the system's text.
  fs::create_symlink(link, dir_ / "chain.json");
  EXPECT_TRUE(vz::platform::replace_file_atomically(dir_ / "chain.json", "chained").ok());
  EXPECT_EQ(read_bytes(dir_ / "elsewhere" / "real.json"), "chained");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  const auto loop = vz::platform::replace_file_atomically(dir_ / "loop-a", "x");
  EXPECT_FALSE(loop.ok());
  EXPECT_EQ(loop.message(), std::system_category().message(ELOOP));
  EXPECT_EQ(count_temporaries(dir_) + count_temporaries(dir_ / "elsewhere"), 0);
}

// The temporary file is made beside the file the link ends at, not beside
// the link: a link whose own folder cannot take the new file (read-only, or,
// as here, on another file system, which a rename cannot cross) still leads
// to a file that is replaced in one step.
TEST_F(ReplaceFileTest, ALinkIsWrittenThroughWithTheNewFileBesideItsTarget) {
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (stat(dir_.c_str(), &here) != 0 || stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "needs a second file system at /dev/shm";
  }
  const fs::path link_dir = shm / ("vz-replace-link-" + std::to_string(getpid()));
  fs::remove_all(link_dir);
  fs::create_directories(link_dir);
  std::ofstream(dir_ / "real.json") << "old";
  fs::create_symlink(dir_ / "real.json", link_dir / "config.json");
  for (bool named : {false, true}) {
    NamedTemporaries mode(named);
    const auto status =
        vz::platform::replace_file_atomically(link_dir / "config.json", named ? "b" : "a");
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(read_bytes(dir_ / "real.json"), named ? "b" : "a");
    EXPECT_TRUE(fs::is_symlink(link_dir / "config.json"));
  }
  EXPECT_EQ(count_temporaries(link_dir) + count_temporaries(dir_), 0);
  fs::remove_all(link_dir);
}

// A process killed at a random moment of its saves leaves no temporary file
// behind for long: a file without a name has none to leave (but for the
// instant between taking one and the rename), and the named ones of a
// process that has ended are removed by the next save.
TEST_F(ReplaceFileTest, SavesKilledAtRandomLeaveNoTemporaryFiles) {
  const fs::path target = dir_ / "config.json";
  std::mt19937 random{12345};
  for (bool named : {false, true}) {
    NamedTemporaries mode(named);
    constexpr int kKills = 40;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const std::string content(64 * 1024, static_cast<char>('a' + kill_number % 26));
        for (;;) vz::platform::replace_file_atomically(target, content);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
    }
    // Whatever the kills left, the file is always one whole save.
    const std::string left = read_bytes(target);
    ASSERT_EQ(left.size(), 64u * 1024u);
    EXPECT_EQ(left.find_first_not_of(left[0]), std::string::npos);
    ASSERT_TRUE(vz::platform::replace_file_atomically(target, "after").ok());
    EXPECT_EQ(count_temporaries(dir_), 0) << (named ? "named" : "anonymous");
  }
}

// A temporary name that a live process (another copy saving right now) holds
// is left alone unless it is older than any save; one of a process that has
// ended is removed.
TEST_F(ReplaceFileTest, OnlyStaleTemporaryFilesAreRemoved) {
  const fs::path target = dir_ / "config.json";
  const fs::path live = dir_ / ("config.json.tmp-" + std::to_string(getppid()) + "-0-1");
  const fs::path old_live = dir_ / ("config.json.tmp-" + std::to_string(getppid()) + "-0-2");
  const fs::path other_file = dir_ / "other.json.tmp-999999999-0-1";
  std::ofstream(live) << "x";
  std::ofstream(old_live) << "x";
  std::ofstream(other_file) << "x";
  fs::last_write_time(old_live, fs::file_time_type::clock::now() - std::chrono::hours(1));
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const fs::path dead = dir_ / ("config.json.tmp-" + std::to_string(gone) + "-0-1");
  std::ofstream(dead) << "x";

  ASSERT_TRUE(vz::platform::replace_file_atomically(target, "new").ok());
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(old_live));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(other_file));  // another file's are not ours to judge
}

TEST_F(ReplaceFileTest, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  std::string data = "stale";
  const auto missing = vz::platform::read_file(dir_ / "none.json", data);
  EXPECT_TRUE(missing.is_not_found());
  EXPECT_TRUE(data.empty());

  const auto folder = vz::platform::read_file(dir_, data);
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(folder.is_not_found());
  EXPECT_EQ(folder.message(), std::system_category().message(EISDIR));

  // A named pipe is refused at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const auto pipe = vz::platform::read_file(dir_ / "pipe", data);
  EXPECT_FALSE(pipe.ok());
  EXPECT_FALSE(pipe.is_not_found());

  std::string bytes("\xef\xbb\xbf{}\0\xff", 6);
  std::ofstream(dir_ / "bytes", std::ios::binary) << bytes;
  EXPECT_TRUE(vz::platform::read_file(dir_ / "bytes", data).ok());
  EXPECT_EQ(data, bytes);
}

// A full disk fails the replace with the system's text and harms nothing: the
// old file keeps its content and no partial file stays behind. A small
// memory file system stands in for the full disk (skipped where the test may
// not mount one).
TEST_F(ReplaceFileTest, AFullDiskFailsWithoutHarm) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  const std::string mount =
      "mount -t tmpfs -o size=64k vz-full '" + small.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path target = small / "config.json";
  std::ofstream(target) << "old";
  for (bool named : {false, true}) {
    NamedTemporaries mode(named);
    const auto full = vz::platform::replace_file_atomically(target, std::string(1024 * 1024, 'x'));
    EXPECT_FALSE(full.ok());
    EXPECT_EQ(full.message(), std::system_category().message(ENOSPC));
    EXPECT_EQ(read_bytes(target), "old");
    EXPECT_EQ(count_temporaries(small), 0);
    EXPECT_TRUE(vz::platform::replace_file_atomically(target, "fits").ok());  // room again after
    EXPECT_EQ(read_bytes(target), "fits");
    std::ofstream(target) << "old";
  }
  std::system(("umount '" + small.string() + "'").c_str());
}

}  // namespace
