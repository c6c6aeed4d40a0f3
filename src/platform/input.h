// The input facility: global key state and synthetic key/mouse output.
//
// Key names are lower-case texts ("a", "f6", "ctrl", "page down", "!"). A name
// the facility does not know makes every call with it throw InputError; that
// is how an unsendable output reaches the page as an output error.
//
// The pointer: a facility that can place it (can_place_pointer) reads and
// sets its position in virtual-desktop coordinates: physical pixels, the
// primary monitor's top-left corner at (0, 0), negative on a monitor left of
// or above it. monitors() gives every monitor's rectangle in the same
// coordinates. Where the pointer cannot be placed (some Wayland routes), the
// calls throw InputError and monitors() is empty.
//
// Thread safety: every method may be called from any thread at any time.
// Ownership: created once by the program (or a test) and kept for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vz::platform {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MouseButton { Left, Right, Middle };

// A point of the virtual desktop, in physical pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// A monitor's rectangle on the virtual desktop, in physical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(ScreenPoint point) const {
    return point.x >= x && point.y >= y && point.x - x < width && point.y - y < height;
  }
  bool operator==(const ScreenRect&) const = default;
};

// A hotkey as the input facility may keep it to this program: one key, or
// two keys down together (second empty for one).
struct KeyCombination {
  std::string first;
  std::string second;
  bool operator==(const KeyCombination&) const = default;
};

// Whether keep_keys could keep a combination from other programs.
enum class KeepResult {
  Kept,         // its presses reach no other program
  Unsupported,  // this facility cannot keep such a combination (a modifier
                // alone, two keys that are both modifiers or neither is one)
  Taken,        // another program keeps it already
};

class InputFacility {
 public:
  virtual ~InputFacility() = default;

  // Whether the named key is down right now. A modifier name ("ctrl",
  // "shift", "alt", "windows") is down when either side is down.
  virtual bool is_key_down(std::string_view key) = 0;
  virtual void press_key(std::string_view key) = 0;
  virtual void release_key(std::string_view key) = 0;
  // Press then release.
  virtual void tap_key(std::string_view key) = 0;

  // Keys by code. A key's code is what the system is given to send it, in
  // the facility's own spelling (X11: the keycode, "38"; Windows: the virtual
  // key and scan code, with the modifiers a character needs, "65/30"). The
  // held-output record keeps it beside the key's name, so that a key pressed
  // on one keyboard layout is released by the same code on another. The
  // code of a name is asked for before the press; press_code and
  // release_code then send exactly that key, and is_code_down tells whether
  // it is down. A facility without codes answers "" (the name is used); a
  // code the facility did not make throws InputError.
  virtual std::string key_code(std::string_view key) {
    (void)key;
    return {};
  }
  virtual void press_code(std::string_view code) { no_codes(code); }
  virtual void release_code(std::string_view code) { no_codes(code); }
  virtual bool is_code_down(std::string_view code) {
    no_codes(code);
    return false;
  }

  // Undoes what sending keys changed on the system (X11: the keycodes bound
  // to characters no key carries), so that the keyboard is left as it was
  // found. Called as the run ends (after a held output is let go); a send
  // after it may change it again.
  // Never throws.
  virtual void restore_keyboard() {}

  // The mouse half may be missing; then the three calls below must not be made.
  virtual bool has_mouse() const = 0;
  virtual void click(MouseButton button) = 0;
  virtual void press_button(MouseButton button) = 0;
  virtual void release_button(MouseButton button) = 0;

  // The pointer (see the top of this file).
  virtual bool can_place_pointer() const { return false; }
  virtual ScreenPoint pointer_position() { throw InputError("the pointer cannot be read here"); }
  // Moves the pointer; the move has reached the system when this returns, so
  // a click sent next lands at the new place.
  virtual void move_pointer(ScreenPoint point) {
    (void)point;
    throw InputError("the pointer cannot be placed here");
  }
  // Every monitor's rectangle, as the system has them now.
  virtual std::vector<ScreenRect> monitors() { return {}; }
  // The longest time between two clicks that still make a double click, as
  // the system is set; nullopt where the system does not say.
  virtual std::optional<std::chrono::milliseconds> double_click_time() { return std::nullopt; }

  // Key events. A facility that sees every key press and release as it
  // happens (has_key_events true) numbers them 1, 2, 3, ... and keeps the key
  // state after each of the latest ones, so that a listener can act on every
  // change in turn, a press that was over before it woke included, and need
  // not look again and again while nothing happens. A facility without them
  // (has_key_events false) is polled with is_key_down.
  virtual bool has_key_events() { return false; }
  // The number of the latest key event (0 before the first).
  virtual std::uint64_t last_key_event() { return 0; }
  // Waits until a key event numbered above `seen` has happened, until
  // wake_key_waiters is called (also when called since the last wait ended),
  // or until `timeout` has passed (an infinite one never passes). Returns
  // last_key_event(). Without key events it returns at once.
  virtual std::uint64_t wait_for_key_event(std::uint64_t seen,
                                           std::chrono::duration<double> timeout) {
    (void)seen;
    (void)timeout;
    return last_key_event();
  }
  // Ends the current wait_for_key_event, or the next one if none is under way.
  virtual void wake_key_waiters() {}
  // Whether the named key was down just after key event `event` (0: before
  // the first one); whether it is down now when that state is no longer
  // kept. Fails like is_key_down.
  virtual bool was_key_down(std::string_view key, std::uint64_t event) {
    (void)event;
    return is_key_down(key);
  }

  // Keeping hotkeys to this program. While `combinations` is not empty, a
  // press of one of them reaches no other program (the focused window does
  // not see it), while the key state above still does. Each call replaces
  // the whole set; an empty list lets every key through again. Returns the
  // worst result over the combinations (Kept for an empty list); what can be
  // kept is kept even when another cannot. A name the facility does not know
  // throws InputError and changes nothing.
  virtual KeepResult keep_keys(const std::vector<KeyCombination>& combinations) {
    return combinations.empty() ? KeepResult::Kept : KeepResult::Unsupported;
  }

 private:
  [[noreturn]] static void no_codes(std::string_view code) {
    throw InputError("this input facility sends no key codes: " + std::string(code));
  }
};

// The real facility of this platform (X11/XTest, or GetAsyncKeyState/SendInput).
// Throws InputError when the keyboard half cannot be had (no display).
std::unique_ptr<InputFacility> make_native_input();

}  // namespace vz::platform
