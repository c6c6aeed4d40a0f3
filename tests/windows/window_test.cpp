// The native window calls and the form of ours, on real windows: finding,
// restoring and raising a running copy's window, the maximized window's
// answer on the work area, the form's state, GUI-thread hand-over and resize
// notification, and the shell's host window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/windows/gui/host_window.h"
#include "platform/windows/win_backend.h"
#include "test_window.h"
#include "window/work_area.h"

namespace {

using vz::platform::NativeHandle;
using vz::platform::WindowState;
using vz::testing::TestWindow;
using vz::testing::wait_until;

NativeHandle handle(HWND hwnd) { return reinterpret_cast<NativeHandle>(hwnd); }

std::wstring unique_title(const wchar_t* stem) {
  return std::wstring(stem) + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64());
}

std::string narrow_ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(FocusExistingWindow, FindsRestoresAndRaisesTheWindow) {
  const std::wstring title = unique_title(L"VazizIvivize running copy");
  TestWindow running(title);
  TestWindow other(L"Another program");
  auto single = vz::platform::make_native_single_instance();
  EXPECT_EQ(single->find_window(narrow_ascii(title)), handle(running.hwnd()));
  EXPECT_FALSE(single->find_window("No window has this title 5B93A0E7").has_value());

  // Minimized, and another window in front: restored and brought forward.
  running.run([&] { ShowWindow(running.hwnd(), SW_SHOWMINIMIZED); });
  other.run([&] {
    ShowWindow(other.hwnd(), SW_SHOW);
    SetForegroundWindow(other.hwnd());
  });
  ASSERT_TRUE(wait_until([&] { return IsIconic(running.hwnd()) != FALSE; }));
  const std::optional<vz::platform::NativeHandle> found = single->find_window(narrow_ascii(title));
  ASSERT_TRUE(found.has_value());
  single->restore_and_focus(*found);
  EXPECT_TRUE(
      wait_until([&] { return !IsIconic(running.hwnd()) && IsWindowVisible(running.hwnd()); }));
  EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == running.hwnd(); }));

  // Maximized: brought back to its normal size (the restore is made whatever the state).
  running.run([&] { ShowWindow(running.hwnd(), SW_SHOWMAXIMIZED); });
  ASSERT_TRUE(wait_until([&] { return IsZoomed(running.hwnd()) != FALSE; }));
  single->restore_and_focus(handle(running.hwnd()));
  EXPECT_TRUE(wait_until([&] { return !IsZoomed(running.hwnd()) && !IsIconic(running.hwnd()); }));
}

// Shrinks the primary monitor's work area for the test (a taskbar on the
// left and one at the bottom), and puts it back afterwards.
class WorkAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved_, 0));
    RECT smaller{saved_.left + 48, saved_.top, saved_.right, saved_.bottom - 40};
    changed_ = SystemParametersInfoW(SPI_SETWORKAREA, 0, &smaller, 0) != FALSE;
  }
  void TearDown() override {
    if (changed_) SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved_, 0);
  }
  RECT saved_{};
  bool changed_ = false;
};

TEST_F(WorkAreaTest, AMaximizedWindowCoversExactlyTheWorkArea) {
  auto& native = vz::platform::windows_native_window_system();
  TestWindow window(unique_title(L"VazizIvivize maximize"));
  auto monitor = native.nearest_monitor(handle(window.hwnd()));
  ASSERT_TRUE(monitor.has_value());
  auto primary = native.primary_monitor();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->work, monitor->work);
  const auto work = monitor->work;
  if (work == monitor->monitor) {
    // Wine accepts SPI_SETWORKAREA but keeps the monitor's work area whole.
    std::printf("note: the work area equals the monitor here (%d x %d)\n", work.width(),
                work.height());
  }

  // Installed on the window's own thread, as the start-up task arranges.
  window.run([&] { vz::install_size_limits(native, handle(window.hwnd())); });

  MINMAXINFO info{};
  info.ptMinTrackSize = {123, 45};
  info.ptReserved = {7, 8};
  window.run(
      [&] { SendMessageW(window.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)); });
  EXPECT_EQ(info.ptMaxPosition.x, work.left - monitor->monitor.left);
  EXPECT_EQ(info.ptMaxPosition.y, work.top - monitor->monitor.top);
  EXPECT_EQ(info.ptMaxSize.x, work.width());
  EXPECT_EQ(info.ptMaxSize.y, work.height());
  EXPECT_EQ(info.ptMaxTrackSize.x, work.width());
  EXPECT_EQ(info.ptMaxTrackSize.y, work.height());
  EXPECT_EQ(info.ptMinTrackSize.x, 123);  // left as it was
  EXPECT_EQ(info.ptReserved.y, 8);

  // Other messages still reach the window's own procedure.
  wchar_t text[256] = {};
  window.run([&] { GetWindowTextW(window.hwnd(), text, 256); });
  EXPECT_NE(std::wstring(text).find(L"VazizIvivize maximize"), std::wstring::npos);

  // The system's maximize uses the answer.
  window.run([&] { ShowWindow(window.hwnd(), SW_SHOWMAXIMIZED); });
  ASSERT_TRUE(wait_until([&] { return IsZoomed(window.hwnd()) != FALSE; }));
  auto rect = native.window_rect(handle(window.hwnd()));
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(*rect, work);
}

