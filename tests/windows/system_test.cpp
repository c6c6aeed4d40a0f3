// The Windows process facilities against the real system (under Wine): the
// single-instance mutex, the Run key, the environment, the file replace, the
// configuration file on a Windows path, and the interval timer's precision.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/fake/fake_input.h"
#include "platform/single_instance.h"
#include "platform/startup_registry.h"
#include "platform/windows/win_backend.h"
#include "settings/config.h"
#include "settings/launch_at_sign_in.h"
#include "test_window.h"

namespace fs = std::filesystem;
using vz::platform::MarkerResult;

namespace {

// Joins the stem with this process's id and the system's uptime in milliseconds, so a run does not
// meet a name or folder left by an earlier one. Within the same tick only the stem tells two
// results apart, so each test passes its own.
std::string unique(const std::string& stem) {
  return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// Reads in binary mode, so "\r\n" comes back as two bytes and the tests can compare line ends
// exactly. It is separate from vz::platform::read_file, so what the platform code wrote is not
// checked with that code's own reader. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder exists on return, and the caller removes it with fs::remove_all at the end of its
// test.
fs::path temp_folder(const std::string& stem) {
  fs::path dir = fs::temp_directory_path() / unique(stem);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// --- single instance -------------------------------------------------------

TEST(SingleInstance, TheSecondMarkerOfANameFindsTheFirst) {
  // This object stays in scope to the end of the test, because the marker has to be held while the
  // second object asks for it.
  auto single = vz::platform::make_native_single_instance();
  const std::string name = unique("VazizIvivize_Test_Marker");
  EXPECT_EQ(single->create_marker(name), MarkerResult::Created);
  // A second copy asks for the same name while the first still holds it.
  auto second = vz::platform::make_native_single_instance();
  EXPECT_EQ(second->create_marker(name), MarkerResult::AlreadyExists);
  // Asking again through the same object shows that the refused first attempt did not itself take
  // the marker or change the answer.
  EXPECT_EQ(second->create_marker(name), MarkerResult::AlreadyExists);
  // Another name is free.
  EXPECT_EQ(second->create_marker(name + "-other"), MarkerResult::Created);
}

TEST(SingleInstance, ASecondProcessSeesTheMarker) {
  auto single = vz::platform::make_native_single_instance();
  const std::string name = unique("VazizIvivize_Test_Cross");
  ASSERT_EQ(single->create_marker(name), MarkerResult::Created);
  // The child runs this program's helper test, which reports through its exit code.
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The filter picks just the child test, and the second flag is needed because gtest skips names
  // that begin with DISABLED_. The path is quoted in case it has spaces. The string is not const
  // because CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_filter=SingleInstanceChild.* --gtest_also_run_disabled_tests";
  std::wstring env_name = L"VZ_CHILD_MARKER";
  // The name travels to the child in the environment: CreateProcessW below passes no environment
  // block, so the child inherits this process's variables as they are at that moment. The variable
  // must therefore be set first.
  SetEnvironmentVariableW(env_name.c_str(), std::wstring(name.begin(), name.end()).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  // Starts at a value that is not success, so an exit code that could not be read fails the check
  // below. A gtest program exits with 0 when its tests pass and 1 when one fails.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  SetEnvironmentVariableW(env_name.c_str(), nullptr);
  EXPECT_EQ(code, 0u) << "the second process did not see the marker as taken";
}

// Run only as the child of the test above.
TEST(SingleInstanceChild, DISABLED_MarkerIsTaken) {
  // In an ordinary run the variable is absent and the next check would fail, which is why this
  // test carries the DISABLED_ prefix and is started by its parent alone.
  auto name = vz::platform::get_env("VZ_CHILD_MARKER");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(vz::platform::make_native_single_instance()->create_marker(*name),
            MarkerResult::AlreadyExists);
}

// Senders that connect to the pipe and say nothing never delay another: with
// 20 of them connected first, each request is answered at once (each idle
// one held the one-at-a-time listener 3 s: a minute for 20).
TEST(SingleInstance, IdleSendersNeverDelayARequest) {
  auto running = vz::platform::make_native_single_instance();
  const std::string name = unique("VazizIvivize_Test_Idle");
  std::shared_ptr<vz::platform::ChannelListener> listener = running->open_channel(name);
  ASSERT_NE(listener, nullptr);
  // Answers three requests, one for each word sent below, and then ends so that join() can return.
  // The lambda holds its own shared_ptr, which keeps the listener alive while the thread uses it.
  // A null request ends the thread early.
  std::thread answerer([listener] {
    for (int answered = 0; answered < 3; ++answered) {
      std::unique_ptr<vz::platform::ChannelRequest> request = listener->next();
      if (!request) return;
      request->answer("done " + request->text());
    }
  });
  // The pipe's name ends in the session id, so in session 1 a marker name "N" gives \\.\pipe\N-1.
  // The test builds the name itself to connect raw handles that send nothing, which send() would
  // not do.
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring pipe =
      L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()) + L"-" + std::to_wstring(session);
  std::vector<HANDLE> idle;
  for (int i = 0; i < 20; ++i) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A connect can fail while no pipe instance is free, so each sender tries up to 100 times.
    // WaitNamedPipeW waits up to 100 ms for an instance between tries, which bounds one sender at
    // about 10 s.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      handle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
      if (handle == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipe.c_str(), 100);
    }
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << i;
    idle.push_back(handle);
  }
  for (const char* request : {"off", "toggle", "on"}) {
    const auto start = std::chrono::steady_clock::now();
    // Each request goes through a new object, as it would from a newly started copy of the
    // program.
    const vz::platform::SendOutcome outcome = vz::platform::make_native_single_instance()->send(
        name, request, std::chrono::milliseconds(3000));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.result, vz::platform::SendResult::Answered)
        << request << ": " << outcome.error;
    EXPECT_EQ(outcome.answer, std::string("done ") + request);
    // The bound lies below the 3 s that a single idle sender used to cost, so being held up by
    // even one of the 20 fails the test. It also lies below the 3000 ms send limit, so a send that
    // runs to that limit is not taken for a quick one.
    EXPECT_LT(took, 2.5) << request;
  }
  answerer.join();
  // The idle handles stay open until all three requests are answered. Closed earlier, they would
  // free their pipe instances and the test would no longer show anything about silent senders.
  for (HANDLE handle : idle) CloseHandle(handle);
}

