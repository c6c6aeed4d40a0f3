// The output route of wlroots compositors (sway, Hyprland, river): a virtual
// pointer (zwlr_virtual_pointer_v1) and a virtual keyboard
// (zwp_virtual_keyboard_v1) on the seat, over a Wayland connection of their
// own. The keyboard's keymap is the user's default layout as xkbcommon makes
// it (XKB_DEFAULT_* or the evdev rules' defaults); keys go out as evdev codes
// (linux/evdev_keys.h), with the modifier state that the keymap gives after
// each one. A single-character name is the key that carries the character on
// that keymap.
//
// The connection is used under one lock. Each send drains what the
// compositor has sent meanwhile without waiting for it; a release is a round
// trip, so the compositor has it when the call returns. A connection that
// fails (the compositor ended or refused the devices) makes the route lost.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "log/log.h"
#include "platform/key_table.h"
#include "platform/linux/evdev_keys.h"
#include "platform/output_route.h"
#include "thread/detached.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "virtual-pointer-unstable-v1-client.h"

namespace vz::platform {
namespace {

// Input travels as virtual-device requests that libwayland queues and the route then pushes out.
// open() has to succeed before the first send: it binds the globals, builds the keymap and its
// state, creates both devices and uploads the keymap. After that, a sending call takes the lock,
// turns its name or button into an evdev code, queues the events and ends in flush() or deliver().
// If the connection breaks there, fail() marks the route lost, reports that once and throws
// InputError; later sends stop at check_alive().
constexpr std::uint32_t kPressed = 1;  // wl_pointer / wl_keyboard state "pressed"
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kKeymapXkbV1 = 1;  // wl_keyboard.keymap_format.xkb_v1

// Event timestamps need only a steady millisecond count, not the time of day. The cast keeps the
// low 32 bits, so the value wraps to 0 after 4294967296 ms, about 49.7 days.
std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Filled by on_global during the first round trip in open(); a pointer still null after it means
// the compositor did not announce that interface.
struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  // With several seats the first one announced is kept. Binding at version 1 limits the objects to
  // requests and events of that version.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

// Removals need no action here, but the entry must exist: libwayland aborts when an event arrives
// for a null listener slot.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

class WlrootsRoute final : public OutputRoute {
 public:
  // open() can stop at any step, so each pointer is checked. Release runs in reverse order of
  // creation, and the disconnect ends the compositor's side of the devices too.
  ~WlrootsRoute() override {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
    if (display_) wl_display_disconnect(display_);
  }

  // Connects and makes the two devices; empty on success, else why not.
  std::string open() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return "cannot connect to the Wayland display (" + errno_text() + ")";
    registry_ = wl_display_get_registry(display_);
    // libwayland keeps both addresses rather than copies, so the listener is a namespace constant
    // and globals_ lives as long as the connection.
    wl_registry_add_listener(registry_, &kRegistryListener, &globals_);
    // The registry's announcements arrive only when events are dispatched; this round trip runs
    // on_global for them before the checks below read globals_.
    if (wl_display_roundtrip(display_) < 0) return "the Wayland display closed the connection";
    if (globals_.pointers == nullptr || globals_.keyboards == nullptr) {
      return "the compositor offers no virtual pointer and keyboard (not a wlroots compositor)";
    }
    if (globals_.seat == nullptr) return "the compositor has no seat";
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) return "xkbcommon cannot start";
    keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ == nullptr) return "xkbcommon cannot make the default keymap";
    state_ = xkb_state_new(keymap_);
    if (state_ == nullptr) return "xkbcommon cannot make a keyboard state";

