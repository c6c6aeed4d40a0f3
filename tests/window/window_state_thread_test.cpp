// Window-state events across threads: the first emit on the start-up task's
// thread can overlap one on the GUI thread, and the page must still hear each
// state once; events reach the page from threads of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page/page_scripts.h"
#include "platform/fake/fake_native.h"
#include "platform/fake/fake_window.h"
#include "window/window_state.h"

namespace vz {
namespace {

using platform::FakeForm;
using platform::FakeNativeWindowSystem;
using platform::FakeShellWindow;
using platform::WindowState;

TEST(WindowStateThreads, TwoThreadsEmittingAtOnceSendOneEvent) {
  for (int round = 0; round < 100; ++round) {
    FakeNativeWindowSystem native;
    WindowContext ctx{native};
    std::mutex sent_mutex;
    std::vector<std::string> sent;
    FakeShellWindow window;
    ctx.start_background = [&](std::function<void()> work) {
      // Counted as it is handed over, so nothing can arrive after the check.
      std::lock_guard lock(sent_mutex);
      sent.push_back("event");
      work();
    };
    FakeForm form;
    form.set_state(round % 2 == 0 ? WindowState::Normal : WindowState::Maximized);

    std::atomic<int> ready{0};
    auto emit = [&] {
      ++ready;
      while (ready.load() < 2) {
      }
      emit_window_state(ctx, form, window);
    };
    std::thread gui(emit);
    std::thread task(emit);
    gui.join();
    task.join();
    ASSERT_EQ(sent.size(), 1u) << "round " << round;
    ASSERT_EQ(window.scripts(), std::vector<std::string>{window_state_script(round % 2 != 0)});
  }
}

TEST(WindowStateThreads, EventsAreSentFromABackgroundThread) {
  // Like the program's own window, these outlive the detached event threads.
  auto& native = *new FakeNativeWindowSystem;
  auto& ctx = *new WindowContext{native};
  auto& window = *new FakeShellWindow;
  auto& form = *new FakeForm;
  watch_window_state(ctx, &form, window);
  ASSERT_TRUE(window.wait_for_scripts(1));
  form.resize_to(WindowState::Maximized);
  form.resize_to(WindowState::Maximized);
  form.resize_to(WindowState::Normal);
  ASSERT_TRUE(window.wait_for_scripts(3));
  // Each event runs on its own thread, so their order is not fixed.
  auto scripts = window.scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], window_state_script(false));
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), window_state_script(true)), 1);
}

}  // namespace
}  // namespace vz