// --- the Run key ---------------------------------------------------------------

class RunKeyTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* kValue = L"VazizIvivize";

  // RegCreateKeyExW opens the key if it is there and creates it if not, so this works from either
  // state. The result of the delete is ignored because the value is usually absent.
  void SetUp() override {
    // Start from an existing Run key without our value.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, kValue);
    RegCloseKey(key);
  }
  // The same steps serve as cleanup: whatever a test did, the key exists afterwards and the value
  // is gone.
  void TearDown() override { SetUp(); }

  // Reads the value straight from the registry, with its type, so the tests can check what the
  // registry facility really stored. A missing key and a missing value both give nullopt.
  static std::optional<std::pair<DWORD, std::wstring>> stored() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD type = 0;
    wchar_t data[2048] = {};
    // One character of the zeroed buffer is held back, so 4094 of its 4096 bytes are offered.
    // Registry strings may be stored without a terminator, and the last zero then still ends the
    // text.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    LSTATUS status =
        RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::make_pair(type, std::wstring(data));
  }

  // Counts the entries named exactly kValue by listing the whole key. It returns -1 if the key
  // cannot be opened, which keeps that case apart from a count of 0.
  static int value_count() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return -1;
    int count = 0;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // The length is both input and output: the call replaces the buffer's size with the length
      // of the name it found. It has to be set again for each entry, or a short name would shrink
      // the room for the next one.
      DWORD length = 256;
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (std::wstring(name) == kValue) ++count;
    }
    RegCloseKey(key);
    return count;
  }

  std::unique_ptr<vz::platform::StartupRegistry> registry_ =
      vz::platform::make_native_startup_registry();
};

