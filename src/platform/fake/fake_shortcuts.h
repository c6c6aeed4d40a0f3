// FakeShortcuts: the desktop's global shortcuts for tests. Every bind is
// recorded; the test answers it (bound with the triggers it chooses, or
// failed) and presses shortcuts, calling the handlers on its own thread.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/global_shortcuts.h"

namespace vz::platform {

class FakeShortcuts : public GlobalShortcuts {
 public:
  void set_handlers(ShortcutHandlers handlers) override;
  void bind(const std::vector<ShortcutRequest>& shortcuts) override;

  std::vector<std::vector<ShortcutRequest>> binds() const;
  // The desktop's side.
  void answer(const std::vector<BoundShortcut>& bound);
  void fail(const std::string& what);
  void press(const std::string& id, bool down);

 private:
  ShortcutHandlers handlers() const;
  mutable std::mutex mutex_;
  ShortcutHandlers handlers_;
  std::vector<std::vector<ShortcutRequest>> binds_;
};

}  // namespace vz::platform