TEST_F(WorkAreaTest, AWindowOffTheWorkAreaIsPulledIn) {
  auto& native = vz::platform::windows_native_window_system();
  TestWindow window(unique_title(L"VazizIvivize clamp"), WS_POPUP, 700, 500);
  window.run([&] { ShowWindow(window.hwnd(), SW_SHOWNOACTIVATE); });
  auto work = native.nearest_monitor(handle(window.hwnd()))->work;
  ASSERT_TRUE(native
                  .move_resize(handle(window.hwnd()), {work.right - 300, work.bottom - 100,
                                                       work.right + 400, work.bottom + 400})
                  .ok());
  vz::clamp_window_to_work_area(native, handle(window.hwnd()));
  auto rect = native.window_rect(handle(window.hwnd()));
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(*rect,
            (vz::platform::Rect{work.right - 700, work.bottom - 500, work.right, work.bottom}));

  auto size = vz::fit_to_work_area(native, 100000, 100000);
  EXPECT_EQ(size.width, work.width());
  EXPECT_EQ(size.height, work.height());
}

TEST(NativeWindow, FrameStylingIsAcceptedAndColoursAreBlueGreenRed) {
  auto& native = vz::platform::windows_native_window_system();
  TestWindow window(unique_title(L"VazizIvivize frame"));
  EXPECT_TRUE(native.set_dark_frame(handle(window.hwnd()), true).ok());
  EXPECT_TRUE(
      native.set_corner_preference(handle(window.hwnd()), vz::platform::CornerPreference::Round)
          .ok());
  EXPECT_TRUE(native.set_border_color(handle(window.hwnd()), {58, 134, 200}).ok());
  EXPECT_EQ(vz::platform::colorref_of({58, 134, 200}), 0x00C8863Au);  // "#3a86c8"
  EXPECT_EQ(vz::platform::colorref_of({139, 92, 246}), 0x00F65C8Bu);
  EXPECT_FALSE(native.window_rect(0).has_value());
}

TEST(NativeWindow, ResizeKeepsTheAnchoredEdges) {
  auto& native = vz::platform::windows_native_window_system();
  TestWindow window(unique_title(L"VazizIvivize anchors"), WS_POPUP, 700, 500);
  const NativeHandle h = handle(window.hwnd());
  ASSERT_TRUE(native.move_resize(h, {100, 100, 800, 600}).ok());
  ASSERT_TRUE(native.resize(h, 701, 500, vz::platform::kKeepTopLeft).ok());  // the repaint nudge
  EXPECT_EQ(native.window_rect(h), (vz::platform::Rect{100, 100, 801, 600}));
  ASSERT_TRUE(native.resize(h, 750, 550, vz::platform::kEdgeEast | vz::platform::kEdgeSouth).ok());
  EXPECT_EQ(native.window_rect(h), (vz::platform::Rect{51, 50, 801, 600}));
}

TEST(WindowsForm, StateHandOverAndResizeNotification) {
  TestWindow window(unique_title(L"VazizIvivize form"));
  vz::platform::NativeForm* form = nullptr;
  window.run([&] {
    form = &vz::platform::make_windows_form(handle(window.hwnd()));
    ShowWindow(window.hwnd(), SW_SHOW);
  });
  EXPECT_EQ(form->handle(), handle(window.hwnd()));
  EXPECT_TRUE(form->needs_dispatch());

  std::atomic<int> resizes{0};
  std::atomic<DWORD> resize_thread{0};
  form->add_resize_handler([&] {
    resize_thread = GetCurrentThreadId();
    ++resizes;
  });

  // Work queued from another thread runs on the window's thread, where no
  // hand-over is required.
  std::atomic<DWORD> ran_on{0};
  std::atomic<bool> required_there{true};
  ASSERT_TRUE(form->dispatch([&] {
    ran_on = GetCurrentThreadId();
    required_there = form->needs_dispatch();
  }));
  ASSERT_TRUE(wait_until([&] { return ran_on.load() != 0; }));
  EXPECT_EQ(ran_on.load(), window.thread_id());
  EXPECT_FALSE(required_there.load());

  for (WindowState target :
       {WindowState::Maximized, WindowState::Normal, WindowState::Minimized, WindowState::Normal}) {
    int before = resizes.load();
    ASSERT_TRUE(form->dispatch([&, target] { form->set_window_state(target); }));
    EXPECT_TRUE(wait_until([&] { return form->window_state() == target; }));
    EXPECT_TRUE(wait_until([&] { return resizes.load() > before; })) << "no resize notification";
  }
  EXPECT_EQ(resize_thread.load(), window.thread_id());

  // A closed window: queueing fails and the state cannot be read.
  window.run([&] { DestroyWindow(window.hwnd()); });
  EXPECT_FALSE(form->dispatch([] {}));
  EXPECT_THROW(form->window_state(), std::runtime_error);
}

