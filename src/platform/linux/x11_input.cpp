// The input facility on X11: key state from the server's key events, output
// through the XTest extension.
//
// Key names map to key ids through the portable table (platform/key_table.h),
// ids to X keysyms (x11_keysyms.h), and keysyms to the keycodes of the keyboard: a
// modifier name covers both sides ("ctrl" is Control_L and Control_R), and a
// single character names the key that carries it ("!" is the "1" key on a US
// layout). A keysym that no key carries (F13 and up on most layouts, "é" on
// a US one) is bound, to send it, to a spare keycode: one that carries
// nothing. At most kMaxSpares spare keycodes are bound at a time, each reused
// for the keysym it carries; a new keysym takes the one used longest ago that
// is not held down. Clients look a key event's keysym up when they read it,
// so a binding is not undone right after the send: restore_keyboard (as the
// run ends, and when the facility goes) gives every spare keycode
// its empty mapping back, and the keyboard is left as it was found. While
// bound, such a keysym is down when its spare keycode is. A key's code is its
// keycode in decimal.
//
// Key state comes from the RECORD extension's stream of key events
// (x11_key_events.h), which also follows the mouse buttons that may be
// triggers (middle, back, forward: X buttons 2, 8 and 9). Without RECORD, or
// once its stream has failed, every question asks the server again, and a
// wait for a change is a 10 ms poll. The pointer's button mask knows buttons
// 1-5 only: it is the truth for the middle button at the start and once the
// stream has failed; back and forward are known from the stream alone
// (without it they are never down, and the log says so once).
//
// The pointer moves through XTest (a motion event of the server's own, as a
// hand's would be) and is read with XQueryPointer; monitors come from RandR
// (1.5 monitors, so a screen split into monitors counts as several). X's root
// window has its origin at the top-left of the whole screen; the desktop
// coordinates of the interface have it at the primary monitor's, so each
// call translates by that monitor's place (no primary: the first monitor; no
// RandR: the whole screen). X gives no double-click time of its own: the
// portable default (GTK's 400 ms) applies.
//
// One Display connection serves every thread, each call under one lock; the
// event stream has a connection and a thread of its own, and so have the
// grabs that keep hotkeys from other programs (x11_key_grab.h), made on the
// first request to keep any.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "platform/input.h"
#include "platform/key_keeping.h"
#include "platform/key_table.h"
#include "platform/linux/x11_key_events.h"
#include "platform/linux/x11_key_grab.h"
#include "platform/linux/x11_keysyms.h"
#include "platform/linux/x11_lost_display.h"

namespace vz::platform {

namespace {

using x11::button_bit;
using x11::buttons_of_mask;
using x11::InputState;
using x11::is_down;
using x11::KeyEventStream;
using x11::KeyMap;
using x11::keysym_of_char;
using x11::KeySymList;
using x11::keysyms_of;
using x11::kMaskedButtons;
using x11::x_button;
using x11::x_button_of;

class X11Input final : public InputFacility {
 public:
  explicit X11Input(Display* display) : display_(display), stream_(KeyEventStream::start(display)) {
    has_randr_monitors_ = query_randr_monitors();
  }
  ~X11Input() override {
    grab_.reset();
    {
      std::lock_guard lock(mutex_);
      restore_spares();
    }
    stream_.reset();
    XCloseDisplay(display_);
  }

  bool is_key_down(std::string_view key) override { return down(key, std::nullopt); }

  bool has_key_events() override { return stream_ != nullptr; }
  std::uint64_t last_key_event() override { return stream_ ? stream_->last_event() : 0; }
  std::uint64_t wait_for_key_event(std::uint64_t seen,
                                   std::chrono::duration<double> timeout) override {
    if (stream_ == nullptr) return 0;
    if (stream_->alive() && stream_->wait(seen, timeout)) return stream_->last_event();
    // The stream has failed: a poll, the state asked of the server.
    std::this_thread::sleep_for(std::min(timeout, std::chrono::duration<double>(kPollSeconds)));
    return stream_->last_event();
  }
  void wake_key_waiters() override {
    if (stream_) stream_->wake();
  }

