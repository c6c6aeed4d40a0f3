/*
 * Stores each bind request and the latest handlers under a mutex, and lets the test play the
 * desktop by calling those handlers directly.
 */
#include "platform/fake/fake_shortcuts.h"

namespace vz::platform {

void FakeShortcuts::set_handlers(ShortcutHandlers handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

void FakeShortcuts::bind(const std::vector<ShortcutRequest>& shortcuts) {
  std::lock_guard lock(mutex_);
  binds_.push_back(shortcuts);
}

std::vector<std::vector<ShortcutRequest>> FakeShortcuts::binds() const {
  std::lock_guard lock(mutex_);
  return binds_;
}

ShortcutHandlers FakeShortcuts::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void FakeShortcuts::answer(const std::vector<BoundShortcut>& bound) {
  // handlers() returns a copy and frees the mutex before the call, so a handler may itself call
  // bind() or set_handlers() without deadlock.
  if (auto handler = handlers().bound) handler(bound);
}

void FakeShortcuts::fail(const std::string& what) {
  if (auto handler = handlers().failed) handler(what);
}

void FakeShortcuts::press(const std::string& id, bool down) {
  if (auto handler = handlers().pressed) handler(id, down);
}

}  // namespace vz::platform
