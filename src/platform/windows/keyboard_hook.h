// Private to the Windows backend: the low-level keyboard hook that keeps
// hotkeys from other programs. Such a hook runs on the thread that set it,
// which must pump messages, so it has a thread of its own: it takes the press
// of a kept key while its modifier is down, and that key's repeats and
// release. A key the hook takes never reaches GetAsyncKeyState, so the hook
// keeps its state. What the input facility sends itself is marked
// (kOwnInput) and passes the hook untouched.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/windows/win_util.h"

namespace vz::platform::win {

// Marks what the input facility sends, so that its own hook lets it pass.
constexpr ULONG_PTR kOwnInput = 0x565A4F55;

// A key the hook takes: either of its codes, while either code of its
// modifier is down (no modifier: always).
struct HookedKey {
  WORD vk = 0, alternate = 0;
  WORD modifier = 0, modifier_alternate = 0;
};

// The low-level keyboard hook and the state of the keys it took.
class KeyboardHook {
 public:
  // Sets the hook on a thread of its own; throws InputError when it cannot.
  KeyboardHook();
  ~KeyboardHook();
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;

  void set_keys(std::vector<HookedKey> keys);
  // Whether the hook took a press of `vk` that is still down, or has taken
  // one since the last look (then forgotten, like the transition bit).
  bool took(WORD vk);

 private:
  static LRESULT CALLBACK procedure(int code, WPARAM message, LPARAM data);
  bool takes(WORD vk, bool press);
  void run(std::promise<bool>& started);

  // The one hook of the process (a hook procedure carries no pointer).
  static inline std::atomic<KeyboardHook*> current_{nullptr};

  std::thread thread_;
  DWORD thread_id_ = 0;
  DWORD error_ = 0;
  std::mutex mutex_;
  std::vector<HookedKey> keys_;
  std::set<WORD> held_;
  std::set<WORD> tapped_;
};

}  // namespace vz::platform::win
