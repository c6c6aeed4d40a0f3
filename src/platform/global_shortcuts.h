// A desktop's global shortcuts: on Wayland the program's own window sees
// only the keys pressed while it has the focus, so the hotkeys are bound as
// shortcuts of the desktop instead, through the GlobalShortcuts portal (KDE
// Plasma 5.27+, GNOME 48+, Hyprland). The desktop may show the user a dialog
// and bind another trigger than the one preferred; what it bound is reported.
// What to bind and what a press means is decided by portable code
// (engine/desktop_shortcuts.h).
//
// Thread safety: bind may be called from any thread; the handlers run on a
// thread of the backend's, one call at a time.
// Failures: bind reports them through its handler; a lost connection calls
// the loss handler once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vz::platform {

struct ShortcutRequest {
  std::string id;                      // "start", "stop"
  std::string description;             // shown by the desktop
  std::vector<std::string> preferred;  // key names of the preferred trigger (may be empty)
  bool operator==(const ShortcutRequest&) const = default;
};

// A shortcut as the desktop bound it.
struct BoundShortcut {
  std::string id;
  std::string trigger;  // the desktop's description of its trigger ("Ctrl+F6"); may be empty
};

struct ShortcutHandlers {
  // The shortcut `id` went down (true) or up (false).
  std::function<void(const std::string& id, bool down)> pressed;
  // What is bound now (after a bind, or after the user changed a trigger).
  std::function<void(const std::vector<BoundShortcut>&)> bound;
  // Binding failed, or the session ended: `what` in the user's words.
  std::function<void(const std::string& what)> failed;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Set once, before bind.
  virtual void set_handlers(ShortcutHandlers handlers) = 0;
  // Asks the desktop to bind `shortcuts`, also again with changed ones; the
  // answer comes through `bound` (a shortcut the desktop gave no trigger
  // has an empty one) or `failed`.
  virtual void bind(const std::vector<ShortcutRequest>& shortcuts) = 0;
};

struct ShortcutsAttempt {
  std::unique_ptr<GlobalShortcuts> shortcuts;  // nullptr: not available here
  std::string why_not;
};

// The GlobalShortcuts portal on the session bus (a session is created here).
ShortcutsAttempt open_global_shortcuts();

}  // namespace vz::platform
