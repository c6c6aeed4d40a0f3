// The notification-area icon under Wine, through a recording stand-in for
// Shell_NotifyIconW: added with its picture, tooltip and callback, modified
// as output goes on and off, added again on "TaskbarCreated" (also after the
// task bar was missing at first), deleted at the window's close; its popup
// menu (the real one, answered with the keyboard) stops output, and a click
// on it brings the window forward.
#include "platform/windows/status_icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "../test_window.h"
#include "log/log.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"
#include "platform/windows/win_backend.h"
#include "status/output_status.h"
#include "status/status_text.h"

namespace {

using namespace std::chrono_literals;
using vz::testing::TestWindow;
using vz::testing::wait_until;

class Recorder : public vz::platform::win::NotifyIconCalls {
 public:
  struct Call {
    DWORD message;
    HWND window;
    UINT id, flags, callback, version;
    HICON icon;
    std::wstring tip;
  };
  bool notify(DWORD message, NOTIFYICONDATAW& data) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({message, data.hWnd, data.uID, data.uFlags, data.uCallbackMessage,
                      data.uVersion, data.hIcon,
                      (data.uFlags & NIF_TIP) ? std::wstring(data.szTip) : std::wstring()});
    return answer.load();
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one kind.
  std::vector<Call> calls(DWORD message) {
    std::vector<Call> found;
    for (const Call& call : calls())
      if (call.message == message) found.push_back(call);
    return found;
  }
  std::atomic<bool> answer{true};

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

struct Rig {
  TestWindow gui{L"VazizIvivize status icon test"};
  vz::platform::NativeForm* form = nullptr;
  vz::platform::FakeClock clock;  // manual: a worker sends once, then waits
  vz::platform::FakeInput input{&clock};
  vz::platform::FakeShellWindow window;
  vz::Clicker clicker{input, clock};
  vz::status::OutputStatus status{clicker, window, clock, "VazizIvivize"};
  Recorder recorder;
  std::unique_ptr<vz::platform::StatusIcon> icon;

  explicit Rig(bool taskbar_there = true) {
    recorder.answer = taskbar_there;
    clicker.set_events(&status);
    clicker.toggle_key.store("f6");
    clicker.output_action.store("left_click");
    gui.run([&] {
      form = &vz::platform::make_windows_form(
          reinterpret_cast<vz::platform::NativeHandle>(gui.hwnd()));
    });
    icon = vz::platform::win::make_notify_icon(
        status, [this](std::function<void()> work) { return form->dispatch(std::move(work)); },
        recorder);
    status.start(icon.get());
  }
  ~Rig() {
    gui.run([&] { status.window_closed(); });
    clicker.stop();
    clock.release_all();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
    clicker.set_events(nullptr);
  }
  // The icon's hidden window and its callback message, from its first add.
  Recorder::Call first_add() { return recorder.calls(NIM_ADD).at(0); }
  std::wstring last_tip() {
    const auto calls = recorder.calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->flags & NIF_TIP) return it->tip;
    return L"";
  }
};

TEST(NotifyIcon, AddedModifiedAndDeletedWithThePictureTooltipAndCallback) {
  Rig r;
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_SETVERSION).size() == 1; }));
  const Recorder::Call add = r.first_add();
  EXPECT_EQ(add.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP),
            static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
  EXPECT_NE(add.icon, nullptr);
  EXPECT_NE(add.callback, 0u);
  EXPECT_EQ(add.tip, L"VazizIvivize\nOutput off: F6 to start");
  EXPECT_EQ(r.recorder.calls(NIM_SETVERSION)[0].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
  // The icon's own window: top-level (the task bar's broadcast reaches
  // only those), never shown.
  wchar_t name[64] = {};
  GetClassNameW(add.window, name, 64);
  EXPECT_EQ(std::wstring(name), vz::platform::win::kNotifyIconWindowClass);
  EXPECT_EQ(GetAncestor(add.window, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(add.window));

  // On as by the hotkey: the picture and the tooltip change together.
  r.clicker.set_activation(true);
  ASSERT_TRUE(wait_until([&] { return !r.recorder.calls(NIM_MODIFY).empty(); }));
  const Recorder::Call on = r.recorder.calls(NIM_MODIFY).back();
  EXPECT_EQ(on.window, add.window);
  EXPECT_EQ(on.id, add.id);
  EXPECT_EQ(on.tip, L"VazizIvivize\nOutput on: left click every 100 ms, F6 to stop");
  EXPECT_NE(on.icon, nullptr);
  EXPECT_NE(on.icon, add.icon);
  r.clicker.set_activation(false);
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_MODIFY).size() == 2; }));
  EXPECT_EQ(r.recorder.calls(NIM_MODIFY).back().icon, add.icon);

  // Explorer restarted: the icon is added again, as it is now.
  PostMessageW(add.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_ADD).size() == 2; }));
  EXPECT_EQ(r.recorder.calls(NIM_ADD)[1].tip, L"VazizIvivize\nOutput off: F6 to start");

  // A click on the icon brings the window forward.
  PostMessageW(add.window, add.callback, 0, MAKELPARAM(NIN_SELECT, add.id));
  EXPECT_TRUE(wait_until([&] { return r.window.calls() == std::vector<std::string>{"present"}; }));

  // The window's close deletes the icon and its window.
  r.gui.run([&] { r.status.window_closed(); });
  const auto deleted = r.recorder.calls(NIM_DELETE);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].window, add.window);
  EXPECT_EQ(deleted[0].id, add.id);
  EXPECT_FALSE(IsWindow(add.window));
}