  bool was_key_down(std::string_view key, std::uint64_t event) override { return down(key, event); }

  // The key's state after `event`, or now.
  bool down(std::string_view key, std::optional<std::uint64_t> event) {
    std::lock_guard lock(mutex_);
    const Resolved& resolved = resolve(key);
    if (resolved.button != 0) return button_down(resolved.button, event);
    std::vector<KeyCode> codes = resolved.down_codes;
    // A keysym no key carries is down while the spare keycode bound to it is.
    if (codes.empty() && !resolved.syms.empty()) {
      for (const Spare& spare : spares_) {
        if (spare.sym == resolved.syms.front()) codes.push_back(spare.code);
      }
    }
    if (codes.empty()) return false;
    KeyMap keys;
    if (stream_ != nullptr && stream_->alive()) {
      keys = (event ? stream_->state_at(*event) : stream_->state_now()).keys;
    } else {
      XQueryKeymap(display_, keys.data());
    }
    for (KeyCode code : codes) {
      if (is_down(keys, code)) return true;
    }
    return false;
  }

  // A followed button's state after `event`, or now (the lock is held).
  bool button_down(unsigned int button, std::optional<std::uint64_t> event) {
    if (stream_ != nullptr && stream_->alive()) {
      const InputState state = event ? stream_->state_at(*event) : stream_->state_now();
      return (state.buttons & button_bit(button)) != 0;
    }
    if ((kMaskedButtons & button_bit(button)) == 0) {
      if (!told_buttons_unseen_) {
        told_buttons_unseen_ = true;
        log::warn("x11.input",
                  "without the X server's event stream the mouse's back and forward buttons "
                  "cannot be seen: as triggers they do nothing");
      }
      return false;
    }
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    return (buttons_of_mask(mask) & button_bit(button)) != 0;
  }

  // A mouse button's name sends that button. Keys sent reach the focused
  // window, not a grab of the keyboard that the press of a kept hotkey has
  // just begun (let_keyboard_go).
  void press_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    send(output_of(key), true);
  }

  // A release is waited for until the server has it (XSync): the process may
  // end right after, and a key left down on the server stays down.
  void release_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    send(output_of(key), false);
  }

