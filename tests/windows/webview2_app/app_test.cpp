// The program itself under Wine: vazizivivize.exe started from a folder of
// its own beside a WebView2Loader.dll (the test double of
// tests/windows/fake_webview2, the real loader without a runtime, or none),
// with its settings and state in temporary folders. The test watches the
// double's record, drives the page's side through the double, finds the
// program's windows, and closes them the way a user does.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 90s;  // a loaded machine under Wine is slow to start a program
// Both limits cap a wait and do not lengthen a passing run, because wait_until returns as soon as
// its condition holds.
constexpr auto kStepLimit = 30s;

// A build path (a Unix path) as Wine sees it.
fs::path from_build(const char* unix_path) {
  // Wine maps drive Z: to the Unix root, so /build/app.exe becomes Z:\build\app.exe.
  std::string text = std::string("Z:") + unix_path;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return fs::path(text);
}

std::string read_all(const fs::path& path) {
  // Shared reading: the program may still be writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that is not there yet reads as empty text, so a caller can start polling before the
  // program or the double has created it.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[65536];
  // The read loop ends at zero bytes (end of file) or at an error, and what was read up to then is
  // returned.
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(file);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed alone, so the carriage return of a Windows line ending is
    // still there and has to be cut. Blank lines are dropped, and indexes into the result
    // therefore count non-empty lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Tests the condition every 50 ms and once more after the deadline. With a limit of 0ms the loop
// is skipped and that last test decides, which is how the tests ask whether something has already
// happened.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::wstring class_of(HWND hwnd) {
  // The zeroed buffer makes a failed call give an empty name, for example when the window was
  // destroyed after it was listed.
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

std::string narrow(const std::wstring& text) {
  // With a length of -1 the count includes the closing null: "abc" gives 4, so the string is made
  // 3 long. The second call writes 4 units, the last of them a null over the string's own
  // terminator. A count of 1 is empty text and needs no second call.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of narrow, with the same handling of the closing null; n counts UTF-16 units here,
// not characters.
std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// Chooses which WebView2Loader.dll the constructor copies beside the program; None copies nothing.
enum class Loader { None, Fake, Real };

// One run of the program, from its own folder, ended (at the latest) when
// the test ends.
class AppRun {
 public:
  // Builds the run's folder, then its environment, then starts the program with its output sent to
  // a file. If the start fails, process_ stays null, so a test has to check started() before it
  // relies on the run.
  AppRun(Loader loader, std::map<std::wstring, std::wstring> settings = {}) {
    // The counter separates the runs of one test process, and the process id in the folder's name
    // separates test processes running side by side.
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"vz-app-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter));
    // Process ids are reused, so a folder of this name may be left from an interrupted run;
    // copy_file would then fail on the files already there.
    fs::remove_all(root_);
    fs::create_directories(root_ / L"app");
    fs::create_directories(roaming_folder());
    fs::create_directories(local_folder());
    fs::copy_file(from_build(VZ_APP_EXE), root_ / L"app" / L"vazizivivize.exe");
    if (loader == Loader::Fake)
      fs::copy_file(from_build(VZ_FAKE_LOADER), root_ / L"app" / L"WebView2Loader.dll");
    if (loader == Loader::Real)
      fs::copy_file(from_build(VZ_REAL_LOADER), root_ / L"app" / L"WebView2Loader.dll");

    // The environment: ours, with the user's folders in the run's own.
    std::map<std::wstring, std::wstring> env;
    // The block is a row of null-terminated NAME=value strings closed by an empty string, which is
    // what stops the loop.
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      // The search starts at the second character because Windows keeps entries whose name begins
      // with an equals sign: "=C:=C:\dir" has to split into "=C:" and "C:\dir", not into an empty
      // name and the rest.
      auto eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (auto it = env.begin(); it != env.end();) {
      // Names differing in case only would be duplicates.
      std::wstring upper = it->first;
      for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
      // The map compares names by exact case, so an inherited "AppData" would stay beside the
      // "APPDATA" set below. Inherited variables of the double are dropped as well, so that a run
      // sees just the ones it sets itself. The rfind at position 0 is a starts-with test.
      if (upper == L"APPDATA" || upper == L"LOCALAPPDATA" ||
          upper.rfind(L"VZ_FAKE_WEBVIEW2", 0) == 0)
        it = env.erase(it);
      else
        ++it;
    }
    env[L"APPDATA"] = roaming_folder().wstring();
    env[L"LOCALAPPDATA"] = local_folder().wstring();
    env[L"VZ_FAKE_WEBVIEW2_RECORD"] = record_path().wstring();
    // Applied last, so a test's setting wins over an inherited or default one of the same
    // spelling.
    for (auto& [name, value] : settings) env[name] = value;
    std::wstring environment;
    // The null is appended as a character; written as a string literal it would count as empty and
    // the entries would run together. The extra null after the loop closes the block.
    for (auto& [name, value] : env) environment += name + L"=" + value + L'\0';
    environment += L'\0';

    // Handing the output file to the program takes two things: this inheritable handle and the
    // TRUE for handle inheritance in CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // Append access puts each write at the end of the file, and the shared reading lets output()
    // look at it while the program is still running.
    output_ =
        CreateFileW(output_path().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output_;
    startup.hStdError = output_;
    std::wstring exe = (root_ / L"app" / L"vazizivivize.exe").wstring();
    // The quotes keep a path with spaces in one piece. CreateProcessW may write into its command
    // line, so it gets a string of its own and not a constant.
    std::wstring command = L"\"" + exe + L"\"";
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), (root_ / L"app").c_str(),
                        &startup, &info)) {
      // A fatal ASSERT cannot be used in a constructor, so the failure is added here and the test
      // stops at its check of started().
      ADD_FAILURE() << "cannot start the program: error " << GetLastError();
      return;
    }
    // The process handle is kept for waiting and for the exit status. While it is open, Windows
    // does not give the process id to another process, so pid_ stays good for the window searches.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }

  ~AppRun() {
    if (process_ != nullptr) {
      // A wait of zero just asks whether the program still runs. After TerminateProcess the second
      // wait matters: the call returns before the process is gone, and its files cannot be deleted
      // while it holds them.
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 10000);
      }
      CloseHandle(process_);
    }
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    // The overload with an error code does not throw on a file system error, which a destructor
    // must not let out; a folder that cannot be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  bool started() const { return process_ != nullptr; }
  fs::path record_path() const { return root_ / L"record.txt"; }
  fs::path output_path() const { return root_ / L"output.txt"; }
  fs::path local_folder() const { return root_ / L"local"; }
  fs::path roaming_folder() const { return root_ / L"roaming"; }
  std::vector<std::string> record() const { return lines_of(read_all(record_path())); }
  std::string output() const { return read_all(output_path()); }

  // The first line of the record that contains `text`, waiting for it.
  std::string wait_record(const std::string& text,
                          std::chrono::milliseconds limit = kStepLimit) const {
    // The whole record is read again at each poll, so a line written before the call is found too.
    // The search starts at the top, and a text that occurs several times gives its earliest line.
    // An empty string means the limit passed without a match.
    std::string found;
    wait_until(
        [&] {
          for (const auto& line : record()) {
            if (line.find(text) != std::string::npos) {
              found = line;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  // The program's visible top-level windows.
  std::vector<HWND> visible_windows() const {
    // A callback for EnumWindows cannot capture, so the process id goes in and the found windows
    // come out through this struct, passed as the LPARAM.
    struct Search {
      DWORD pid;
      std::vector<HWND> found;
    } search{pid_, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          // Returning TRUE below keeps the enumeration going, so the program's other windows are
          // found as well as the first.
          if (pid == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND visible_window_of_class(const wchar_t* name) const {
    for (HWND hwnd : visible_windows()) {
      if (class_of(hwnd) == name) return hwnd;
    }
    return nullptr;
  }

  HWND wait_main_window() const {
    // Assigned inside the condition, so the window returned is the one that ended the wait; it
    // stays null when the limit passes.
    HWND hwnd = nullptr;
    wait_until(
        [&] { return (hwnd = visible_window_of_class(L"VazizIvivizeHostWindow")) != nullptr; },
        kStartLimit);
    return hwnd;
  }

  // Hands one event to the double, on the program's GUI thread; the event
  // has been handled when this returns.
  bool send(const std::string& command) const {
    // Message-only windows are not listed by EnumWindows, hence the search under HWND_MESSAGE.
    // Passing the last hit back in continues after it, which steps over the doubles of other
    // processes until one with our process id turns up or none is left.
    HWND target = nullptr;
    while ((target = FindWindowExW(HWND_MESSAGE, target, L"VzFakeWebView2", nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(target, &pid);
      if (pid == pid_) break;
    }
    if (target == nullptr) return false;
    std::wstring text = widen(command);
    // The size is in bytes and leaves out the closing null: "ab" is sent as 4 bytes.
    COPYDATASTRUCT data{0, static_cast<DWORD>(text.size() * sizeof(wchar_t)), text.data()};
    DWORD_PTR result = 0;
    // WM_COPYDATA has to be sent and not posted, because the data is valid only during the call.
    // False means either that the call failed or timed out, or that the double did not answer
    // TRUE.
    return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                               30000, &result) != 0 &&
           result == TRUE;
  }

  // The exit status, or -1 while the process runs on after `limit`.
  long wait_exit(std::chrono::milliseconds limit = kStepLimit) const {
    // A program that was never started also gives -1, so a test expecting a status fails instead
    // of reading a null handle.
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }

 private:
  fs::path root_;
  // Owned by the run: closed in the destructor, and null if the program did not start.
  HANDLE process_ = nullptr;
  // Starts as the value CreateFileW gives on failure, so one check in the destructor covers both
  // an unopened and a failed file.
  HANDLE output_ = INVALID_HANDLE_VALUE;
  DWORD pid_ = 0;
};

// The record's calls, without the thread and the arguments.
std::string call_of(const std::string& line) {
  // Cuts the first word only: "gui put_IsVisible 1" becomes "put_IsVisible 1", and the arguments
  // stay, because in_order compares them too. A line without a space is returned whole, as npos +
  // 1 wraps to 0.
  std::string rest = line.substr(line.find(' ') + 1);
  return rest;
}

// Whether `expected` appear in `lines` in this order (each the start of a call).
testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& expected) {
  // The position only moves forward, and other calls may lie between the expected ones: A, X, B
  // satisfies {A, B}, while B, A does not. Stepping past each match means that a call expected
  // twice needs two lines.
  std::size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && call_of(lines[at]).rfind(want, 0) != 0) ++at;
    if (at == lines.size()) {
      std::string all;
      // Lines are cut to 160 characters so that a long one, such as the added script, does not
      // bury the rest of the message.
      for (const auto& l : lines) all += l.substr(0, 160) + "\n";
      return testing::AssertionFailure() << "missing or out of order: \"" << want << "\" in\n"
                                         << all;
    }
    ++at;
  }
  return testing::AssertionSuccess();
}

// The bridge's token, from the script the program added.
std::string token_of(const std::string& script_line) {
  // The token runs from this key to the next quote. If the key is missing the result is empty, and
  // the tests' check for 32 characters fails.
  const std::string key = "const token = \"";
  auto at = script_line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return script_line.substr(at, script_line.find('"', at) - at);
}

std::string call_message(const std::string& token, int id, const std::string& method) {
  // An empty token leaves the field out altogether, which is a different case from a wrong token.
  // Nothing is escaped, so the arguments must hold no quotes or backslashes.
  std::string with_token = token.empty() ? "" : "\"token\":\"" + token + "\",";
  return "{" + with_token + "\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
         "\",\"params\":[]}";
}

// The comma at the end closes the number, so a search for id 10 does not match the answer to 104.
std::string settle_of(int id) { return "__orvelHostSettle(" + std::to_string(id) + ","; }

TEST(WebView2App, StartsInOrderShowsItsWindowAndEndsWithStatusZeroWhenClosed) {
  AppRun app(Loader::Fake);
  ASSERT_TRUE(app.started());
  // The lower-case "navigated " comes last in the expected start sequence and matches neither
  // "Navigate" nor "NavigationStarting", so the record read below already holds the whole start.
  ASSERT_FALSE(app.wait_record("navigated ", kStartLimit).empty()) << app.output();
  HWND window = app.wait_main_window();
  ASSERT_NE(window, nullptr) << "the window never appeared";

  RECT r{};
  GetWindowRect(window, &r);
  // These sizes are physical pixels, equal to the logical ones at 96 DPI alone. The DPI checks
  // that follow tell a scaled display apart from a wrong window size.
  EXPECT_EQ(r.right - r.left, 880);
  EXPECT_EQ(r.bottom - r.top, 640);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96) << "the test's display is not at 96 DPI";
  ReleaseDC(nullptr, screen);
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time because older systems lack GetDpiForWindow; without it this check is
  // skipped.
  if (auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")))) {
    EXPECT_EQ(get_dpi(window), 96u);
  }

  auto record = app.record();
  // What matters most is what comes before Navigate: the settings, the event handlers and the
  // script. A script added this way runs in documents loaded afterwards, so adding it later would
  // leave the first page without its token.
  EXPECT_TRUE(in_order(record, {
                                   "CreateCoreWebView2EnvironmentWithOptions browser=(null) data=",
                                   "CreateCoreWebView2EnvironmentWithOptions returned S_OK",
                                   "environment completed S_OK",
                                   "CreateCoreWebView2Controller own-window",
                                   "controller completed S_OK",
                                   "get_CoreWebView2",
                                   "put_DefaultBackgroundColor 255 ",
                                   "get_Settings",
                                   "put_IsStatusBarEnabled 0",
                                   "put_AreHostObjectsAllowed 0",
                                   "put_IsZoomControlEnabled 0",
                                   "put_AreDefaultContextMenusEnabled 0",
                                   "add_NavigationStarting",
                                   "add_NewWindowRequested",
                                   "add_WebMessageReceived",
                                   "put_Bounds 0 0 880 640",
                                   "put_IsVisible 1",
                                   "AddScriptToExecuteOnDocumentCreated ",
                                   "QueryInterface ICoreWebView2Settings9 S_OK",
                                   "put_IsNonClientRegionSupportEnabled 1",
                                   "get_IsNonClientRegionSupportEnabled",
                                   "Navigate file:///",
                                   "NavigationStarting file:///",
                                   "navigated file:///",
                               }));
  for (const auto& line : record) {
    // WebView2 objects belong to the thread that created them, so each recorded call must carry
    // the "gui" mark.
    EXPECT_EQ(line.rfind("gui ", 0), 0u) << "off the GUI thread: " << line;
    EXPECT_EQ(line.find("E_NOTIMPL"), std::string::npos) << "a call the double lacks: " << line;
  }
  EXPECT_NE(
      app.wait_record("CreateCoreWebView2EnvironmentWithOptions browser")
          .find("data=" + narrow((app.local_folder() / L"VazizIvivize" / L"WebView2").wstring())),
      std::string::npos)
      << "the control's data folder is the program's own, in the user's local folder";
  std::string script = app.wait_record("AddScriptToExecuteOnDocumentCreated ");
  EXPECT_EQ(token_of(script).size(), 32u);
  EXPECT_NE(script.find("window.chrome.webview.postMessage"), std::string::npos);

  // Minimized, the view is hidden; restored, it is shown at the window's size.
  const std::size_t before = app.record().size();
  ShowWindow(window, SW_MINIMIZE);
  ShowWindow(window, SW_RESTORE);
  std::vector<std::string> after;
  EXPECT_TRUE(wait_until(
      [&] {
        auto now = app.record();
        // The start has already recorded put_IsVisible 1 and the same bounds, so the lines up to
        // `before` are skipped. The min keeps the iterator in range when a read comes back
        // shorter, for instance empty because the file could not be opened.
        after.assign(now.begin() + static_cast<std::ptrdiff_t>(std::min(before, now.size())),
                     now.end());
        return in_order(after, {"put_IsVisible 0", "put_IsVisible 1", "put_Bounds 0 0 880 640"});
      },
      kStepLimit))
      << in_order(after, {"put_IsVisible 0", "put_IsVisible 1", "put_Bounds 0 0 880 640"})
             .message();

  PostMessageW(window, WM_CLOSE, 0, 0);
  // Once the program has ended its record is complete, which is why the next check needs no
  // waiting time.
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
  EXPECT_FALSE(app.wait_record("Close", 0ms).empty()) << "the controller is closed with the window";
}

TEST(WebView2App, KeepsToItsPageAndAnswersOnlyItsPageWithTheToken) {
  AppRun app(Loader::Fake);
  ASSERT_TRUE(app.started());
  std::string navigated = app.wait_record("navigated ", kStartLimit);
  ASSERT_FALSE(navigated.empty()) << app.output();
  // The address as the double recorded it, sent back below as the source of the page's own
  // messages.
  const std::string page = navigated.substr(navigated.find("file:///"));
  const std::string token = token_of(app.wait_record("AddScriptToExecuteOnDocumentCreated "));
  ASSERT_EQ(token.size(), 32u);

  // Navigations elsewhere and new windows are refused.
  ASSERT_TRUE(app.send("navigate\thttps://example.com/elsewhere"));
  // A limit of 0ms is enough here, because send returns after the event has been handled.
  EXPECT_FALSE(
      app.wait_record("NavigationStarting https://example.com/elsewhere cancelled", 0ms).empty());
  ASSERT_TRUE(app.send("navigate\t" + page));
  EXPECT_FALSE(app.wait_record("NavigationStarting " + page + " allowed", 0ms).empty())
      << "a reload of our page";
  ASSERT_TRUE(app.send("newwindow\thttps://example.com/popup"));
  EXPECT_FALSE(
      app.wait_record("NewWindowRequested https://example.com/popup handled", 0ms).empty());

  // Messages without the token, with another token, or from another document are ignored.
  ASSERT_TRUE(app.send("message\t" + page + "\t" + call_message("", 101, "get_window_chrome")));
  // A token of the right length but the wrong value, so it is the comparison that is tested and
  // not a length check.
  ASSERT_TRUE(app.send("message\t" + page + "\t" +
                       call_message(std::string(32, 'f'), 102, "get_window_chrome")));
  ASSERT_TRUE(
      app.send("message\thttps://example.com/\t" + call_message(token, 103, "get_window_chrome")));
  // A fragment does not make it another document: message 104 must be answered although its
  // address ends in "#top".
  ASSERT_TRUE(
      app.send("message\t" + page + "#top\t" + call_message(token, 104, "get_window_chrome")));
  // An unknown command with the right token is not ignored like 101 to 103; it is answered, with
  // false.
  ASSERT_TRUE(app.send("message\t" + page + "\t" + call_message(token, 105, "no_such_command")));

  // The answers come back through ExecuteScript, on the GUI thread.
  std::string answer = app.wait_record(settle_of(104));
  ASSERT_FALSE(answer.empty()) << app.output();
  EXPECT_EQ(answer.rfind("gui ExecuteScript ", 0), 0u) << answer;
  EXPECT_NE(answer.find(settle_of(104) + "true,{\"native\":true"), std::string::npos) << answer;
  std::string refusal = app.wait_record(settle_of(105));
  EXPECT_EQ(refusal.rfind("gui ExecuteScript ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find(settle_of(105) + "false,"), std::string::npos) << refusal;

  HWND window = app.wait_main_window();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(), 0);
  // Checked after the program has ended, when no late answer can be added to the record.
  for (int ignored : {101, 102, 103}) {
    EXPECT_TRUE(app.wait_record(settle_of(ignored), 0ms).empty()) << "answered message " << ignored;
  }
  std::string output = app.output();
  EXPECT_NE(output.find("refused a navigation away from the page: https://example.com/elsewhere"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("ignored a message without the bridge's token"), std::string::npos)
      << output;
  EXPECT_NE(output.find("ignored a message from another document: https://example.com/"),
            std::string::npos)
      << output;
}

// The user's close (WM_CLOSE, as the task bar or Alt+F4 sends it) while the
// page has unsaved changes: the window stays and the page is asked to close
// the way its own close button does; its answer (close_window here) closes it.
TEST(WebView2App, AUsersCloseWithUnsavedChangesAsksThePageFirst) {
  AppRun app(Loader::Fake);
  ASSERT_TRUE(app.started());
  std::string navigated = app.wait_record("navigated ", kStartLimit);
  ASSERT_FALSE(navigated.empty()) << app.output();
  const std::string page = navigated.substr(navigated.find("file:///"));
  const std::string token = token_of(app.wait_record("AddScriptToExecuteOnDocumentCreated "));
  HWND window = app.wait_main_window();
  ASSERT_NE(window, nullptr);

  std::string unsaved = call_message(token, 301, "set_unsaved_changes");
  // call_message writes an empty parameter list, and those 11 characters are exchanged for a list
  // holding true.
  unsaved.replace(unsaved.find("\"params\":[]"), 11, "\"params\":[true]");
  ASSERT_TRUE(app.send("message\t" + page + "\t" + unsaved));
  // Waiting for this answer makes sure the program knows of the unsaved changes before WM_CLOSE
  // reaches it.
  ASSERT_NE(app.wait_record(settle_of(301)).find(settle_of(301) + "true,{\"ok\":true}"),
            std::string::npos);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(
      app.wait_record("ExecuteScript window.orvelUI && window.orvelUI.requestClose").empty())
      << "the page was not asked";
  // Here -1 is the wanted result: the program is still running 1.5 seconds after the close.
  EXPECT_EQ(app.wait_exit(std::chrono::milliseconds(1500)), -1)
      << "closed without the page's answer";
  EXPECT_TRUE(IsWindowVisible(window));

  // The unsaved changes are still set at this point, so close_window has to end the program
  // without asking again.
  ASSERT_TRUE(app.send("message\t" + page + "\t" + call_message(token, 302, "close_window")));
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(WebView2App, AControlWithoutNonClientRegionsLeavesTheChromeToThePage) {
  AppRun app(Loader::Fake, {{L"VZ_FAKE_WEBVIEW2_NO_SETTINGS9", L"1"}});
  ASSERT_TRUE(app.started());
  std::string navigated = app.wait_record("navigated ", kStartLimit);
  ASSERT_FALSE(navigated.empty()) << app.output();
  const std::string page = navigated.substr(navigated.find("file:///"));
  const std::string token = token_of(app.wait_record("AddScriptToExecuteOnDocumentCreated "));
  EXPECT_FALSE(app.wait_record("QueryInterface ICoreWebView2Settings9 E_NOINTERFACE", 0ms).empty());

  ASSERT_TRUE(app.send("message\t" + page + "\t" + call_message(token, 7, "get_window_chrome")));
  std::string answer = app.wait_record(settle_of(7));
  // The same command answers "native":true in the test above, where the double offers
  // ICoreWebView2Settings9.
  EXPECT_NE(answer.find(settle_of(7) + "true,{\"native\":false"), std::string::npos) << answer;

  HWND window = app.wait_main_window();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait_exit(), 0);
}

// What the shell opens for an https address, while the test runs: a
// command that writes the address to a file instead of starting a browser.
// (Wine's shell reads the machine's class, not the user's; the machine's
// command is put back at the end.)
class BrowserStandIn {
 public:
  BrowserStandIn() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    file_ = fs::path(temp) / (L"vz-opened-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    // When the present command cannot be read there would be nothing to put back, so the registry
    // is left alone and set() stays false.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
      return;
    saved_ = value;
    // The shell puts the address in place of %1, and cmd writes it to the file.
    std::wstring command =
        L"\"C:\\windows\\system32\\cmd.exe\" /c echo %1>\"" + file_.wstring() + L"\"";
    set_ = write(command);
  }
  ~BrowserStandIn() {
    // Writes the old command back just when the constructor replaced it.
    if (set_) write(saved_);
    forget();
  }
  bool set() const { return set_; }
  void forget() const {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  // What was opened, waiting up to `limit` for it.
  std::string opened(std::chrono::milliseconds limit) const {
    std::string text;
    // Any content ends the wait; a file that cmd has created but not yet filled still counts as
    // nothing opened.
    wait_until([&] { return !(text = read_all(file_)).empty(); }, limit);
    return text;
  }

 private:
  static bool write(const std::wstring& command) {
    // The registry wants the size in bytes with the closing null: a command of 2 characters is 6
    // bytes.
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  static constexpr const wchar_t* kKey = L"Software\\Classes\\https\\shell\\open\\command";
  fs::path file_;
  std::wstring saved_;
  bool set_ = false;
};

TEST(WebView2App, WithoutTheControlOneMessageSaysWhatIsMissingAndTheProgramEndsWithAFailure) {
  struct Case {
    const char* name;
    Loader loader;
    const wchar_t* fail;  // VZ_FAKE_WEBVIEW2_FAIL
    const char* says;
    // Also decides the buttons: with the download address the box asks Yes or No, without it there
    // is no No button.
    bool offers_download;
    int answer;  // the button the user presses
  };
  const Case cases[] = {
      {"no loader", Loader::None, nullptr, "WebView2Loader.dll is missing", false, IDOK},
      {"the real loader, no runtime", Loader::Real, nullptr, "Microsoft Edge WebView2 Runtime",
       true, IDNO},
      {"no runtime", Loader::Fake, L"runtime",
       "the Microsoft Edge WebView2 Runtime is not installed", true, IDNO},
      {"no runtime, the user agrees", Loader::Fake, L"runtime", "is not installed", true, IDYES},
      {"the environment fails", Loader::Fake, L"environment", "would not start", true, IDNO},
      {"the controller fails", Loader::Fake, L"controller", "could not create the page's view",
       true, IDNO},
  };
  BrowserStandIn browser;
  // Stops before a program is started, so that the Yes case cannot open a real browser.
  ASSERT_TRUE(browser.set());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the address written in the case answered with Yes would still be there for the
    // next case, which expects none.
    browser.forget();
    std::map<std::wstring, std::wstring> settings;
    if (c.fail) settings[L"VZ_FAKE_WEBVIEW2_FAIL"] = c.fail;
    AppRun app(c.loader, settings);
    ASSERT_TRUE(app.started());

    HWND box = nullptr;
    // #32770 is the window class of system dialogs, message boxes among them.
    ASSERT_TRUE(wait_until(
        [&] { return (box = app.visible_window_of_class(L"#32770")) != nullptr; }, kStartLimit))
        << app.output();
    // While the message is up, it is the program's only window on screen.
    std::this_thread::sleep_for(500ms);
    // The pause before this gives a wrongly shown window time to appear, so the count does not
    // pass just by being early.
    auto windows = app.visible_windows();
    EXPECT_EQ(windows.size(), 1u);
    for (HWND w : windows)
      EXPECT_EQ(class_of(w), L"#32770") << "a window without its page is left on screen";

    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(title), L"VazizIvivize");
    wchar_t text[2048] = {};
    // Control 0xFFFF of a message box is its text.
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    std::string said = narrow(text);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // Compared as two booleans, so the address must be present when the download is offered and
    // absent when it is not.
    EXPECT_EQ(
        said.find("https://developer.microsoft.com/microsoft-edge/webview2/") != std::string::npos,
        c.offers_download)
        << said;
    EXPECT_EQ(GetDlgItem(box, IDNO) != nullptr, c.offers_download)
        << "a Yes/No question only with the page";

    // The same message a click on the button sends to its dialog, so neither the pointer nor the
    // focus has to be moved.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.answer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, c.answer)));
    long status = app.wait_exit();
    // Checked apart from the status below, because -1 from wait_exit is not 0 either and would
    // pass as a failure status.
    EXPECT_NE(status, -1) << "the program did not end";
    EXPECT_NE(status, 0) << "a failure ends with a failure status";
    // Without the double no record file exists, which also reads as empty, so the check holds for
    // the cases with no loader and with the real one.
    EXPECT_TRUE(app.wait_record("Navigate ", 0ms).empty());
    EXPECT_NE(app.output().find("the page cannot be shown"), std::string::npos) << app.output();
    // The download page is opened only when the user agrees.
    if (c.answer == IDYES) {
      EXPECT_NE(browser.opened(kStepLimit)
                    .find("https://developer.microsoft.com/microsoft-edge/webview2/"),
                std::string::npos);
    } else {
      // That nothing was opened can be shown just by waiting, so this uses up its full second in
      // each case not answered with Yes.
      EXPECT_EQ(browser.opened(1s), "");
    }
  }
}

}  // namespace
