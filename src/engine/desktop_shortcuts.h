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
// Thread safety: the desktop's reports come on the backend's thread;
// triggers() may be read from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "platform/global_shortcuts.h"

namespace vz {

inline constexpr const char* kStartShortcut = "start";
inline constexpr const char* kStopShortcut = "stop";

// The shortcuts to bind for the clicker's key fields as they are now.
std::vector<platform::ShortcutRequest> shortcut_requests(const Clicker& clicker);

class DesktopShortcuts {
 public:
  // Both must outlive this object; `shortcuts` gets its handlers here.
  DesktopShortcuts(platform::GlobalShortcuts& shortcuts, Clicker& clicker);
  // Asks the desktop to bind the shortcuts of the key fields as they are now.
  void bind();

  struct Triggers {
    std::string start, stop;  // as the desktop describes them; empty while unknown
    bool bound = false;       // the desktop has answered a bind
    std::string failure;      // why the shortcuts do not work, when they do not
  };
  Triggers triggers() const;

  // A shortcut went down or up (the handler given to the backend).
  void pressed(const std::string& id, bool down);

 private:
  platform::GlobalShortcuts& shortcuts_;
  Clicker& clicker_;
  mutable std::mutex mutex_;
  Triggers triggers_;
};

}  // namespace vz