  void tap_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (const unsigned int button = resolve(key).button) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    } else {
      const KeyCode code = output_code(key);
      if (grab_) grab_->let_keyboard_go();
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    XFlush(display_);
  }

  std::string key_code(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const Output output = output_of(key);
    return output.button != 0 ? "b" + std::to_string(output.button) : std::to_string(output.key);
  }
  void press_code(std::string_view code) override {
    std::lock_guard lock(mutex_);
    send(parse_code(code), true);
  }
  void release_code(std::string_view code) override {
    std::lock_guard lock(mutex_);
    send(parse_code(code), false);
  }
  bool is_code_down(std::string_view code) override {
    std::lock_guard lock(mutex_);
    const Output output = parse_code(code);
    if (output.button != 0) return button_down(output.button, std::nullopt);
    return is_down(keys_now(), output.key);
  }

  void restore_keyboard() override {
    std::lock_guard lock(mutex_);
    restore_spares();
  }

  bool has_mouse() const override { return true; }

  void click(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, x_button(button), False, CurrentTime);
    XFlush(display_);
  }

  void press_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), True, CurrentTime);
    XFlush(display_);
  }

  void release_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), False, CurrentTime);
    XSync(display_, False);
  }

  bool can_place_pointer() const override { return true; }

  ScreenPoint pointer_position() override {
    std::lock_guard lock(mutex_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y,
                       &window_x, &window_y, &mask)) {
      throw InputError("the pointer is on another X screen");
    }
    const Layout layout = read_layout();
    return {root_x - layout.origin.x, root_y - layout.origin.y};
  }

  // Waited for until the server has it (XSync): a click sent next lands there.
  void move_pointer(ScreenPoint point) override {
    std::lock_guard lock(mutex_);
    const Layout layout = read_layout();
    XTestFakeMotionEvent(display_, DefaultScreen(display_), point.x + layout.origin.x,
                         point.y + layout.origin.y, CurrentTime);
    XSync(display_, False);
  }

  std::vector<ScreenRect> monitors() override {
    std::lock_guard lock(mutex_);
    Layout layout = read_layout();
    for (ScreenRect& monitor : layout.monitors) {
      monitor.x -= layout.origin.x;
      monitor.y -= layout.origin.y;
    }
    return layout.monitors;
  }

  // Each combination becomes grabs of its key's keycodes with its modifier's
  // mask, once with each combination of the lock modifiers (caps, num and
  // scroll lock), which would otherwise make a grab miss.
  KeepResult keep_keys(const std::vector<KeyCombination>& combinations) override {
    std::lock_guard lock(mutex_);
    // Every name is checked before anything changes.
    std::vector<std::optional<KeepPlan>> plans;
    for (const KeyCombination& combination : combinations) plans.push_back(keep_plan(combination));
    std::vector<KeepResult> results(combinations.size(), KeepResult::Kept);
    std::vector<x11::GrabbedKey> keys;
    std::vector<std::size_t> owners;
    const std::vector<std::uint16_t> masks = modifier_masks();
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (!plans[i]) {
        results[i] = KeepResult::Unsupported;
        continue;
      }
      const std::vector<KeyCode> codes = resolve(plans[i]->key).down_codes;
      std::uint16_t modifier = 0;
      if (!plans[i]->modifier.empty()) {
        for (KeyCode code : resolve(plans[i]->modifier).down_codes)
          modifier |= mask_of(masks, code);
      }
      if (codes.empty() || (!plans[i]->modifier.empty() && modifier == 0)) {
        // No key carries it, or the modifier key changes no modifier.
        results[i] = KeepResult::Unsupported;
        continue;
      }
      const std::vector<std::uint16_t> locks = lock_masks(masks, modifier);
      for (KeyCode code : codes) {
        for (std::size_t set = 0; set < (std::size_t{1} << locks.size()); ++set) {
          std::uint16_t with = modifier;
          for (std::size_t bit = 0; bit < locks.size(); ++bit) {
            if (set & (std::size_t{1} << bit)) with |= locks[bit];
          }
          keys.push_back({code, with});
          owners.push_back(i);
        }
      }
    }
    if (!grab_ && !keys.empty()) grab_ = x11::KeyGrab::start();
    if (grab_) {
      const std::vector<bool> held = grab_->grab(keys);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (!held[k]) results[owners[k]] = KeepResult::Taken;
      }
    } else if (!keys.empty()) {
      for (std::size_t owner : owners) results[owner] = KeepResult::Unsupported;
    }
    KeepResult worst = KeepResult::Kept;
    for (KeepResult result : results) {
      if (result == KeepResult::Taken) worst = KeepResult::Taken;
      if (result == KeepResult::Unsupported && worst == KeepResult::Kept) worst = result;
    }
    return worst;
  }

 private:
  // The keycodes of each of the eight modifiers, as masks: masks[code] is
  // the modifier bit the key with that code sets (0 for none). The lock is held.
  std::vector<std::uint16_t> modifier_masks() {
    std::vector<std::uint16_t> masks(256, 0);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return masks;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
        if (code != 0 && masks[code] == 0) masks[code] = static_cast<std::uint16_t>(1u << modifier);
      }
    }
    XFreeModifiermap(map);
    return masks;
  }
  static std::uint16_t mask_of(const std::vector<std::uint16_t>& masks, KeyCode code) {
    return masks[code];
  }
  // The lock modifiers' masks (caps lock, and the modifiers num lock and
  // scroll lock set), without `modifier`'s own.
  std::vector<std::uint16_t> lock_masks(const std::vector<std::uint16_t>& masks,
                                        std::uint16_t modifier) {
    std::vector<std::uint16_t> locks;
    auto add = [&](std::uint16_t mask) {
      if (mask != 0 && (mask & modifier) == 0 &&
          std::find(locks.begin(), locks.end(), mask) == locks.end()) {
        locks.push_back(mask);
      }
    };
    add(LockMask);
    for (KeySym sym : {static_cast<KeySym>(XK_Num_Lock), static_cast<KeySym>(XK_Scroll_Lock)}) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code != 0) add(masks[code]);
    }
    return locks;
  }

  // The monitors in root-window coordinates, and the primary's top-left.
  struct Layout {
    std::vector<ScreenRect> monitors;
    ScreenPoint origin;
  };

  // Asks the server (the lock is held).
  Layout read_layout() {
    Layout layout;
    if (has_randr_monitors_) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
      bool primary_found = false;
      for (int i = 0; i < count; ++i) {
        layout.monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
        if (info[i].primary && !primary_found) {
          layout.origin = {info[i].x, info[i].y};
          primary_found = true;
        }
      }
      if (info != nullptr) XRRFreeMonitors(info);
      if (!primary_found && !layout.monitors.empty()) {
        layout.origin = {layout.monitors.front().x, layout.monitors.front().y};
      }
    }
    if (layout.monitors.empty()) {
      const int screen = DefaultScreen(display_);
      layout.monitors.push_back(
          {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});
    }
    return layout;
  }

  bool has_randr_monitors_ = false;  // set once by the constructor
  bool query_randr_monitors() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display_, &event_base, &error_base) ||
        !XRRQueryVersion(display_, &major, &minor) || (major == 1 && minor < 5) || major < 1) {
      log::warn("x11.input", "the X server has no RandR 1.5 monitors: the screen is one monitor");
      return false;
    }
    return true;
  }

  struct Resolved {
    KeySymList syms;                  // the first is the one sent
    std::vector<KeyCode> down_codes;  // the keys that count as this name being down
    unsigned int button = 0;          // the X button of a mouse button's name, else 0
  };

  // Looks the name up (once per name; the lock is held).
  Resolved& resolve(std::string_view key) {
    if (auto it = cache_.find(std::string(key)); it != cache_.end()) return it->second;

    const std::optional<KeyTarget> target = find_key(key);
    if (!target) throw InputError("unknown key name: " + std::string(key));
    const KeySymList syms =
        target->id ? keysyms_of(*target->id) : KeySymList{keysym_of_char(target->character)};
    Resolved resolved{syms, {}, target->id ? x_button_of(*target->id) : 0};
    for (KeySym sym : syms) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code != 0) resolved.down_codes.push_back(code);
    }
    return cache_.emplace(std::string(key), std::move(resolved)).first->second;
  }

  // The keycode that sends the name (the lock is held): the first key that
  // carries one of its keysyms, else a spare keycode bound to the first.
  KeyCode output_code(std::string_view key) {
    Resolved& resolved = resolve(key);
    if (resolved.syms.empty())
      throw InputError("this key cannot be sent here: " + std::string(key));
    if (!resolved.down_codes.empty()) return resolved.down_codes.front();
    return spare_code_for(resolved.syms.front(), key);
  }

  // What a name sends: a key (its keycode) or, for a mouse button's name, that
  // button (the lock is held).
  struct Output {
    KeyCode key = 0;
    unsigned int button = 0;  // an X button number, or 0 for a key
  };
  Output output_of(std::string_view key) {
    if (const unsigned int button = resolve(key).button) return {0, button};
    return {output_code(key), 0};
  }

  // A press or release to the server; a release is waited for (the lock is
  // held).
  void send(const Output& output, bool down) {
    if (output.button != 0) {
      XTestFakeButtonEvent(display_, output.button, down ? True : False, CurrentTime);
    } else {
      if (grab_) grab_->let_keyboard_go();
      XTestFakeKeyEvent(display_, output.key, down ? True : False, CurrentTime);
      for (Spare& spare : spares_) {
        if (spare.code == output.key) spare.held = down;
      }
    }
    if (down) {
      XFlush(display_);
    } else {
      XSync(display_, False);
    }
  }

  // The keys down now (the lock is held).
  KeyMap keys_now() {
    KeyMap keys;
    if (stream_ != nullptr && stream_->alive()) {
      keys = stream_->state_now().keys;
    } else {
      XQueryKeymap(display_, keys.data());
    }
    return keys;
  }

  // A key code as key_code wrote it: a keycode of this keyboard in decimal,
  // or "b" and the number of a mouse button (the lock is held).
  Output parse_code(std::string_view code) {
    const bool button = code.starts_with("b");
    const std::string_view digits = button ? code.substr(1) : code;
    int value = 0;
    bool valid = !digits.empty() && digits.size() <= 3;
    for (char c : digits) {
      valid = valid && c >= '0' && c <= '9';
      value = value * 10 + (c - '0');
    }
    if (button && valid && value >= 1 && value <= 255) return {0, static_cast<unsigned int>(value)};
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    if (button || !valid || value < min_code || value > max_code) {
      throw InputError("not a key code of this keyboard: " + log::value(code));
    }
    return {static_cast<KeyCode>(value), 0};
  }

  // The spare keycode carrying `sym`, bound now if none does (the lock is held).
  KeyCode spare_code_for(KeySym sym, std::string_view key) {
    ++uses_;
    for (Spare& spare : spares_) {
      if (spare.sym == sym) {
        spare.last_use = uses_;
        return spare.code;
      }
    }
    Spare* target = nullptr;
    if (spares_.size() < kMaxSpares) {
      const KeyCode code = empty_keycode();
      if (code != 0) target = &spares_.emplace_back(Spare{code, NoSymbol, 0, false});
    }
    if (target == nullptr) {
      // Every spare is in use: the one used longest ago that is not held.
      for (Spare& spare : spares_) {
        if (!spare.held && (target == nullptr || spare.last_use < target->last_use))
          target = &spare;
      }
    }
    if (target == nullptr) throw InputError("no free keycode to send: " + std::string(key));
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_, target->code, 2, syms, 1);
    XSync(display_, False);
    target->sym = sym;
    target->last_use = uses_;
    return target->code;
  }

  // A keycode that carries no keysym and is none of ours; 0 when there is none.
  KeyCode empty_keycode() {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (map == nullptr) throw InputError("cannot read the keyboard mapping");
    KeyCode found = 0;
    for (int code = max_code; code >= min_code && found == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per_code && empty; ++i) {
        empty = map[(code - min_code) * per_code + i] == NoSymbol;
      }
      const bool ours = std::any_of(spares_.begin(), spares_.end(),
                                    [&](const Spare& spare) { return spare.code == code; });
      if (empty && !ours) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
  }

  // Every spare keycode not held down carries nothing again (the lock is held).
  void restore_spares() {
    bool changed = false;
    for (auto it = spares_.begin(); it != spares_.end();) {
      if (it->held) {
        ++it;
        continue;
      }
      KeySym nothing = NoSymbol;
      XChangeKeyboardMapping(display_, it->code, 1, &nothing, 1);
      it = spares_.erase(it);
      changed = true;
    }
    if (changed) XSync(display_, False);
  }

  // A spare keycode and the keysym bound to it.
  struct Spare {
    KeyCode code;
    KeySym sym;
    std::uint64_t last_use;  // uses_ when last asked for
    bool held;               // pressed and not released
  };
  static constexpr std::size_t kMaxSpares = 4;

  // The wait for a change once the event stream has failed.
  static constexpr double kPollSeconds = 0.01;

  Display* display_;
  std::unique_ptr<KeyEventStream> stream_;
  std::unique_ptr<x11::KeyGrab> grab_;  // made on the first request to keep keys
  std::mutex mutex_;
  std::unordered_map<std::string, Resolved> cache_;
  std::vector<Spare> spares_;
  std::uint64_t uses_ = 0;
  bool told_buttons_unseen_ = false;
};

}  // namespace

std::unique_ptr<InputFacility> make_native_input() {
  // Xlib's own locking for whatever other threads (the toolkit) do with it;
  // this facility also serialises its own use of its connection.
  XInitThreads();
  x11::end_on_lost_display();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw InputError("cannot open the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    throw InputError("the X server has no XTest extension");
  }
  return std::make_unique<X11Input>(display);
}

}  // namespace vz::platform
