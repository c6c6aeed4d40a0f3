// Where the pointer and the focus are, through XCB on a connection of its own:
// XCB gives the server's resource-id mask through its public setup data and
// reports failures as values, so no process-wide Xlib error handler is
// touched (the toolkit has its own).
#include "platform/linux/x11_attention.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "log/log.h"

namespace vz::platform::x11 {
namespace {

// A reply, freed with free() as XCB asks.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

// Crossings of window levels from the root down to a client's window: the
// window manager's frame, perhaps a wrapper, the client's top-level window.
constexpr int kMaxDepth = 4;

class Server {
 public:
  bool pointer_over(NativeHandle window, bool others_shown) {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    if (!others_shown && followed_ != XCB_NONE && followed_ == static_cast<xcb_window_t>(window)) {
      read_crossings();
      return inside_;
    }
    return walk(window);
  }

  void follow(NativeHandle window) {
    std::lock_guard lock(mutex_);
    const auto target = static_cast<xcb_window_t>(window);
    if (!connect() || followed_ == target) return;
    const std::uint32_t mask = XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    if (auto* error = xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, target, XCB_CW_EVENT_MASK, &mask))) {
      std::free(error);
      return;  // the window has gone: asked in full, as before
    }
    // Crossings from before the look below are older than its answer.
    read_crossings();
    const unsigned int marker = xcb_get_input_focus(connection_).sequence;
    xcb_discard_reply(connection_, marker);
    from_sequence_ = marker;
    inside_ = walk(window);
    followed_ = target;
  }

 private:
  // The crossings of the followed window that have come (the lock is held):
  // in after an entry, or after a leave into a window inside it; out after
  // any other leave.
  void read_crossings() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if ((type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY) &&
          event->full_sequence >= from_sequence_) {
        const auto* crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        if (crossing->event == followed_) {
          inside_ = type == XCB_ENTER_NOTIFY || crossing->detail == XCB_NOTIFY_DETAIL_INFERIOR;
        }
      }
      std::free(event);
    }
  }

  // The full look, from the root down (the lock is held).
  bool walk(NativeHandle window) {
    xcb_window_t parent = root_;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      auto answer = reply(
          xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, parent), nullptr));
      if (!answer || !answer->same_screen || answer->child == XCB_NONE) return false;
      if (same_client(answer->child, window)) return true;
      parent = answer->child;
    }
    return false;
  }

 public:
  bool focus_in(NativeHandle window) {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    auto answer =
        reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!answer) return false;
    // None and PointerRoot are no window.
    if (answer->focus == XCB_NONE || answer->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    return same_client(answer->focus, window);
  }

 private:
  bool same_client(xcb_window_t candidate, NativeHandle window) const {
    const auto ours = static_cast<xcb_window_t>(window);
    return (candidate & ~mask_) == (ours & ~mask_);
  }

  // The connection, made again after it broke (the lock is held).
  bool connect() {
    if (connection_ != nullptr && xcb_connection_has_error(connection_) == 0) return true;
    if (connection_ != nullptr) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
    }
    int screen_number = 0;
    xcb_connection_t* made = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(made) != 0) {
      xcb_disconnect(made);
      if (!warned_) {
        warned_ = true;
        log::warn("x11.attention",
                  "cannot reach the X server to see where the pointer and the focus are; "
                  "outputs are sent wherever they are");
      }
      return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(made);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0 || screens.data == nullptr) {
      xcb_disconnect(made);
      return false;
    }
    root_ = screens.data->root;
    followed_ = XCB_NONE;  // a new connection follows nothing yet
    mask_ = setup->resource_id_mask;
    connection_ = made;
    return true;
  }

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t followed_ = XCB_NONE;  // the window whose crossings are read
  bool inside_ = false;               // the pointer is in it, as its crossings say
  std::uint32_t from_sequence_ = 0;   // crossings before this request are stale
  xcb_window_t root_ = XCB_NONE;
  std::uint32_t mask_ = 0;
  bool warned_ = false;
};

Server& server() {
  static auto* instance = new Server();  // used until the process ends
  return *instance;
}

}  // namespace

bool pointer_over_client_of(NativeHandle window, bool others_shown) {
  return window != 0 && server().pointer_over(window, others_shown);
}

void follow_pointer(NativeHandle window) {
  if (window != 0) server().follow(window);
}

bool focus_in_client_of(NativeHandle window) { return window != 0 && server().focus_in(window); }

}  // namespace vz::platform::x11
