// One running copy per user session on Linux: a lock file held by the first
// copy in the user's runtime folder, the running copy's window brought to
// the front through the window manager (EWMH), and a local (Unix) socket
// beside the lock file through which a later start hands it a request.
//
// A session is a display: the same user may be signed in on two displays at
// once (a second X session, a remote one), and a copy running on one of them
// is neither visible nor reachable from the other. The names of the lock file
// and the socket therefore carry the display (the Wayland display where there
// is one, since every program of a Wayland session sees the same one, else
// the X display), so each display has its own running copy.
//
// The socket lives in the user's private runtime folder (mode 0700) and is
// itself 0600, so only the user can reach it.
#include "platform/single_instance.h"
// clang-format off
// Before Xlib, whose Status macro would clash with platform::Status.
#include "platform/system.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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
  if (XGetWindowProperty(display, root, atom, 0, 65536, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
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
  if (XGetWindowProperty(display, window, net_name, 0, 4096, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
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

void send_client_message(Display* display, Window root, Window window, const char* type, long l0,
                         long l1, long l2) {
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

// How long one exchange may take on either side before it is given up.
constexpr int kExchangeMs = 3000;
// The longest request or answer line.
constexpr std::size_t kLineLimit = 512;

std::string errno_text(int error) { return std::system_category().message(error); }

// The socket's path for the marker `name`; empty, with the reason in `why`,
// when there is no private runtime folder or the path does not fit a socket
// address.
std::string socket_path(std::string_view name, std::string& why) {
  // Beside the lock file (see create_marker).
  const std::optional<std::filesystem::path> folder = session_lock_folder();
  if (!folder) {
    why = "no private runtime folder for the request socket";
    return {};
  }
  std::string path = (*folder / std::string(name)).string();
  if (const std::string display = display_tag(); !display.empty()) path += "-display" + display;
  path += ".sock";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    why = "the request socket's path is too long for a socket: " + path;
    return {};
  }
  return path;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads one line (without its break) before `deadline`; false on a timeout,
// an error, an over-long line or an end before the line break.
bool read_line(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  char c = 0;
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    if (line.size() >= kLineLimit) return false;
    line.push_back(c);
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

class SocketRequest final : public ChannelRequest {
 public:
  SocketRequest(int fd, std::string text) : fd_(fd), text_(std::move(text)) {}
  ~SocketRequest() override { close(fd_); }
  const std::string& text() const override { return text_; }
  void answer(std::string_view line) override {
    if (answered_) return;
    answered_ = true;
    std::string data(line.substr(0, kLineLimit));
    data.push_back('\n');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs);
    if (!write_all(fd_, data, deadline)) {
      log::warn("single_instance", "the sender of a request left before its answer");
    }
  }

 private:
  int fd_;
  std::string text_;
  bool answered_ = false;
};

// Serves every sender at once: the socket and every connection that has not
// yet sent its line are polled together, so a sender that connects and says
// nothing (or trickles) never delays another. A connection gets kExchangeMs
// for its line; beyond kMostWaiting waiting connections the oldest is
// dropped, so no number of idle senders keeps a new one out.
class SocketListener final : public ChannelListener {
 public:
  explicit SocketListener(int fd) : fd_(fd) {}
  ~SocketListener() override {
    for (const Waiting& waiting : waiting_) close(waiting.fd);
    close(fd_);
  }

  std::unique_ptr<ChannelRequest> next() override {
    for (;;) {
      drop_late();
      std::vector<pollfd> entries{{fd_, POLLIN, 0}};
      for (const Waiting& waiting : waiting_) entries.push_back({waiting.fd, POLLIN, 0});
      const int ready = poll(entries.data(), entries.size(), wait_ms());
      if (ready < 0 && errno != EINTR) {
        log::warn("single_instance", "cannot wait for requests (" + errno_text(errno) +
                                         "); later starts cannot hand requests over");
        return nullptr;
      }
      if (ready <= 0) continue;
      // Lines first: a request already sent is served before new senders.
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        if (std::unique_ptr<ChannelRequest> request = read_from(entries[i].fd)) return request;
      }
      if ((entries[0].revents & POLLIN) != 0 && !accept_waiting()) return nullptr;
    }
  }

 private:
  struct Waiting {
    int fd;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
  };
  static constexpr std::size_t kMostWaiting = 64;

  // Milliseconds until the earliest deadline of a waiting connection (-1: none).
  int wait_ms() const {
    if (waiting_.empty()) return -1;
    auto earliest = waiting_.front().deadline;
    for (const Waiting& waiting : waiting_) earliest = std::min(earliest, waiting.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        earliest - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0) + 1);
  }

  void drop(std::size_t index, const char* why) {
    log::warn("single_instance", std::string("a sender ") + why + "; dropped");
    close(waiting_[index].fd);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void drop_late() {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = waiting_.size(); i-- > 0;) {
      if (waiting_[i].deadline <= now) drop(i, "connected but sent no request line in time");
    }
  }

  // Takes every connection the socket has; false once the socket has failed for good.
  bool accept_waiting() {
    for (;;) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        if (waiting_.size() >= kMostWaiting) drop(0, "waited longest while the queue was full");
        waiting_.push_back(
            {client,
             {},
             std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs)});
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        return true;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        log::warn("single_instance", "cannot take a request now (" + errno_text(error) + ")");
        if (!waiting_.empty()) drop(0, "waited longest while no more could be taken");
        poll(nullptr, 0, 100);
        return true;
      }
      log::warn("single_instance", "the request socket failed (" + errno_text(error) +
                                       "); later starts cannot hand requests over");
      return false;
    }
  }

  // Reads what the connection `fd` has; its request once its line is whole.
  std::unique_ptr<ChannelRequest> read_from(int fd) {
    std::size_t index = 0;
    while (index < waiting_.size() && waiting_[index].fd != fd) ++index;
    if (index == waiting_.size()) return nullptr;
    Waiting& waiting = waiting_[index];
    char buffer[256];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
      if (got <= 0) {
        drop(index, "left before its request line was whole");
        return nullptr;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
          auto request = std::make_unique<SocketRequest>(fd, std::move(waiting.line));
          waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
          return request;
        }
        if (waiting.line.size() >= kLineLimit) {
          drop(index, "sent a request line too long");
          return nullptr;
        }
        waiting.line.push_back(buffer[i]);
      }
    }
  }

  int fd_;
  std::vector<Waiting> waiting_;
};