TEST_F(RunKeyTest, EnablingTwiceLeavesOneStringValueWithTheQuotedPath) {
  EXPECT_FALSE(vz::is_startup_enabled(*registry_));
  ASSERT_TRUE(vz::set_startup_enabled(*registry_, true));
  // The second call must overwrite the first entry and still report success.
  ASSERT_TRUE(vz::set_startup_enabled(*registry_, true));
  EXPECT_TRUE(vz::is_startup_enabled(*registry_));
  EXPECT_EQ(value_count(), 1);
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->first, static_cast<DWORD>(REG_SZ));
  // The quotes are part of the stored text. Windows runs the value as a command line, where an
  // unquoted path with a space could be split at the space.
  std::wstring expected = L"\"" + vz::platform::executable_path().wstring() + L"\"";
  EXPECT_EQ(value->second, expected);

  EXPECT_TRUE(vz::set_startup_enabled(*registry_, false));
  // Disabling takes the value away altogether; it does not leave an empty one behind.
  EXPECT_FALSE(stored().has_value());
  EXPECT_FALSE(vz::is_startup_enabled(*registry_));
}

TEST_F(RunKeyTest, DisablingAnAbsentValueSucceeds) {
  // The two layers differ here: remove() reports that nothing was found, while
  // set_startup_enabled(false) counts that as success because the wanted state is already reached.
  EXPECT_TRUE(registry_->remove("VazizIvivize").is_not_found());
  EXPECT_TRUE(vz::set_startup_enabled(*registry_, false));
  EXPECT_FALSE(vz::is_startup_enabled(*registry_));
}

TEST_F(RunKeyTest, AValueOfAnotherTypeCountsAsEnabled) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // Written directly through the registry API as a number, a type the program itself does not
  // store. The checks below show that the value's presence decides, not its type or content.
  DWORD number = 1;
  ASSERT_EQ(RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof(number)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(vz::is_startup_enabled(*registry_));
  EXPECT_EQ(registry_->exists("VazizIvivize"), std::optional<bool>(true));
  // Removing it works as for our own value.
  EXPECT_TRUE(registry_->remove("VazizIvivize").ok());
  EXPECT_FALSE(vz::is_startup_enabled(*registry_));
}

TEST_F(RunKeyTest, AMissingRunKeyMakesBothChangesFailAndIsNotCreated) {
  // Keep what the key held, delete it, and put it back afterwards.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Name, type and raw bytes of each value. The bytes are kept uninterpreted, so values of any
  // type go back as they were.
  std::vector<std::tuple<std::wstring, DWORD, std::vector<BYTE>>> saved;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD length = 512, type = 0, size = 0;
    // The first call passes no data buffer and only learns the type and the size in bytes; the
    // second, with the same index, fetches the data into a buffer of that size.
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::vector<BYTE> data(size);
    // The first call left the name's length here without its terminator. For a 12-character name
    // that is 12, too small for the 13 characters the second call has to write, so the full size
    // is set again.
    length = 512;
    RegEnumValueW(key, i, name, &length, nullptr, &type, data.data(), &size);
    saved.emplace_back(name, type, data);
  }
  // Closed before the delete, because Windows keeps a deleted key until its last open handle is
  // closed.
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, kRun), ERROR_SUCCESS);

  EXPECT_FALSE(vz::set_startup_enabled(*registry_, true));
  EXPECT_FALSE(vz::is_startup_enabled(*registry_));
  // Unlike an absent value, an absent key makes disabling fail as well. The status checked next is
  // therefore neither ok nor not-found; as not-found it would pass for an entry already removed.
  EXPECT_FALSE(vz::set_startup_enabled(*registry_, false));
  const vz::platform::Status removed = registry_->remove("VazizIvivize");
  EXPECT_FALSE(removed.ok() || removed.is_not_found()) << removed.message();
  HKEY absent;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &absent), ERROR_SUCCESS)
      << "the Run key was created";

  // Puts the key back before the saved values are written, since they need an open key to go into.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  for (auto& [name, type, data] : saved) {
    RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  RegCloseKey(key);
}

// --- environment, paths and the file replace ---------------------------------

TEST(SystemFacilities, EnvironmentIsReadAsUtf8) {
  // Set through the wide call, so the system holds UTF-16 and get_env has to convert. The accented
  // letter becomes the two bytes c3 a9, and each of the two Japanese characters becomes three.
  SetEnvironmentVariableW(L"VZ_TEST_TEXT", L"caf\u00e9 \u65e5\u672c");
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_TEXT"),
            std::optional<std::string>("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"));
  // A variable set to nothing must stay distinct from one that is not set. GetEnvironmentVariableW
  // returns 0 for both, and only the last error tells them apart.
  SetEnvironmentVariableW(L"VZ_TEST_TEXT", L"");
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_TEXT"), std::optional<std::string>(""));
  SetEnvironmentVariableW(L"VZ_TEST_TEXT", nullptr);
  EXPECT_EQ(vz::platform::get_env("VZ_TEST_TEXT"), std::nullopt);
}