// The shell's host window, without a page: frameless, hidden until shown,
// resizing keeps the given edges in place, and the closed and restored
// notifications.
TEST(HostWindow, ResizesAroundItsAnchorsAndReportsItsLife) {
  vz::platform::WindowOptions options;
  options.title = narrow_ascii(unique_title(L"VazizIvivize host"));
  options.width = 900;
  options.height = 700;
  options.min_width = 760;
  options.min_height = 640;
  vz::platform::win::HostWindow* host = nullptr;
  std::atomic<int> closed{0}, restored{0};
  std::atomic<bool> loop_done{false};
  std::thread gui([&] {
    host = new vz::platform::win::HostWindow(options);
    host->on_closed([&] { ++closed; });
    host->on_restored([&] { ++restored; });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    loop_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return host != nullptr && host->native_form() != nullptr; }));
  HWND hwnd = host->hwnd();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(FindWindowW(nullptr, std::wstring(options.title.begin(), options.title.end()).c_str()),
            hwnd);
  EXPECT_FALSE(host->wait_shown(std::chrono::milliseconds(50)));
  host->show();
  EXPECT_TRUE(host->wait_shown(std::chrono::seconds(5)));
  EXPECT_EQ(host->width(), 900);
  EXPECT_EQ(host->height(), 700);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, 900) << "the window has a frame";

  RECT before;
  GetWindowRect(hwnd, &before);
  host->resize(1000, 750, vz::platform::kEdgeEast | vz::platform::kEdgeSouth);  // "nw" drag
  ASSERT_TRUE(wait_until([&] { return host->width() == 1000 && host->height() == 750; }));
  RECT after;
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  host->resize(800, 650, vz::platform::kEdgeWest | vz::platform::kEdgeNorth);  // "se" drag
  ASSERT_TRUE(wait_until([&] { return host->width() == 800; }));
  GetWindowRect(hwnd, &before);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);

  host->minimize();
  ASSERT_TRUE(wait_until([&] { return IsIconic(hwnd) != FALSE; }));
  host->native_form()->dispatch(
      [&] { host->native_form()->set_window_state(WindowState::Normal); });
  EXPECT_TRUE(wait_until([&] { return restored.load() == 1; }));

  host->destroy();
  EXPECT_TRUE(wait_until([&] { return loop_done.load(); }));
  EXPECT_EQ(closed.load(), 1);
  EXPECT_THROW(host->width(), std::runtime_error);
  gui.join();
}

// The user's close (WM_CLOSE, as the task bar and Alt+F4 send it) asks the
// program first, which may keep the window open; once the session is ending
// a close no longer asks. Where the pointer and the focus are is answered
// for the window and its own pop-ups.
TEST(HostWindow, AsksBeforeAUsersCloseAndTellsWhereThePointerAndFocusAre) {
  vz::platform::WindowOptions options;
  options.title = narrow_ascii(unique_title(L"VazizIvivize close"));
  options.width = 800;
  options.height = 650;
  vz::platform::win::HostWindow* host = nullptr;
  std::atomic<int> asked{0};
  std::atomic<bool> keep{true};
  std::atomic<bool> loop_done{false};
  std::thread gui([&] {
    host = new vz::platform::win::HostWindow(options);
    host->on_close_requested([&] {
      ++asked;
      return keep.load();
    });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    loop_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return host != nullptr && host->native_form() != nullptr; }));
  HWND hwnd = host->hwnd();
  host->show();
  ASSERT_TRUE(host->wait_shown(std::chrono::seconds(5)));

  // Pointer over the window, then beside it; focus in it, then in another.
  RECT r{};
  GetWindowRect(hwnd, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_TRUE(wait_until([&] { return host->pointer_over(); }));
  TestWindow other(L"Another program");
  other.run(
      [&] { SetWindowPos(other.hwnd(), HWND_TOP, r.right + 20, r.top, 200, 200, SWP_SHOWWINDOW); });
  SetCursorPos(r.right + 100, r.top + 100);
  EXPECT_TRUE(wait_until([&] { return !host->pointer_over(); }));
  host->native_form()->dispatch([&] { SetForegroundWindow(hwnd); });
  EXPECT_TRUE(wait_until([&] { return host->has_focus(); }));
  other.run([&] { SetForegroundWindow(other.hwnd()); });
  EXPECT_TRUE(wait_until([&] { return !host->has_focus(); }));

  // Kept open by the handler: still there after its close.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return asked.load() == 1; }));
  Sleep(200);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(loop_done.load());
  // The session ending: a close after it does not ask.
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the window held up the end of the session";
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return loop_done.load(); }));
  EXPECT_EQ(asked.load(), 1);
  gui.join();
}