class LinuxSingleInstance final : public SingleInstance {
 public:
  MarkerResult create_marker(std::string_view name) override {
    // The user's folder for the display (platform/system.h): the same for
    // every shell of the user on an X display.
    const std::optional<std::filesystem::path> folder = session_lock_folder();
    if (!folder) {
      log::warn("single_instance",
                "no private runtime folder for the lock file; starting without one");
      return MarkerResult::Failed;
    }
    std::string path = (*folder / std::string(name)).string();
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

  std::optional<NativeHandle> find_window(std::string_view title) override {
    const NativeHandle found = x11::find_window_by_title(title);
    if (found == 0) return std::nullopt;
    return found;
  }

  std::unique_ptr<ChannelListener> open_channel(std::string_view name) override {
    std::string why;
    const std::string path = socket_path(name, why);
    if (path.empty()) {
      log::warn("single_instance", why + "; later starts cannot hand requests over");
      return nullptr;
    }
    // Not blocking: the listener takes every waiting connection and then polls.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      log::warn("single_instance", "cannot make the request socket (" + errno_text(errno) + ")");
      return nullptr;
    }
    // This copy holds the lock, so a socket left at the path is a dead copy's.
    unlink(path.c_str());
    const sockaddr_un address = address_of(path);
    const mode_t old_mask = umask(0077);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    umask(old_mask);
    if (bound != 0 || listen(fd, SOMAXCONN) != 0) {
      log::warn("single_instance", "cannot open the request socket " + path + " (" +
                                       errno_text(bound != 0 ? bind_error : errno) + ")");
      close(fd);
      return nullptr;
    }
    return std::make_unique<SocketListener>(fd);
  }

  SendOutcome send(std::string_view name, std::string_view request,
                   std::chrono::milliseconds timeout) override {
    SendOutcome outcome;
    const std::string path = socket_path(name, outcome.error);
    if (path.empty()) return outcome;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      outcome.error = "cannot make a socket (" + errno_text(errno) + ")";
      return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const sockaddr_un address = address_of(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      if (error == EAGAIN) {
        // The listener's queue is full: this sender waits its turn, trying
        // again until the deadline (a local socket cannot be waited on for room).
        int again = error;
        while (again == EAGAIN && std::chrono::steady_clock::now() < deadline) {
          poll(nullptr, 0, 10);
          again = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                      ? 0
                      : errno;
        }
        if (again != 0) {
          close(fd);
          outcome.error = again == EAGAIN ? "the running copy did not take the request in time"
                                          : "cannot reach " + path + " (" + errno_text(again) + ")";
          return outcome;
        }
      } else if (error == EINPROGRESS) {
        int pending = 0;
        socklen_t size = sizeof pending;
        if (!wait_ready(fd, POLLOUT, deadline) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
          close(fd);
          outcome.error = "the running copy does not take requests";
          return outcome;
        }
      } else {
        close(fd);
        if (error == ENOENT || error == ECONNREFUSED) {
          outcome.result = SendResult::NobodyListens;
        } else {
          outcome.error = "cannot reach " + path + " (" + errno_text(error) + ")";
        }
        return outcome;
      }
    }
    std::string line(request);
    line.push_back('\n');
    std::string answer;
    if (!write_all(fd, line, deadline) || !read_line(fd, answer, deadline)) {
      close(fd);
      outcome.error = "the running copy did not answer";
      return outcome;
    }
    close(fd);
    outcome.result = SendResult::Answered;
    outcome.answer = std::move(answer);
    return outcome;
  }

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
    x11::send_client_message(display, root, window, "_NET_WM_STATE", kRemove,
                             static_cast<long>(vertical), static_cast<long>(horizontal));
    x11::send_client_message(display, root, window, "_NET_ACTIVE_WINDOW", kFromPager, CurrentTime,
                             0);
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
