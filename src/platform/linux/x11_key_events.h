// Private to the Linux backends: the X server's key events through the RECORD
// extension, which reports every key press and release of every device
// (XTest's included) as it happens. A thread of its own keeps the state of
// all keys and of the followed mouse buttons, numbers each change, keeps the
// state after each of the latest ones and wakes whoever waits for a change.
// The server's own key map (XQueryKeymap) is the truth the state starts from.
//
// The mouse buttons that may be triggers (middle, back, forward: X buttons 2,
// 8 and 9) come from the same stream's button presses and releases; other
// buttons (left and right, the wheel's 4-7) are not followed, so clicking and
// scrolling wake nobody. An auto-repeated key arrives as one more press of a
// key already down, and changes nothing.
//
// The server hands RECORD's data to the stream only when it next writes to
// any client. A key event that no client receives (nothing has the focus, or
// the focused window takes no keys) would wait there until something else is
// written, or until enough auto-repeats have piled up: seconds, or for ever.
// The stream therefore also takes the raw key and button events of the root
// window (XInput 2) on a connection of its own, which the server writes to
// at once, whatever has the focus and whatever is grabbed; at each of a key
// or a followed button, one round trip there makes the server write out
// RECORD's data.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vz::platform::x11 {

// The server's key map: bit n is keycode n.
using KeyMap = std::array<char, 32>;

inline bool is_down(const KeyMap& keys, KeyCode code) {
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The buttons followed: bit n is X button n.
using ButtonBits = std::uint16_t;
constexpr ButtonBits button_bit(unsigned int button) {
  return static_cast<ButtonBits>(1u << button);
}
constexpr ButtonBits kFollowedButtons = button_bit(Button2) | button_bit(8) | button_bit(9);
// Those the pointer's button mask also knows.
constexpr ButtonBits kMaskedButtons = button_bit(Button2);

// The followed buttons down in a pointer button mask (XQueryPointer).
inline ButtonBits buttons_of_mask(unsigned int mask) {
  return (mask & Button2Mask) != 0 ? button_bit(Button2) : ButtonBits{0};
}

// Every key, and the followed buttons.
struct InputState {
  KeyMap keys{};
  ButtonBits buttons = 0;
};

// The server's key events through RECORD: the state of every key, each
// change numbered, the state after each of the latest kept.
class KeyEventStream {
 public:
  // nullptr when the server has no RECORD extension or the stream cannot
  // start. `control` is the facility's connection, not yet shared.
  static std::unique_ptr<KeyEventStream> start(Display* control);
  ~KeyEventStream();

  bool alive();
  std::uint64_t last_event();
  // The state after event `event` while it is kept (0: the start state),
  // else now.
  InputState state_at(std::uint64_t event);
  InputState state_now();
  // Waits for an event above `seen`, a wake, or the timeout; false when the
  // stream has died meanwhile (or before).
  bool wait(std::uint64_t seen, std::chrono::duration<double> timeout);
  void wake();

 private:
  explicit KeyEventStream(Display* control) : control_(control) {}

  bool begin();
  // Opens the connection of the raw key and button events. False without
  // XInput 2.1.
  bool take_raw_events();
  // Reads the raw events that have come; true when one was of a key or a
  // followed button.
  bool read_raw_events();
  void run();
  static void on_data(XPointer closure, XRecordInterceptData* data);
  void apply_key(KeyCode code, bool down);
  void apply_button(unsigned int button, bool down);
  // Numbers the change just made and keeps the state after it (the lock is
  // held).
  void note_change();

  // Key events whose state is kept: far more than a listener falls behind.
  static constexpr std::size_t kKept = 256;

  Display* control_;
  Display* data_ = nullptr;
  Display* nudge_ = nullptr;  // the raw events (stream thread, once started)
  XRecordContext context_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  InputState state_;
  std::uint64_t serial_ = 0;
  std::deque<InputState> history_;  // the last is the state after event serial_
  bool woken_ = false;
  bool started_ = false;
  bool alive_ = true;
  bool ended_ = false;  // the server said the recording is over
};

}  // namespace vz::platform::x11