// The same window at another display scale: Wine reads the scale of a new
// process from the user's LogPixels (144 dots per inch: 150 %), so the test
// sets it, runs itself again for this one test, and puts it back.
class DisplayScaleTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kChildVariable = L"VZ_TEST_LOG_PIXELS_CHILD";

  static bool in_child() { return std::getenv("VZ_TEST_LOG_PIXELS_CHILD") != nullptr; }

  // Runs this test again in a process of its own at `dpi`; its exit code.
  static DWORD run_child_at(DWORD dpi) {
    HKEY desktop = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot open the desktop settings";
      return 1;
    }
    DWORD saved = 0, size = sizeof(saved);
    const bool had_value =
        RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&saved),
                         &size) == ERROR_SUCCESS;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof(dpi));

    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                           std::wstring(filter.begin(), filter.end());
    SetEnvironmentVariableW(kChildVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    DWORD code = 1;
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
      WaitForSingleObject(process.hProcess, 120000);
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    } else {
      ADD_FAILURE() << "cannot start the test again";
    }
    SetEnvironmentVariableW(kChildVariable, nullptr);

    if (had_value) {
      RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved),
                     sizeof(saved));
    } else {
      RegDeleteValueW(desktop, L"LogPixels");
    }
    RegCloseKey(desktop);
    return code;
  }
};

// At 150 % the host window is made at the same logical size as at 100 %:
// 880 x 640 logical pixels are 1320 x 960 physical ones, and the minimum of
// 760 x 640 is 1140 x 960.
TEST_F(DisplayScaleTest, TheHostWindowKeepsItsLogicalSizeAt144Dpi) {
  if (!in_child()) {
    EXPECT_EQ(run_child_at(144), 0u)
        << "the test at 144 dots per inch failed (its output is above)";
    return;
  }
  vz::platform::make_dpi_aware();
  ASSERT_EQ(vz::platform::primary_monitor_dpi(), 144u) << "Wine did not take the scale";
  vz::platform::WindowOptions options;
  options.title = narrow_ascii(unique_title(L"VazizIvivize scaled host"));
  options.width = 880;
  options.height = 640;
  options.min_width = 760;
  options.min_height = 640;
  vz::platform::win::HostWindow* host = nullptr;
  std::atomic<bool> loop_done{false};
  std::thread gui([&] {
    host = new vz::platform::win::HostWindow(options);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    loop_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return host != nullptr && host->native_form() != nullptr; }));
  host->show();
  EXPECT_TRUE(host->wait_shown(std::chrono::seconds(5)));
  EXPECT_EQ(host->width(), 1320);
  EXPECT_EQ(host->height(), 960);
  EXPECT_DOUBLE_EQ(host->scale_factor(), 1.5);
  auto& native = vz::platform::windows_native_window_system();
  const NativeHandle h = handle(host->hwnd());
  EXPECT_DOUBLE_EQ(native.scale_factor(h).value_or(0), 1.5);
  auto monitor = native.nearest_monitor(h);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_DOUBLE_EQ(monitor->scale, 1.5);

  // The minimum is logical too: a resize below it stops at 1140 x 960.
  MINMAXINFO limits{};
  SendMessageW(host->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, 1140);
  EXPECT_EQ(limits.ptMinTrackSize.y, 960);
  host->resize(1000, 700, vz::platform::kEdgeWest | vz::platform::kEdgeNorth);
  EXPECT_TRUE(wait_until([&] { return host->width() == 1140 && host->height() == 960; }))
      << host->width() << " x " << host->height();

  // The start size fitted to the work area is logical: 1920 x 1080 physical
  // pixels at 150 % leave room for 880 x 640.
  const auto size = vz::fit_to_work_area(native, 880, 640);
  EXPECT_EQ(size.width, 880);
  EXPECT_EQ(size.height, 640);

  host->destroy();
  EXPECT_TRUE(wait_until([&] { return loop_done.load(); }));
  gui.join();
}

}  // namespace
