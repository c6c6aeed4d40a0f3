// The hotkeys as shortcuts of the desktop (on Wayland, through the
// GlobalShortcuts portal): the input combination is bound as the shortcut
// "start" and a separate turn-off combination as "stop", each with the
// chosen keys as the preferred trigger; the desktop may bind others, and
// the trigger in force is kept for the page.
//
// What a shortcut does follows the hotkeys' rules: in toggle mode "start"
// switches the output on, and off again when no separate turn-off
// combination is set, and "stop" switches it off; in hold mode the output
// runs while "start" is held down.
//
// A key field changed while the program runs binds the shortcuts again at
// once (on the thread that stored it), when what is asked for changed.
// Where the desktop bound no trigger for "start", or its shortcuts failed,
// the keyboard's hotkeys are started instead, so that the user is never left
// without one; once the desktop binds a trigger after all (the user set one
// in its settings) they are stopped again, so that one press switches once.
//
// Thread safety: the desktop's reports come on the backend's thread;
// triggers() may be read from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "platform/global_shortcuts.h"

namespace vz {

inline constexpr const char* kStartShortcut = "start";
inline constexpr const char* kStopShortcut = "stop";

// The shortcuts to bind for the clicker's key fields as they are now.
std::vector<platform::ShortcutRequest> shortcut_requests(const Clicker& clicker);

class DesktopShortcuts final : private ChangeSignal {
 public:
  // Both must outlive this object; `shortcuts` gets its handlers here.
  // `without_trigger` (may be empty) starts the keyboard's hotkeys and
  // `with_trigger` (may be empty) stops them; each is called on the
  // backend's thread, in turn: the first is called first, and each again
  // only after the other.
  DesktopShortcuts(platform::GlobalShortcuts& shortcuts, Clicker& clicker,
                   std::function<void()> without_trigger = {},
                   std::function<void()> with_trigger = {});
  ~DesktopShortcuts();
  DesktopShortcuts(const DesktopShortcuts&) = delete;
  DesktopShortcuts& operator=(const DesktopShortcuts&) = delete;
  // Asks the desktop to bind the shortcuts of the key fields as they are now.
  void bind();

  struct Triggers {
    std::string start, stop;        // as the desktop describes them; empty while unknown
    bool bound = false;             // the desktop has answered a bind
    std::string failure;            // why the shortcuts do not work, when they do not
    bool keyboard_instead = false;  // no trigger: the keyboard's hotkeys run
  };
  Triggers triggers() const;

  // A shortcut went down or up (the handler given to the backend).
  void pressed(const std::string& id, bool down);

 private:
  // A key field was stored: bound again when the shortcuts asked for change.
  void changed() override;
  void bind_if_changed(bool always);
  // No trigger works: the keyboard's hotkeys stand in.
  void use_keyboard_instead();
  // A trigger works (again): the keyboard's hotkeys that stood in stop.
  void stop_keyboard_instead();

  platform::GlobalShortcuts& shortcuts_;
  Clicker& clicker_;
  std::function<void()> without_trigger_;
  std::function<void()> with_trigger_;
  mutable std::mutex mutex_;
  Triggers triggers_;
  std::mutex bind_mutex_;  // one bind at a time, each with the fields as they are then
  std::optional<std::vector<platform::ShortcutRequest>> asked_;
};

}  // namespace vz
