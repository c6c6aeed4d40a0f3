// A real top-level window on a GUI thread of its own, for the backend tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace vz::testing {

// Creates a window on a new thread that also pumps its messages, so a test can keep its own thread
// free to wait and check. The constructor returns only once window creation has been attempted,
// and the destructor posts WM_QUIT and joins. In between, `run` hands closures to that thread
// through a posted message. A separate polling helper waits for effects that arrive later.
class TestWindow {
 public:
  explicit TestWindow(const std::wstring& title, DWORD style = WS_OVERLAPPEDWINDOW, int width = 640,
                      int height = 480) {
    std::promise<HWND> created;
    auto future = created.get_future();
    thread_ = std::thread([this, title, style, width, height, &created] {
      thread_id_ = GetCurrentThreadId();
      static const wchar_t* kClass = L"VzBackendTestWindow";
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClass;
      RegisterClassW(&wc);
      HWND hwnd = CreateWindowExW(0, kClass, title.c_str(), style, 100, 100, width, height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
      // Releases the constructor, whose local `created` must not be touched afterwards;
      // `thread_id_` is already written and the thread has its message queue.
      created.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A thread message has no window, so DispatchMessageW would drop it.
        if (msg.message == kRunMessage) {
          auto* work = reinterpret_cast<std::function<void()>*>(msg.lParam);
          (*work)();
          delete work;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // DefWindowProcW may already have destroyed it on WM_CLOSE; only the creating thread may
      // destroy a window.
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    });
    hwnd_ = future.get();
  }
  ~TestWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  DWORD thread_id() const { return thread_id_; }

  // Runs `work` on the window's thread and waits for it.
  void run(std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing locals by reference works because `run` blocks until `done` is set. Calling it
    // from the window's own thread would deadlock.
    auto* carried = new std::function<void()>([&] {
      work();
      done.set_value();
    });
    PostThreadMessageW(thread_id_, kRunMessage, 0, reinterpret_cast<LPARAM>(carried));
    future.get();
  }

 private:
  static constexpr UINT kRunMessage = WM_APP + 77;
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
};

// Polls `condition` every 10 ms for up to `ms` milliseconds.
inline bool wait_until(const std::function<bool()>& condition, int ms = 3000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (condition()) return true;
    Sleep(10);
  }
  // Checks once more after the last sleep: with `ms` 25, polls come at about 0, 10, 20 and 30.
  return condition();
}

}  // namespace vz::testing