TEST(SystemFacilities, ExecutablePathAndConfigurationHome) {
  fs::path exe = vz::platform::executable_path();
  EXPECT_TRUE(exe.is_absolute());
  // Tied to the name of the test program: renaming the executable in the build breaks this check.
  EXPECT_EQ(exe.filename(), fs::path("vz_windows_tests.exe"));
  EXPECT_TRUE(fs::exists(exe));
  fs::path home = vz::platform::user_config_home();
  EXPECT_TRUE(home.is_absolute());
  EXPECT_TRUE(fs::is_directory(home)) << home;
}

TEST(SystemFacilities, ReplaceWritesTheBytesAndLeavesNoTemporaryFile) {
  fs::path dir = temp_folder("vz-replace");
  // The accented name shows that the path reaches the system in wide characters, whatever the code
  // page.
  fs::path target = dir / L"r\u00e9glages.json";
  // The explicit "\r\n" would come back as "\r\r\n" if the file were written in text mode.
  const std::string first = "{\r\n  \"a\": 1\r\n}";
  const std::string second(100000, 'x');
  EXPECT_TRUE(vz::platform::replace_file_atomically(target, first).ok());
  EXPECT_EQ(read_file(target), first);
  EXPECT_TRUE(vz::platform::replace_file_atomically(target, second).ok());
  EXPECT_EQ(read_file(target), second);
  // One entry means the target alone; a temporary file left by either save would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(SystemFacilities, AFailedReplaceReportsTheSystemTextAndKeepsTheFile) {
  fs::path dir = temp_folder("vz-replace-fail");
  fs::path target = dir / "config.json";
  ASSERT_TRUE(vz::platform::replace_file_atomically(target, "old").ok());
  // The read-only attribute makes replacing the existing target fail while the folder itself stays
  // writable.
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  auto error = vz::platform::replace_file_atomically(target, "new");
  ASSERT_FALSE(error.ok());
  EXPECT_FALSE(error.message().empty());
  EXPECT_EQ(read_file(target), "old");
  // The attribute is cleared again so that remove_all can delete the file at the end.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

  // A folder that does not exist: the temporary file cannot be made.
  auto missing = vz::platform::replace_file_atomically(dir / "no such folder" / "config.json", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.is_not_found()) << missing.message();
  // Still just config.json: the failed saves removed their temporary files too and did not create
  // the missing folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// Temporary files an interrupted save left (its process gone, or older than
// any save) are removed by the next save of the same file; others stay.
TEST(SystemFacilities, AReplaceRemovesTheStaleTemporaryFilesOfItsTarget) {
  fs::path dir = temp_folder("vz-replace-stale");
  const fs::path target = dir / "config.json";
  // Both leftovers have the same ending and the same age and differ only in the target's name
  // before ".tmp-". Cleaning up by the ending alone would wrongly delete the second.
  const fs::path stale = dir / "config.json.tmp-4-7";
  const fs::path other = dir / "other.json.tmp-4-7";
  std::ofstream(stale) << "x";
  std::ofstream(other) << "x";
  // The streams above are temporaries that close at the end of their statements, so no later flush
  // can renew the time set here.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(vz::platform::replace_file_atomically(target, "new").ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(read_file(target), "new");
  fs::remove_all(dir);
}

TEST(SystemFacilities, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  fs::path dir = temp_folder("vz-read");
  // Starts with text in it, so the empty string below proves that a failed read clears the
  // caller's buffer.
  std::string data = "stale";
  EXPECT_TRUE(vz::platform::read_file(dir / "none.json", data).is_not_found());
  EXPECT_TRUE(data.empty());
  // A path that exists but is no file must give an error other than not-found, so that a caller
  // does not take it for a file yet to be created.
  const auto folder = vz::platform::read_file(dir, data);
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(folder.is_not_found());
  // The length is given because the text holds a zero byte, at which the constructor would
  // otherwise stop. The bytes are not valid UTF-8, which shows that reading and writing do not
  // interpret them.
  const std::string bytes("\xff\xfe{\0}\r\n", 7);
  ASSERT_TRUE(vz::platform::replace_file_atomically(dir / "bytes", bytes).ok());
  EXPECT_TRUE(vz::platform::read_file(dir / "bytes", data).ok());
  EXPECT_EQ(data, bytes);
  // A file larger than asked for is not read.
  EXPECT_TRUE(vz::platform::read_file(dir / "bytes", data, 7).ok());
  // The limit is inclusive: the 7-byte file was read with a limit of 7 and is refused with 6. The
  // message names both the limit and the real size.
  const auto large = vz::platform::read_file(dir / "bytes", data, 6);
  EXPECT_FALSE(large.ok());
  EXPECT_NE(large.message().find("larger than 6 bytes (7)"), std::string::npos) << large.message();
  EXPECT_TRUE(data.empty());
  fs::remove_all(dir);
}

// The session's private files: small regular files only, written in one step,
// a folder at the path never touched.
TEST(SystemFacilities, PrivateFilesAreSmallRegularFilesWrittenInOneStep) {
  const fs::path dir = temp_folder("vz-private");
  const fs::path path = dir / "record";
  std::string data = "stale";
  EXPECT_TRUE(vz::platform::read_private_file(path, 100, data).is_not_found());
  EXPECT_EQ(vz::platform::file_kind(path), vz::platform::FileKind::Missing);
  ASSERT_TRUE(vz::platform::write_private_file(path, "shift").ok());
  EXPECT_EQ(vz::platform::file_kind(path), vz::platform::FileKind::Regular);
  ASSERT_TRUE(vz::platform::read_private_file(path, 100, data).ok());
  EXPECT_EQ(data, "shift");
  // Puts a file where an interrupted write leaves its own. The next write has to succeed in spite
  // of it and leave nothing under that name.
  std::ofstream(dir / "record.new") << "left by an interrupted write";
  // One byte over the limit used for reading below. The write succeeds because the limit belongs
  // to the reader.
  ASSERT_TRUE(vz::platform::write_private_file(path, std::string(101, 'x')).ok());
  EXPECT_FALSE(fs::exists(dir / "record.new"));
  const auto large = vz::platform::read_private_file(path, 100, data);
  EXPECT_FALSE(large.ok());
  EXPECT_NE(large.message().find("larger than 100 bytes"), std::string::npos);
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(vz::platform::remove_private_file(path).ok());
  EXPECT_TRUE(vz::platform::remove_private_file(path).is_not_found());

  // The folder holds another one, so a write or remove that cleared the path would lose something
  // the last check can see.
  fs::create_directories(path / "inside");
  EXPECT_EQ(vz::platform::file_kind(path), vz::platform::FileKind::Folder);
  EXPECT_EQ(vz::platform::read_private_file(path, 100, data).message(), "a folder");
  EXPECT_FALSE(vz::platform::write_private_file(path, "shift").ok());
  EXPECT_FALSE(vz::platform::remove_private_file(path).ok());
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  fs::remove_all(dir);
}

TEST(SystemFacilities, TheSessionsFolderAndProcesses) {
  EXPECT_EQ(vz::platform::user_runtime_folders(),
            std::vector<fs::path>{vz::platform::user_state_home()});
  EXPECT_EQ(vz::platform::display_tag(), "");
  EXPECT_EQ(vz::platform::process_id(), GetCurrentProcessId());
  EXPECT_TRUE(vz::platform::process_running(vz::platform::process_id()));
  EXPECT_FALSE(vz::platform::process_running(0));
  // Fits the 32-bit range of process ids, which ends at 4294967295, but lies far above the ids in
  // use.
  EXPECT_FALSE(vz::platform::process_running(3999999999u));
}

TEST(SystemFacilities, ConfigurationIsSavedAndLoadedUnderAppData) {
  fs::path appdata = temp_folder("vz-appdata");
  // Must come before config_path(), so that the save and the load below work in the temporary
  // folder and not on the user's own configuration.
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", appdata.c_str()));
  const fs::path path = vz::config_path();
  EXPECT_EQ(path, appdata / "VazizIvivize" / "config.json");
  EXPECT_TRUE(path.string().find('\\') != std::string::npos) << "not a Windows path: " << path;

  vz::platform::FakeInput input;
  vz::Clicker saved_state(input);
  saved_state.toggle_key.store(std::string("f6"));
  saved_state.output_action.store(std::string("\xc3\xa9"));
  saved_state.hold_mode = true;
  saved_state.timing_value.store(vz::TimingValue{250.0, ""});
  saved_state.timing_unit.store(std::string("seconds"));
  auto result = vz::save_config(saved_state);
  // save_config reports through a JSON object. The member is looked up before it is read, so an
  // answer without "ok" fails the test instead of dereferencing null.
  ASSERT_TRUE(result.find("ok") && result.find("ok")->as_bool()) << vz::json::write_compact(result);
  const std::string bytes = read_file(path);
  // Checks the file's own form, which a round trip cannot show: Windows line ends, and on the next
  // line the letter stored as c3 a9 written as an ASCII escape.
  EXPECT_NE(bytes.find("\"toggle_key\": \"f6\",\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\\u00e9"), std::string::npos) << bytes;

  vz::Clicker loaded(input);
  vz::load_config_into(loaded);
  EXPECT_EQ(vz::config_to_json(loaded), vz::config_to_json(saved_state));
  // Two fields are also checked directly, because a field that config_to_json left out would be
  // missing on both sides of the comparison above and go unnoticed.
  EXPECT_EQ(loaded.toggle_key.load(), vz::KeyField("f6"));
  EXPECT_TRUE(loaded.hold_mode.load());

  SetEnvironmentVariableW(L"APPDATA", nullptr);
  fs::remove_all(appdata);
}

// --- the interval timer ------------------------------------------------------------

TEST(IntervalTimer, SleepsAreNeverShortAndTheirPrecisionIsReported) {
  auto& clock = vz::platform::system_clock();
  clock.sleep_for(std::chrono::duration<double>(0.001));  // first use creates the timer
  for (double interval : {0.001, 0.010}) {
    // Keeps the run short: 500 waits of 1 ms take at least 0.5 s and 100 waits of 10 ms at least 1
    // s.
    const int rounds = interval < 0.005 ? 500 : 100;
    std::vector<double> periods;
    for (int i = 0; i < rounds; ++i) {
      auto start = clock.now();
      clock.sleep_for(std::chrono::duration<double>(interval));
      periods.push_back(std::chrono::duration<double>(clock.now() - start).count());
    }
    // Once sorted, the front is the shortest period, and the figures below are read by index: the
    // median at 250 of 500 or 50 of 100, p99 at 495 or 99. With 100 rounds, index 99 is the last
    // one, so p99 equals the maximum there.
    std::sort(periods.begin(), periods.end());
    double mean = std::accumulate(periods.begin(), periods.end(), 0.0) / rounds;
    // Never early: the sleep waits to its deadline.
    EXPECT_GE(periods.front(), interval);
    // The precision is printed and not asserted, since how late a wait ends depends on the machine
    // and its load.
    std::printf(
        "waitable timer (%s): interval %.3f ms -> mean %.3f ms, median %.3f ms, p99 %.3f ms, max "
        "%.3f ms\n",
        vz::platform::windows_high_resolution_timer() ? "high resolution" : "plain, 1 ms period",
        interval * 1e3, mean * 1e3, periods[rounds / 2] * 1e3,
        periods[static_cast<std::size_t>(rounds * 0.99)] * 1e3, periods.back() * 1e3);
  }
  // Non-positive and not-a-number waits return at once.
  auto start = clock.now();
  clock.sleep_for(std::chrono::duration<double>(0.0));
  clock.sleep_for(std::chrono::duration<double>(-5.0));
  // Not-a-number compares false with everything, so a plain test for zero or less would let it
  // through to the timer.
  clock.sleep_for(std::chrono::duration<double>(std::nan("")));
  // A loose bound for all three calls together: a busy machine stays under it, while a wait that
  // took -5 as 5 s would not.
  EXPECT_LT(std::chrono::duration<double>(clock.now() - start).count(), 0.5);
}
