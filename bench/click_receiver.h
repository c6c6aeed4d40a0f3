// A window of a benchmark's own that timestamps every button press and
// release it gets, with the pointer resting on it: where the clicks under test
// land. Its own events, read as they arrive, not a recording of the server's.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vz::bench {

class ClickReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Place {
    int x = 0, y = 0, width = 800, height = 600;
    // Kept out of the window manager's hands, above other windows.
    bool override_redirect = false;
    // Only this button's presses and releases count (0: every button's), so
    // a trigger pressed on the window is not taken for the output.
    unsigned int button = 0;
  };

  bool open(const Place& place) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = place.override_redirect ? True : False;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), place.x, place.y, place.width,
                            place.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    center_x_ = place.width / 2;
    center_y_ = place.height / 2;
    button_ = place.button;
    if (pipe(stop_pipe_) != 0) return false;
    thread_ = std::thread([this] { run(); });
    arm();
    return true;
  }
  ~ClickReceiver() {
    if (thread_.joinable()) {
      const char byte = 0;
      if (write(stop_pipe_[1], &byte, 1) != 1) std::abort();
      thread_.join();
    }
    for (int fd : stop_pipe_) {
      if (fd >= 0) close(fd);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Raised, the pointer on it, the presses and releases so far forgotten.
  void arm() {
    {
      std::lock_guard lock(mutex_);
      presses_.clear();
      releases_.clear();
    }
    std::lock_guard lock(x_mutex_);
    XRaiseWindow(display_, window_);
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, center_x_, center_y_);
    XSync(display_, False);
  }
  bool wait_for(std::size_t n, Clock::duration timeout) { return wait_until(presses_, n, timeout); }
  std::vector<Clock::time_point> presses() { return copy(presses_); }
  bool wait_for_releases(std::size_t n, Clock::duration timeout) {
    return wait_until(releases_, n, timeout);
  }
  std::vector<Clock::time_point> releases() { return copy(releases_); }

 private:
  // Whether `events` (presses_ or releases_) reaches `n` within `timeout`.
  bool wait_until(const std::vector<Clock::time_point>& events, std::size_t n,
                  Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  std::vector<Clock::time_point> copy(const std::vector<Clock::time_point>& events) {
    std::lock_guard lock(mutex_);
    return events;
  }

  // Asleep until the server sends something or the receiver ends: a bench
  // that counts its own process's wake-ups sees none from here.
  void run() {
    const int fd = ConnectionNumber(display_);
    for (;;) {
      {
        std::lock_guard lock(x_mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type != ButtonPress && event.type != ButtonRelease) continue;
          if (button_ != 0 && event.xbutton.button != button_) continue;
          const auto now = Clock::now();
          {
            std::lock_guard presses_lock(mutex_);
            (event.type == ButtonPress ? presses_ : releases_).push_back(now);
          }
          arrived_.notify_all();
        }
      }
      pollfd wait[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      poll(wait, 2, -1);
      if (wait[1].revents != 0) return;
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  int center_x_ = 0, center_y_ = 0;
  unsigned int button_ = 0;
  std::thread thread_;
  int stop_pipe_[2] = {-1, -1};
  std::mutex x_mutex_;  // the display: the reading thread and arm()
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Clock::time_point> presses_, releases_;
};

}  // namespace vz::bench
