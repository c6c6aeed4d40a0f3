// The low-level keyboard hook on a thread of its own.
#include "platform/windows/keyboard_hook.h"

#include "platform/input.h"
#include "platform/windows/virtual_keys.h"

namespace vz::platform::win {

// Waits until run() has reported through the promise, so the hook is either in place or refused
// when this returns. On refusal the thread is joined before the throw, since destroying a joinable
// std::thread ends the process.
KeyboardHook::KeyboardHook() {
  std::promise<bool> started;
  auto set = started.get_future();
  thread_ = std::thread([this, &started] { run(started); });
  if (!set.get()) {
    thread_.join();
    throw InputError("cannot watch the keyboard: " + win::error_text(error_));
  }
}

// WM_QUIT makes GetMessageW in run() return 0, so the loop ends and the hook is removed on the
// thread that set it.
KeyboardHook::~KeyboardHook() {
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

void KeyboardHook::set_keys(std::vector<HookedKey> keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

bool KeyboardHook::took(WORD vk) {
  std::lock_guard lock(mutex_);
  // Erased on every look, so a key pressed and released between two calls still answers true once,
  // then false.
  const bool tapped = tapped_.erase(vk) > 0;
  return tapped || held_.count(vk) > 0;
}

LRESULT CALLBACK KeyboardHook::procedure(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    KeyboardHook* self = current_.load();
    if (self != nullptr && key->dwExtraInfo != kOwnInput) {
      const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      // A nonzero result swallows the event; other programs never see it.
      if (self->takes(static_cast<WORD>(key->vkCode), press)) return 1;
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

bool KeyboardHook::takes(WORD vk, bool press) {
  std::lock_guard lock(mutex_);
  // Decided by held_ rather than keys_, so a release is still taken if the modifier went up or
  // set_keys() changed the list meanwhile.
  if (!press) return held_.erase(vk) > 0;  // the release of a press taken
  if (held_.count(vk) > 0) return true;    // its repeats
  for (const HookedKey& key : keys_) {
    if (vk != key.vk && vk != key.alternate) continue;
    if (key.modifier != 0 && !down(key.modifier) &&
        (key.modifier_alternate == 0 || !down(key.modifier_alternate))) {
      continue;
    }
    held_.insert(vk);
    tapped_.insert(vk);
    return true;
  }
  return false;
}

void KeyboardHook::run(std::promise<bool>& started) {
  thread_id_ = GetCurrentThreadId();
  MSG msg;
  // Peeking creates the message queue before the constructor returns; without one, the
  // destructor's PostThreadMessageW would fail.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue
  // Stored before the hook is set, so procedure() finds its object from the first event on.
  current_.store(this);
  HHOOK hook =
      SetWindowsHookExW(WH_KEYBOARD_LL, &KeyboardHook::procedure, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) {
    error_ = GetLastError();
    current_.store(nullptr);
    started.set_value(false);
    return;
  }
  started.set_value(true);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(hook);
  current_.store(nullptr);
}

}  // namespace vz::platform::win
