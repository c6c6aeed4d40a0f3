#include "engine/desktop_shortcuts.h"

#include "log/log.h"

namespace vz {
namespace {

std::vector<std::string> keys_of(const KeyField& first, const KeyField& second, bool both) {
  std::vector<std::string> keys;
  if (!names_key(first)) return keys;
  if (both && names_key(second)) keys.push_back(*second);
  keys.push_back(*first);
  return keys;
}

}  // namespace

std::vector<platform::ShortcutRequest> shortcut_requests(const Clicker& clicker) {
  const bool both = clicker.double_mode.load();
  const KeyField toggle = clicker.toggle_key.load();
  const KeyField second = clicker.second_key.load();
  std::vector<platform::ShortcutRequest> requests;
  requests.push_back({kStartShortcut,
                      "Switch VazizIvivize's output on or off (in hold mode: run while held)",
                      keys_of(toggle, second, both)});
  if (clicker.different_turn_off.load()) {
    // Each key falls back on the input's own, as for the hotkeys.
    const KeyField off = clicker.turn_off_key.load();
    const KeyField off_second = clicker.turn_off_second_key.load();
    if (names_key(off) || names_key(off_second)) {
      requests.push_back({kStopShortcut, "Switch VazizIvivize's output off",
                          keys_of(names_key(off) ? off : toggle,
                                  names_key(off_second) ? off_second : second, both)});
    }
  }
  return requests;
}

DesktopShortcuts::DesktopShortcuts(platform::GlobalShortcuts& shortcuts, Clicker& clicker)
    : shortcuts_(shortcuts), clicker_(clicker) {
  platform::ShortcutHandlers handlers;
  handlers.pressed = [this](const std::string& id, bool down) { pressed(id, down); };
  handlers.bound = [this](const std::vector<platform::BoundShortcut>& bound) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      triggers_.bound = true;
      triggers_.failure.clear();
      for (const platform::BoundShortcut& shortcut : bound) {
        if (shortcut.id == kStartShortcut) triggers_.start = shortcut.trigger;
        if (shortcut.id == kStopShortcut) triggers_.stop = shortcut.trigger;
        text += (text.empty() ? "" : ", ") + shortcut.id + " = " +
                (shortcut.trigger.empty() ? std::string("(none)") : shortcut.trigger);
      }
    }
    log::info("shortcuts", "the desktop's shortcuts: " + text);
  };
  handlers.failed = [this](const std::string& what) {
    std::lock_guard lock(mutex_);
    triggers_.failure = what;
  };
  shortcuts_.set_handlers(std::move(handlers));
}

void DesktopShortcuts::bind() { shortcuts_.bind(shortcut_requests(clicker_)); }

DesktopShortcuts::Triggers DesktopShortcuts::triggers() const {
  std::lock_guard lock(mutex_);
  return triggers_;
}

void DesktopShortcuts::pressed(const std::string& id, bool down) {
  const bool hold = clicker_.hold_mode.load();
  const bool separate_stop = !triggers().stop.empty() || shortcut_requests(clicker_).size() > 1;
  if (id == kStartShortcut) {
    if (hold) {
      clicker_.switch_output(down ? OutputSwitch::On : OutputSwitch::Off);
    } else if (down) {
      clicker_.switch_output(separate_stop ? OutputSwitch::On : OutputSwitch::Toggle);
    }
  } else if (id == kStopShortcut) {
    if (!hold && down) clicker_.switch_output(OutputSwitch::Off);
  } else {
    log::warn("shortcuts", "the desktop reported an unknown shortcut: " + id);
  }
}

}  // namespace vz