    pointer_ =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.pointers, globals_.seat);
    keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.keyboards, globals_.seat);
    // The keymap goes first because the protocol treats a key event without one as an error.
    if (const std::string why = send_keymap(); !why.empty()) return why;
    // Creating devices gives no direct answer. A refusal arrives as a protocol error, which this
    // round trip brings to light before the route is handed out.
    if (wl_display_roundtrip(display_) < 0) {
      return "the compositor refused the virtual devices (" + errno_text() + ")";
    }
    return {};
  }

  void press_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    key_event(code_of(key), kPressed);
    flush();
  }
  void release_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    key_event(code_of(key), kReleased);
    deliver();
  }
  // Both events are queued under one lock and sent by one flush, so no other caller's input falls
  // between press and release.
  void tap_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const std::uint32_t code = code_of(key);
    key_event(code, kPressed);
    key_event(code, kReleased);
    flush();
  }
  bool has_mouse() const override { return true; }
  void click(MouseButton button) override {
    std::lock_guard lock(mutex_);
    button_event(button, kPressed);
    button_event(button, kReleased);
    flush();
  }
  void press_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    button_event(button, kPressed);
    flush();
  }
  void release_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    button_event(button, kReleased);
    deliver();
  }

  // Reports what earlier sends found out; it does not probe the connection itself.
  RouteState state() const override {
    std::lock_guard lock(mutex_);
    return lost_ ? RouteState::Lost : RouteState::Ready;
  }
  void on_lost(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    lost_handler_ = std::move(handler);
  }

 private:
  static std::string errno_text() { return std::strerror(errno); }

  std::string send_keymap() {
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) return "xkbcommon cannot write the keymap";
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("vazizivivize-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    // write() may take only part of the text: if 4096 of 50000 bytes go in, the next turn offers
    // the remaining 45904 from that offset. An interrupted call is repeated, and a result of 0
    // counts as failure.
    for (std::size_t done = 0; written && done < size;) {
      const ssize_t n = write(fd, text + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
    std::free(text);
    if (!written) {
      const std::string why = "cannot hand the keymap over (" + errno_text() + ")";
      if (fd >= 0) close(fd);
      return why;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapXkbV1, fd, static_cast<std::uint32_t>(size));
    // libwayland duplicated the descriptor when the request was queued, so this copy can be closed
    // before anything is flushed.
    close(fd);
    return {};
  }

  // The evdev code a name is sent with (the lock is held).
  std::uint32_t code_of(std::string_view key) {
    if (auto it = codes_.find(std::string(key)); it != codes_.end()) return it->second;
    const std::uint32_t code = evdev::code_for_name(key, keymap_);
    codes_.emplace(std::string(key), code);
    return code;
  }

  void check_alive() {
    if (lost_) throw InputError("the Wayland compositor closed the connection");
  }

  void key_event(std::uint32_t code, std::uint32_t state) {
    check_alive();
    // A key name can resolve to a mouse button; it then goes through the pointer, and the
    // keyboard's modifier state is left alone.
    if (evdev::is_button_code(code)) {
      zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code, state);
      zwlr_virtual_pointer_v1_frame(pointer_);
      return;
    }
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, state);
    // xkbcommon numbers keys 8 above evdev, so KEY_A, 30, is 38 there. The update must precede the
    // serialize calls: after Shift goes down they report it as depressed, and after it comes up
    // they no longer do.
    xkb_state_update_key(state_, code + evdev::kXkbOffset,
                         state == kPressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(
        keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
  }

  void button_event(MouseButton button, std::uint32_t state) {
    check_alive();
    zwlr_virtual_pointer_v1_button(pointer_, now_ms(), evdev::button_code(button), state);
    // The frame closes the group of pointer events; compositors may hold a button back until it
    // arrives.
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  // Sends what is queued and takes in what the compositor sent, without
  // waiting for it (the lock is held).
  void flush() {
    while (wl_display_flush(display_) < 0) {
      // EAGAIN means the socket is full: wait up to a second for room, then try again. Other
      // errors end the route.
      if (errno != EAGAIN) fail("the Wayland compositor closed the connection");
      pollfd entry{wl_display_get_fd(display_), POLLOUT, 0};
      poll(&entry, 1, 1000);
    }
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // A successful prepare_read must be paired with read_events or cancel_read. The zero timeout
    // makes this a mere look, so an idle compositor costs no delay.
    pollfd entry{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&entry, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0)
        fail("the Wayland compositor closed the connection");
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0)
      fail("the Wayland compositor closed the connection");
  }

  // Sends and waits until the compositor has handled it (the lock is held).
  void deliver() {
    if (wl_display_roundtrip(display_) < 0) fail("the Wayland compositor closed the connection");
  }

  [[noreturn]] void fail(const std::string& what) {
    if (!lost_) {
      lost_ = true;
      log::warn("wayland", what + " (" + errno_text() + ")");
      if (lost_handler_) {
        auto handler = lost_handler_;
        const std::string text = "VazizIvivize lost its connection to the desktop (" + what +
                                 "): output is off. Restart VazizIvivize to send output again.";
        try {
          // The caller still holds mutex_, so the handler runs on its own thread, where it can
          // call state() without deadlock. If no thread can start, the failure is logged and
          // InputError is still thrown.
          start_detached([handler, text] { handler(text); });
        } catch (const std::system_error&) {
          log::swallowed("wayland", "reporting the lost connection");
        }
      }
    }
    throw InputError(what);
  }

  mutable std::mutex mutex_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::unordered_map<std::string, std::uint32_t> codes_;
  // Set once by fail() and not reset, so a lost route stays lost; a new connection needs a new
  // route.
  bool lost_ = false;
  std::function<void(const std::string&)> lost_handler_;
};

}  // namespace

bool wayland_sessions_exist() { return true; }

const char* native_route_name() { return "X11 (XTest)"; }

RouteAttempt open_wlroots_route() {
  auto route = std::make_unique<WlrootsRoute>();
  // On failure the half-built route is destroyed on return, and the caller gets a null route with
  // the reason.
  if (std::string why = route->open(); !why.empty()) return {nullptr, std::move(why)};
  return {std::move(route), {}};
}

}  // namespace vz::platform
