// The pointer on Windows: SendInput's absolute virtual-desktop coordinates
// land exactly at the chosen points, GetCursorPos reads them back, and the
// engine's clicks arrive at a window at the points in turn with the pointer
// back afterwards; at 96 and at 144 dots per inch (150 %), the process per-
// monitor DPI aware as the program is. Wine reads the scale of a new process
// from the user's LogPixels, so the 144 run is this program again, started
// with the value set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/recording_clicker_events.h"
#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/native_window.h"
#include "platform/system.h"
#include "platform/windows/win_backend.h"
#include "test_window.h"

namespace {

using namespace std::chrono_literals;
using vz::platform::ScreenPoint;
using vz::platform::ScreenRect;
using vz::testing::wait_until;

constexpr const char* kChildVariable = "VZ_TEST_POINTER_DPI_CHILD";

// A window over the whole virtual desktop that notes where each left press lands.
class PressTarget {
 public:
  PressTarget() {
    std::promise<HWND> created;
    auto future = created.get_future();
    thread_ = std::thread([this, &created] {
      static const wchar_t* kClass = L"VzPointerTestTarget";
      WNDCLASSW wc{};
      wc.lpfnWndProc = &PressTarget::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClass;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      RegisterClassW(&wc);
      HWND hwnd = CreateWindowExW(
          WS_EX_TOPMOST, kClass, L"VazizIvivize press target", WS_POPUP | WS_VISIBLE,
          GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), nullptr,
          nullptr, GetModuleHandleW(nullptr), this);
      thread_id_ = GetCurrentThreadId();
      created.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    });
    hwnd_ = future.get();
    SetForegroundWindow(hwnd_);
  }
  ~PressTarget() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  std::vector<ScreenPoint> presses() {
    std::lock_guard lock(mutex_);
    return presses_;
  }
  bool wait_for(std::size_t n) {
    return wait_until([&] { return presses().size() >= n; }, 10000);
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PressTarget*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_LBUTTONDOWN && self != nullptr) {
      POINT point{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      ClientToScreen(hwnd, &point);
      std::lock_guard lock(self->mutex_);
      self->presses_.push_back({point.x, point.y});
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::vector<ScreenPoint> presses_;
};

ScreenPoint cursor() {
  POINT point{};
  GetCursorPos(&point);
  return {point.x, point.y};
}

// Runs this test again in a process of its own with LogPixels at `dpi`; its
// exit code.
DWORD run_self_at(DWORD dpi) {
  HKEY desktop = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open the desktop settings";
    return 1;
  }
  DWORD saved = 0, size = sizeof(saved);
  const bool had_value = RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&saved), &size) == ERROR_SUCCESS;
  RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                 sizeof(dpi));
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                         std::wstring(filter.begin(), filter.end());
  const std::string value = std::to_string(dpi);
  SetEnvironmentVariableA(kChildVariable, value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  DWORD code = 1;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    ADD_FAILURE() << "cannot start the test again";
  }
  SetEnvironmentVariableA(kChildVariable, nullptr);
  if (had_value) {
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved),
                   sizeof(saved));
  } else {
    RegDeleteValueW(desktop, L"LogPixels");
  }
  RegCloseKey(desktop);
  return code;
}

// The checks of one scale, in a process that has just made itself DPI aware.
void check_points_land(unsigned dpi) {
  vz::platform::make_dpi_aware();
  ASSERT_EQ(vz::platform::primary_monitor_dpi(), dpi) << "Wine did not take the scale";
  std::unique_ptr<vz::platform::InputFacility> input = vz::platform::make_native_input();
  ASSERT_TRUE(input->can_place_pointer());
  ASSERT_TRUE(input->double_click_time().has_value());
  EXPECT_EQ(input->double_click_time()->count(), static_cast<long long>(GetDoubleClickTime()));

  // The monitors in physical pixels: the whole virtual desktop at any scale.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  const std::vector<ScreenRect> monitors = input->monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors[0],
            (ScreenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_EQ(width, 1920);  // the virtual display's physical size, unscaled

  // Every pixel asked for is the pixel the pointer reaches, corners and odd
  // places included.
  const ScreenPoint points[] = {{left, top}, {left + width - 1, top + height - 1},
                                {123, 457},  {1279, 719},
                                {1280, 720}, {7, 1001},
                                {1913, 3}};
  for (const ScreenPoint point : points) {
    input->move_pointer(point);
    EXPECT_TRUE(wait_until([&] { return cursor() == point; }, 2000))
        << point.x << ", " << point.y << " went to " << cursor().x << ", " << cursor().y;
    EXPECT_EQ(input->pointer_position(), cursor());
  }

  // The engine's clicks land at the points in turn; the pointer comes back.
  PressTarget target;
  Sleep(200);
  input->move_pointer({900, 600});
  ASSERT_TRUE(wait_until([&] { return cursor() == ScreenPoint{900, 600}; }));
  const std::vector<ScreenPoint> chosen = {{40, 50}, {1800, 1000}, {1279, 3}};
  vz::test::RecordingClickerEvents events;
  vz::Clicker clicker(*input, vz::platform::system_clock());
  clicker.set_events(&events);
  clicker.output_action.store("left_click");
  clicker.timing_value.store({30, ""});
  clicker.positions.store(chosen);
  EXPECT_EQ(clicker.check_positions(chosen), std::nullopt);
  EXPECT_NE(clicker.check_positions({{width + 5, 10}}), std::nullopt);
  clicker.set_activation(true);
  const bool arrived = target.wait_for(6);
  clicker.set_activation(false);
  clicker.stop();
  ASSERT_TRUE(clicker.wait_threads_ended(5s));
  ASSERT_TRUE(arrived) << "only " << target.presses().size() << " presses arrived";
  const std::vector<ScreenPoint> presses = target.presses();
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(presses[i], chosen[i % 3]) << i << ": " << presses[i].x << ", " << presses[i].y;
  }
  EXPECT_TRUE(wait_until([&] {
    return cursor() == ScreenPoint{900, 600};
  })) << cursor().x
      << ", " << cursor().y;
  EXPECT_EQ(events.reports(), (std::vector<vz::test::Report>{vz::test::kOn, vz::test::kOff}))
      << "no output error";
}

TEST(PointerTest, AbsoluteCoordinatesLandAtTheChosenPointsAt96Dpi) {
  if (const char* child = std::getenv(kChildVariable)) {
    check_points_land(static_cast<unsigned>(std::atoi(child)));
    return;
  }
  EXPECT_EQ(run_self_at(96), 0u) << "the test at 96 dots per inch failed (its output is above)";
}

TEST(PointerTest, AbsoluteCoordinatesLandAtTheChosenPointsAt144Dpi) {
  if (const char* child = std::getenv(kChildVariable)) {
    check_points_land(static_cast<unsigned>(std::atoi(child)));
    return;
  }
  EXPECT_EQ(run_self_at(144), 0u) << "the test at 144 dots per inch failed (its output is above)";
}

}  // namespace
