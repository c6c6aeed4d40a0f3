// One running copy per user session on Linux: a lock file held by the first
// copy in the user's runtime folder, and the running copy's window brought to
// the front through the window manager (EWMH).
//
// On X11 a session is a display: the same user may be signed in on two
// displays at once (a second X session, a remote one), and a copy running on
// one of them is neither visible nor reachable from the other. The lock
// file's name therefore carries the display, so each display has its own
// running copy, and the second launch on a display finds its window there.
#include "platform/single_instance.h"
// Before Xlib, whose Status macro would clash with platform::Status.
#include "platform/system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "platform/linux/x11_window_search.h"

namespace vz::platform {
namespace x11 {
namespace {

struct DisplayHandle {
  Display* display = XOpenDisplay(nullptr);
  ~DisplayHandle() {
    if (display) XCloseDisplay(display);
  }
};

std::vector<Window> window_list(Display* display, Window root, const char* property) {
  std::vector<Window> result;
  Atom atom = XInternAtom(display, property, True);
  if (atom == None) return result;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, atom, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (type == XA_WINDOW && format == 32) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      result.assign(ids, ids + count);
    }
    XFree(data);
  }
  return result;
}

std::string window_title(Display* display, Window window) {
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_name, 0, 4096, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (type == utf8) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return {};
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

void send_client_message(Display* display, Window root, Window window, const char* type, long l0, long l1,
                         long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

NativeHandle find_window_by_title(std::string_view title) {
  DisplayHandle handle;
  Display* display = handle.display;
  if (!display) return 0;
  auto* previous = XSetErrorHandler(ignore_errors);  // windows may vanish while we look
  Window root = DefaultRootWindow(display);
  std::vector<Window> candidates = window_list(display, root, "_NET_CLIENT_LIST");
  if (candidates.empty()) {
    // No window manager list: look at the root's children and theirs.
    Window root_out = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_out, &parent, &children, &count) && children) {
      for (unsigned i = 0; i < count; ++i) {
        candidates.push_back(children[i]);
        Window* inner = nullptr;
        unsigned int inner_count = 0;
        if (XQueryTree(display, children[i], &root_out, &parent, &inner, &inner_count) && inner) {
          candidates.insert(candidates.end(), inner, inner + inner_count);
          XFree(inner);
        }
      }
      XFree(children);
    }
  }
  NativeHandle found = 0;
  for (Window window : candidates) {
    if (window_title(display, window) == title) {
      found = static_cast<NativeHandle>(window);
      break;
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

}  // namespace x11

namespace {

class LinuxSingleInstance final : public SingleInstance {
 public:
  MarkerResult create_marker(std::string_view name) override {
    // The best of the session's private folders: where the held-output
    // record is kept too.
    const std::vector<std::filesystem::path> folders = user_runtime_folders();
    if (folders.empty()) {
      log::warn("single_instance",
                "no private runtime folder for the lock file; starting without one");
      return MarkerResult::Failed;
    }
    std::string path = (folders.front() / std::string(name)).string();
    if (const std::string display = display_tag(); !display.empty()) path += "-display" + display;
    path += ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      log::warn("single_instance", "could not open the lock file " + path + " (" +
                                       std::system_category().message(errno) +
                                       "); starting without one");
      return MarkerResult::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Held until the process ends; the system releases it then.
      return MarkerResult::Created;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return MarkerResult::AlreadyExists;
    log::warn("single_instance", "could not lock " + path + " (" +
                                     std::system_category().message(error) +
                                     "); starting without the lock");
    return MarkerResult::Failed;
  }

  NativeHandle find_window(std::string_view title) override { return x11::find_window_by_title(title); }

  void restore_and_focus(NativeHandle handle) override {
    if (handle == 0) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      log::warn("single_instance",
                "cannot reach the display to bring the running copy to the front");
      return;
    }
    auto* previous = XSetErrorHandler(x11::ignore_errors);
    Window root = DefaultRootWindow(display);
    auto window = static_cast<Window>(handle);
    // Restore whatever the state: out of the minimized state, out of the
    // maximized state, then raised and given the focus.
    XMapRaised(display, window);
    Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    constexpr long kRemove = 0, kFromPager = 2;
    x11::send_client_message(display, root, window, "_NET_WM_STATE", kRemove, static_cast<long>(vertical),
                             static_cast<long>(horizontal));
    x11::send_client_message(display, root, window, "_NET_ACTIVE_WINDOW", kFromPager, CurrentTime, 0);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
  }
};

}  // namespace

std::unique_ptr<SingleInstance> make_native_single_instance() {
  return std::make_unique<LinuxSingleInstance>();
}

}  // namespace vz::platform
