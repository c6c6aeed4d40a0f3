// Process-wide state of the native window: the shell's window once made, its
// handle once the start-up task has found it, whether the browser control drags the title bar
// natively, the accent border's fade state and the last maximized state sent to the page.
//
// One instance lives for the whole run (created by main, shared by the start-up
// task, the bridge and the window-state watcher). Every member may be used
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/native_window.h"
#include "platform/page.h"
#include "platform/shell.h"

namespace vz {

inline constexpr int kMinWindowWidth = 760;
inline constexpr int kMinWindowHeight = 640;
inline constexpr const char* kWindowTitle = "VazizIvivize";

struct WindowContext {
  WindowContext(platform::NativeWindowSystem& native_system,
                platform::Clock& clock_ = platform::system_clock())
      : native(native_system), clock(clock_) {}

  platform::NativeWindowSystem& native;
  platform::Clock& clock;

  // The shell's window; nullptr until made, then never changed.
  std::atomic<platform::ShellWindow*> shell_window{nullptr};
  // The native handle; 0 until the start-up task finds it, then never changed.
  std::atomic<platform::NativeHandle> window_handle{0};
  // True once the browser control confirmed native title-bar dragging.
  std::atomic<bool> native_chrome_ok{false};

  // Accent border: colour reached by the last completed fade or direct set,
  // colour last asked for, and the fade counter.
  std::mutex border_mutex;
  std::string current_border_hex = "#3a86c8";
  std::string target_border_hex = "#3a86c8";
  std::atomic<std::uint64_t> border_generation{0};

  // Whether the page has changes the user has not saved (the page says so
  // through set_unsaved_changes); a close the user asks of the window system
  // then goes through the page's question first.
  std::atomic<bool> unsaved_changes{false};

  // Last maximized state sent to the page (none at first).
  std::mutex window_state_mutex;
  std::optional<bool> last_window_state;

  // Starts background work (a border fade, a window-state event) and does not
  // wait for it. Empty: a fresh detached thread. Tests may set it to run the
  // work in an order of their choosing; set it before the context is shared.
  std::function<void(std::function<void()>)> start_background;

  // Runs `work` through start_background, or on a fresh detached thread.
  void run_in_background(std::function<void()> work);
};

}  // namespace vz
