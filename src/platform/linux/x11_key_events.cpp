// The X server's key events through RECORD, on a connection and a thread of
// their own.
#include "platform/linux/x11_key_events.h"

#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>
#include <limits>

#include "log/log.h"

namespace vz::platform::x11 {

std::unique_ptr<KeyEventStream> KeyEventStream::start(Display* control) {
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    log::warn("x11.input", "the X server has no RECORD extension: key state is polled");
    return nullptr;
  }
  std::unique_ptr<KeyEventStream> stream(new KeyEventStream(control));
  if (!stream->begin()) {
    log::warn("x11.input", "cannot record the X server's key events: key state is polled");
    return nullptr;
  }
  return stream;
}

KeyEventStream::~KeyEventStream() {
  if (thread_.joinable()) {
    // Ends the recording: the thread reads the end of its data and ends.
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    thread_.join();
  }
  if (context_ != 0) {
    XRecordFreeContext(control_, context_);
    XSync(control_, False);
  }
  if (data_ != nullptr) XCloseDisplay(data_);
  if (nudge_ != nullptr) XCloseDisplay(nudge_);
}

bool KeyEventStream::alive() {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::uint64_t KeyEventStream::last_event() {
  std::lock_guard lock(mutex_);
  return serial_;
}

InputState KeyEventStream::state_at(std::uint64_t event) {
  std::lock_guard lock(mutex_);
  if (event <= serial_ && serial_ - event < history_.size()) {
    return history_[history_.size() - 1 - (serial_ - event)];
  }
  return state_;
}

InputState KeyEventStream::state_now() {
  std::lock_guard lock(mutex_);
  return state_;
}

bool KeyEventStream::wait(std::uint64_t seen, std::chrono::duration<double> timeout) {
  std::unique_lock lock(mutex_);
  const auto done = [&] { return !alive_ || woken_ || serial_ > seen; };
  if (timeout.count() == std::numeric_limits<double>::infinity()) {
    changed_.wait(lock, done);
  } else {
    changed_.wait_for(lock, timeout, done);
  }
  woken_ = false;
  return alive_;
}

void KeyEventStream::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

bool KeyEventStream::begin() {
  data_ = XOpenDisplay(DisplayString(control_));
  if (data_ == nullptr) return false;
  XRecordRange* range = XRecordAllocRange();
  if (range == nullptr) return false;
  // KeyPress, KeyRelease, ButtonPress, ButtonRelease: not the pointer's
  // motion, which would wake the stream at every move.
  range->device_events.first = KeyPress;
  range->device_events.last = ButtonRelease;
  XRecordClientSpec clients = XRecordAllClients;
  context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
  XFree(range);
  XSync(control_, False);
  if (context_ == 0) return false;
  if (!take_raw_events()) {
    log::warn("x11.input",
              "the X server has no XInput 2: a key that no window takes may reach the hotkeys "
              "late");
  }
  // The recording runs on a thread of its own, blocked in Xlib's read of
  // the data connection, which hands over every reply as it arrives.
  thread_ = std::thread([this] { run(); });
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ || !alive_; });
    if (!started_) {
      alive_ = false;
      return false;  // the destructor ends the thread
    }
  }
  // The start state, asked for once recording runs: events recorded before
  // the answer are applied again after it, which leaves the same state.
  // Back and forward are not in the pointer's mask: what the stream has
  // seen of them stays.
  KeyMap keys{};
  XQueryKeymap(control_, keys.data());
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(control_, DefaultRootWindow(control_), &root, &child, &root_x, &root_y, &x, &y,
                &mask);
  {
    std::lock_guard lock(mutex_);
    state_.keys = keys;
    state_.buttons =
        static_cast<ButtonBits>((state_.buttons & ~kMaskedButtons) | buttons_of_mask(mask));
    history_.assign(1, state_);
    serial_ = 0;
  }
  return true;
}

