/*
 * Turns the clicker's key fields into shortcut requests, passes them to the desktop and turns its
 * reports into output switches. The constructor installs the handlers and follows six fields, but
 * nothing is bound until bind() is called; from then on a stored field leads to a new bind if the
 * requests differ. The desktop's answer fills the triggers and decides whether the keyboard's
 * hotkeys stand in. Two locks are used: one guards the triggers, the other keeps binds in
 * sequence.
 */
#include "engine/desktop_shortcuts.h"

#include "log/log.h"

namespace vz {
namespace {

// Lists the second key before the first: "a" with second key "shift" gives {"shift", "a"} when
// `both` is set and {"a"} when it is not. Without a first key the list is empty, even if a second
// one is named.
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
      // With both keys in use, toggle "f6", second "ctrl" and only a turn-off second key "shift",
      // the stop request becomes {"shift", "f6"}: the missing half comes from the toggle
      // combination.
      requests.push_back({kStopShortcut, "Switch VazizIvivize's output off",
                          keys_of(names_key(off) ? off : toggle,
                                  names_key(off_second) ? off_second : second, both)});
    }
  }
  return requests;
}

DesktopShortcuts::DesktopShortcuts(platform::GlobalShortcuts& shortcuts, Clicker& clicker,
                                   std::function<void()> without_trigger,
                                   std::function<void()> with_trigger)
    : shortcuts_(shortcuts),
      clicker_(clicker),
      without_trigger_(std::move(without_trigger)),
      with_trigger_(std::move(with_trigger)) {
  platform::ShortcutHandlers handlers;
  handlers.pressed = [this](const std::string& id, bool down) { pressed(id, down); };
  handlers.bound = [this](const std::vector<platform::BoundShortcut>& bound) {
    std::string text;
    bool start_bound = false;
    {
      std::lock_guard lock(mutex_);
      triggers_.bound = true;
      // Each answer replaces the former one whole, so a shortcut missing from it ends up with an
      // empty trigger and an earlier failure is forgotten.
      triggers_.failure.clear();
      triggers_.start.clear();
      triggers_.stop.clear();
      for (const platform::BoundShortcut& shortcut : bound) {
        if (shortcut.id == kStartShortcut) triggers_.start = shortcut.trigger;
        if (shortcut.id == kStopShortcut) triggers_.stop = shortcut.trigger;
        text += (text.empty() ? "" : ", ") + shortcut.id + " = " +
                (shortcut.trigger.empty() ? std::string("(none)") : shortcut.trigger);
      }
      start_bound = !triggers_.start.empty();
    }
    log::info("shortcuts", "the desktop's shortcuts: " + (text.empty() ? "none" : text));
    // Decided from a copy once the lock is released: both calls below take mutex_ themselves, and
    // it is not recursive.
    if (start_bound) {
      stop_keyboard_instead();
    } else {
      use_keyboard_instead();
    }
  };
  handlers.failed = [this](const std::string& what) {
    {
      std::lock_guard lock(mutex_);
      triggers_.failure = what;
    }
    use_keyboard_instead();
  };
  shortcuts_.set_handlers(std::move(handlers));
  // The fields the shortcuts are made of.
  clicker_.toggle_key.follow(this);
  clicker_.second_key.follow(this);
  clicker_.turn_off_key.follow(this);
  clicker_.turn_off_second_key.follow(this);
  clicker_.double_mode.follow(this);
  clicker_.different_turn_off.follow(this);
}

DesktopShortcuts::~DesktopShortcuts() {
  // The clicker outlives this object, so its fields must stop following before the object is gone;
  // a later store would otherwise call into a destroyed one.
  clicker_.toggle_key.follow(nullptr);
  clicker_.second_key.follow(nullptr);
  clicker_.turn_off_key.follow(nullptr);
  clicker_.turn_off_second_key.follow(nullptr);
  clicker_.double_mode.follow(nullptr);
  clicker_.different_turn_off.follow(nullptr);
}

void DesktopShortcuts::bind() { bind_if_changed(true); }

void DesktopShortcuts::changed() {
  // This runs inside the store of a field, on the storing thread, so a failed bind is logged here
  // and does not reach whoever changed the setting.
  try {
    bind_if_changed(false);
  } catch (...) {
    log::swallowed("shortcuts", "binding the desktop's shortcuts again after a key changed");
  }
}

void DesktopShortcuts::bind_if_changed(bool always) {
  std::lock_guard lock(bind_mutex_);
  // The fields are read under the bind lock. Of two changes arriving together, the later bind
  // therefore sees both and the desktop is not left with the older request.
  std::vector<platform::ShortcutRequest> requests = shortcut_requests(clicker_);
  // Before the first bind a change waits for it; afterwards only a change
  // of what is asked for goes to the desktop.
  if (!always && (!asked_ || *asked_ == requests)) return;
  if (asked_) log::info("shortcuts", "a hotkey changed: binding the desktop's shortcuts again");
  asked_ = requests;
  shortcuts_.bind(requests);
}

void DesktopShortcuts::use_keyboard_instead() {
  {
    std::lock_guard lock(mutex_);
    if (triggers_.keyboard_instead || !without_trigger_) return;
    triggers_.keyboard_instead = true;
  }
  log::warn("shortcuts",
            "the desktop bound no working shortcut for the hotkeys: the keyboard's hotkeys "
            "(XWayland, X11 windows only) stand in");
  without_trigger_();
}

void DesktopShortcuts::stop_keyboard_instead() {
  {
    std::lock_guard lock(mutex_);
    if (!triggers_.keyboard_instead || !with_trigger_) return;
    triggers_.keyboard_instead = false;
  }
  log::info("shortcuts",
            "the desktop bound a shortcut after all: the keyboard's hotkeys stop, so that one "
            "press switches once");
  with_trigger_();
}

DesktopShortcuts::Triggers DesktopShortcuts::triggers() const {
  std::lock_guard lock(mutex_);
  return triggers_;
}

void DesktopShortcuts::pressed(const std::string& id, bool down) {
  const bool hold = clicker_.hold_mode.load();
  // A stop trigger the desktop has bound counts as well as one the fields ask for. In either case
  // "start" only switches on, so pressing it twice leaves the output running; without one, the
  // second press switches it off.
  const bool separate_stop = !triggers().stop.empty() || shortcut_requests(clicker_).size() > 1;
  if (id == kStartShortcut) {
    if (hold) {
      // In hold mode both edges matter: down starts the output and up ends it. "stop" has no
      // effect in this mode.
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