TEST(NotifyIcon, WithoutATaskBarAtFirstTheIconComesWithIt) {
  vz::log::reset_for_test();
  Rig r(false);
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_ADD).size() == 1; }));
  EXPECT_TRUE(wait_until([&] {
    return vz::log::last_line_for_test().find("running without a status icon") != std::string::npos;
  }));
  r.clicker.set_activation(true);  // nothing to modify yet
  r.recorder.answer = true;
  PostMessageW(r.first_add().window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_ADD).size() == 2; }));
  EXPECT_EQ(r.recorder.calls(NIM_ADD)[1].tip,
            L"VazizIvivize\nOutput on: left click every 100 ms, F6 to stop");
  EXPECT_TRUE(r.recorder.calls(NIM_MODIFY).empty());
  EXPECT_TRUE(wait_until([&] {
    return vz::log::last_line_for_test().find("the status icon is on the desktop") !=
           std::string::npos;
  }));
}

// The popup menu that the context click opens, once it is on screen.
HMENU open_menu() {
  HMENU menu = nullptr;
  wait_until(
      [&] {
        HWND popup = FindWindowW(L"#32768", nullptr);
        if (popup == nullptr || !IsWindowVisible(popup)) return false;
        menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
        return menu != nullptr;
      },
      10000);
  return menu;
}

std::vector<std::wstring> labels(HMENU menu) {
  std::vector<std::wstring> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    const bool grey = (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0;
    out.push_back(std::wstring(text) + (grey ? L" (off)" : L""));
  }
  return out;
}

TEST(NotifyIcon, ItsMenuStopsOutput) {
  Rig r;
  ASSERT_TRUE(wait_until([&] { return r.recorder.calls(NIM_SETVERSION).size() == 1; }));
  const Recorder::Call add = r.first_add();
  r.clicker.set_activation(true);
  ASSERT_TRUE(r.input.wait_for_outputs(1));
  ASSERT_TRUE(wait_until([&] { return r.last_tip().find(L"Output on") != std::wstring::npos; }));

  // The context click opens the menu on the icon's thread; the user goes
  // down to the second item and takes it.
  PostMessageW(add.window, add.callback, MAKEWPARAM(200, 200), MAKELPARAM(WM_CONTEXTMENU, add.id));
  HMENU menu = open_menu();
  ASSERT_NE(menu, nullptr) << "no menu came";
  EXPECT_EQ(labels(menu), (std::vector<std::wstring>{L"Show window", L"Stop output", L"Quit"}));
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(add.window, WM_KEYDOWN, key, 0);

  EXPECT_TRUE(wait_until([&] { return !r.clicker.activated.load(); }, 10000))
      << "Stop output did not stop";
  EXPECT_TRUE(wait_until([&] { return r.last_tip() == L"VazizIvivize\nOutput off: F6 to start"; }));
  EXPECT_TRUE(wait_until([&] {
    return FindWindowW(L"#32768", nullptr) == nullptr ||
           !IsWindowVisible(FindWindowW(L"#32768", nullptr));
  }));
}

}  // namespace
