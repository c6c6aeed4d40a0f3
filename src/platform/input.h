// The input facility: global key state and synthetic key/mouse output.
//
// Key names are lower-case texts ("a", "f6", "ctrl", "page down", "!"). A name
// the facility does not know makes every call with it throw InputError; that
// is how an unsendable output reaches the page as an output error.
//
// Thread safety: every method may be called from any thread at any time.
// Ownership: created once by the program (or a test) and kept for the whole run.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vz::platform {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MouseButton { Left, Right, Middle };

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

  // The mouse half may be missing; then the three calls below must not be made.
  virtual bool has_mouse() const = 0;
  virtual void click(MouseButton button) = 0;
  virtual void press_button(MouseButton button) = 0;
  virtual void release_button(MouseButton button) = 0;
};

// The real facility of this platform (X11/XTest, or GetAsyncKeyState/SendInput).
// Throws InputError when the keyboard half cannot be had (no display).
std::unique_ptr<InputFacility> make_native_input();

}  // namespace vz::platform
