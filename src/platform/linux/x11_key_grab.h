// Private to the Linux backends: passive grabs of keys on the root window, so
// that their presses reach this program instead of the focused window, on an
// X connection of its own (XCB) with a thread that ends each grab as soon as
// it takes hold. The server then hands the keyboard back at once: keys typed
// while the grabbed key is still down (the program's own output among them)
// reach the focused window as usual, and the grabbed key's release goes
// there too (programs take no action on a release without its press).
//
// Key state is unaffected: the RECORD extension still reports every grabbed
// press and release to the input facility.
//
// Thread safety: every method may be called from any thread.
// Failure: start gives nullptr when the server cannot be reached; grab
// reports a key another program has grabbed already as not grabbed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vz::platform::x11 {

// One key as the server grabs it: its keycode with exactly these modifiers.
struct GrabbedKey {
  std::uint8_t keycode = 0;
  std::uint16_t modifiers = 0;
  bool operator==(const GrabbedKey&) const = default;
};

class KeyGrab {
 public:
  static std::unique_ptr<KeyGrab> start();
  virtual ~KeyGrab() = default;
  // Grabs exactly `keys`, letting go of every other key grabbed before.
  // Returns, for each key, whether it is grabbed (false: another program
  // holds it).
  virtual std::vector<bool> grab(const std::vector<GrabbedKey>& keys) = 0;
  // Ends a grab of the whole keyboard that a grabbed key's press has begun,
  // and returns once the server has ended it: what is sent after this call
  // reaches the focused window.
  virtual void let_keyboard_go() = 0;
};

}  // namespace vz::platform::x11