bool KeyEventStream::take_raw_events() {
  nudge_ = XOpenDisplay(DisplayString(control_));
  if (nudge_ == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  // 2.2: raw events come whatever grabs are active (the kept hotkeys' too).
  int major = 2, minor = 2;
  if (!XQueryExtension(nudge_, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(nudge_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    XCloseDisplay(nudge_);
    nudge_ = nullptr;
    return false;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}) {
    XISetMask(bits, type);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(nudge_, DefaultRootWindow(nudge_), &mask, 1);
  XSync(nudge_, False);
  return true;
}

bool KeyEventStream::read_raw_events() {
  bool held_back = false;
  while (XPending(nudge_) > 0) {
    XEvent raw;
    XNextEvent(nudge_, &raw);
    if (!XGetEventData(nudge_, &raw.xcookie)) continue;
    const auto* event = static_cast<const XIRawEvent*>(raw.xcookie.data);
    const bool button = event->evtype == XI_RawButtonPress || event->evtype == XI_RawButtonRelease;
    // Keys, and the followed buttons (other buttons wake nobody).
    held_back = held_back || !button ||
                (event->detail > 0 && event->detail < 16 &&
                 (kFollowedButtons & button_bit(static_cast<unsigned int>(event->detail))) != 0);
    XFreeEventData(nudge_, &raw.xcookie);
  }
  return held_back;
}

void KeyEventStream::run() {
  if (!XRecordEnableContextAsync(data_, context_, &KeyEventStream::on_data,
                                 reinterpret_cast<XPointer>(this))) {
    log::warn("x11.input", "the X server refused to record key events");
  } else {
    // RECORD's data goes to on_data as it is read. A raw event of a key or a
    // followed button says that the server has recorded one; the round trip
    // of an XSync on the raw events' connection makes the server write out
    // what it still holds back (it hands RECORD's data over each time it
    // writes to clients). The recording connection itself takes no request
    // while it records.
    pollfd wait[2] = {{ConnectionNumber(data_), POLLIN, 0}, {-1, POLLIN, 0}};
    if (nudge_ != nullptr) wait[1].fd = ConnectionNumber(nudge_);
    for (;;) {
      XRecordProcessReplies(data_);
      {
        std::lock_guard lock(mutex_);
        if (ended_) break;
      }
      if (nudge_ != nullptr && read_raw_events()) {
        // What the round trip brought is read at the top of the loop.
        XSync(nudge_, False);
        continue;
      }
      if (poll(wait, 2, -1) < 0 && errno != EINTR) {
        log::warn("x11.input", "waiting for the X server's key events failed");
        break;
      }
      // A connection that has gone ends in Xlib's handler of a lost display,
      // as every other call on it would.
    }
  }
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
  }
  changed_.notify_all();
}

void KeyEventStream::on_data(XPointer closure, XRecordInterceptData* data) {
  auto* self = reinterpret_cast<KeyEventStream*>(closure);
  if (data->category == XRecordFromServer && data->data != nullptr && data->data_len >= 1) {
    const int type = data->data[0] & 0x7F;
    const unsigned char detail = data->data[1];
    if (type == KeyPress || type == KeyRelease) {
      self->apply_key(detail, type == KeyPress);
    } else if ((type == ButtonPress || type == ButtonRelease) && detail < 16 &&
               (kFollowedButtons & button_bit(detail)) != 0) {
      self->apply_button(detail, type == ButtonPress);
    }
  } else if (data->category == XRecordStartOfData) {
    {
      std::lock_guard lock(self->mutex_);
      self->started_ = true;
    }
    self->changed_.notify_all();
  } else if (data->category == XRecordEndOfData) {
    std::lock_guard lock(self->mutex_);
    self->alive_ = false;
    self->ended_ = true;
  }
  XRecordFreeData(data);
}

void KeyEventStream::apply_key(KeyCode code, bool down) {
  {
    std::lock_guard lock(mutex_);
    KeyMap& keys = state_.keys;
    if (is_down(keys, code) == down) return;  // an auto-repeat of a held key
    const int mask = 1 << (code % 8);
    keys[code / 8] = static_cast<char>(down ? (keys[code / 8] | mask) : (keys[code / 8] & ~mask));
    note_change();
  }
  changed_.notify_all();
}

void KeyEventStream::apply_button(unsigned int button, bool down) {
  {
    std::lock_guard lock(mutex_);
    const ButtonBits bit = button_bit(button);
    if (((state_.buttons & bit) != 0) == down) return;
    state_.buttons =
        static_cast<ButtonBits>(down ? (state_.buttons | bit) : (state_.buttons & ~bit));
    note_change();
  }
  changed_.notify_all();
}

void KeyEventStream::note_change() {
  ++serial_;
  history_.push_back(state_);
  if (history_.size() > kKept) history_.pop_front();
}

}  // namespace vz::platform::x11
