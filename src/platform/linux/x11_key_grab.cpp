// Passive key grabs through XCB: its checked requests report a grab another
// program holds (BadAccess) as a value, without the process-wide Xlib error
// handler the toolkit relies on.
#include "platform/linux/x11_key_grab.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log/log.h"

namespace vz::platform::x11 {
namespace {

// Keeps a set of passive key grabs on the root window and ends the keyboard grabs they set off.
// Callers replace the set through grab, while a thread started by the constructor drains the X
// connection and sleeps in poll on its socket and an eventfd. mutex_ covers grabbed_ and the grab
// and ungrab requests; the thread reads events without it. Each grab call and the destructor write
// to the eventfd, which sends the thread back to the event queue and to stopping_.
constexpr std::uint8_t kBadAccess = 10;

class XcbKeyGrab final : public KeyGrab {
 public:
  XcbKeyGrab(xcb_connection_t* connection, xcb_window_t root, int wake)
      : connection_(connection), root_(root), wake_(wake) {
    // Started in the body, when every member is built: run reads stopping_ and mutex_, which are
    // declared after thread_.
    thread_ = std::thread([this] { run(); });
  }

  // The order matters: stopping_ is set before the poke so that the woken thread sees it, and the
  // thread is joined before the connection and the eventfd it uses go away.
  ~XcbKeyGrab() override {
    grab({});
    stopping_.store(true);
    poke();
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
    close(wake_);
  }

  std::vector<bool> grab(const std::vector<GrabbedKey>& keys) override {
    std::vector<bool> held(keys.size(), false);
    {
      std::lock_guard lock(mutex_);
      // Keys in both sets are never let go, so no other program can take them in between. From {A,
      // B} to {B, C}, only A is ungrabbed; B is simply requested again, which the server allows
      // the same client.
      for (const GrabbedKey& key : grabbed_) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
          xcb_ungrab_key(connection_, key.keycode, root_, key.modifiers);
        }
      }
      std::vector<GrabbedKey> now;
      std::vector<xcb_void_cookie_t> cookies;
      cookies.reserve(keys.size());
      // All requests go out before the first check, so the whole set costs about one round trip
      // instead of one per key.
      for (const GrabbedKey& key : keys) {
        cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, key.modifiers, key.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
      for (std::size_t i = 0; i < keys.size(); ++i) {
        xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i]);
        if (error == nullptr) {
          held[i] = true;
          now.push_back(keys[i]);
        } else {
          if (error->error_code != kBadAccess) {
            log::warn("x11.grab", "the X server refused a key grab (error " +
                                      std::to_string(error->error_code) + ")");
          }
          std::free(error);
        }
      }
      // With empty `keys` no check has pushed the ungrabs out; this does.
      xcb_flush(connection_);
      grabbed_ = std::move(now);
    }
    // The replies above may have read events off the connection: the event
    // thread looks at its queue again.
    poke();
    return held;
  }

  void let_keyboard_go() override {
    std::lock_guard lock(mutex_);
    if (grabbed_.empty()) return;
    // With the current time the server cannot ignore the request as older than the grab.
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    // A round trip: once it is answered, the server has ended the grab.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full: the eventfd is readable already, so no wake-up is lost.
    if (write(wake_, &one, sizeof one) < 0 && errno != EAGAIN) {
      log::warn("x11.grab", "cannot wake the key grab's thread");
    }
  }

  // Ends every keyboard grab a grabbed key's press begins, as it comes.
  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_.load()) {
      bool pressed = false;
      // Drained before poll, since events already in XCB's queue do not make the socket readable.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS) pressed = true;
        std::free(event);
      }
      if (pressed) {
        std::lock_guard lock(mutex_);
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
      }
      // An empty queue and a broken connection both end the loop above with null; only this tells
      // them apart.
      if (xcb_connection_has_error(connection_) != 0) {
        log::warn("x11.grab",
                  "the key grab's connection to the X server broke; hotkeys reach "
                  "the focused program again");
        return;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        log::warn("x11.grab", "cannot wait for grabbed keys");
        return;
      }
      if (fds[1].revents & POLLIN) {
        // The read sets the counter back to zero; otherwise poll would return at once from then
        // on.
        std::uint64_t count = 0;
        if (read(wake_, &count, sizeof count) < 0 && errno != EAGAIN) {
          log::warn("x11.grab", "cannot read the key grab's wake-up");
        }
      }
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  int wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<GrabbedKey> grabbed_;
};

}  // namespace

std::unique_ptr<KeyGrab> KeyGrab::start() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect gives a connection object even on failure, which still has to be disconnected.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    log::warn("x11.grab", "cannot reach the X server to keep hotkeys from other programs");
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The roots come as a list: for display ":0.1" screen_number is 1, one step on.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    xcb_disconnect(connection);
    log::warn("x11.grab", "cannot make the key grab's wake-up");
    return nullptr;
  }
  return std::make_unique<XcbKeyGrab>(connection, screens.data->root, wake);
}

}  // namespace vz::platform::x11
