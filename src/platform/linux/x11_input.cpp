// The input facility on X11: key state from XQueryKeymap, output through the
// XTest extension.
//
// Key names map to X keysyms, and keysyms to the keycodes of the keyboard:
// a modifier name covers both sides ("ctrl" is Control_L and Control_R), and
// a single character names the key that carries it ("!" is the "1" key on a
// US layout). A keysym that no key carries (F13 and up on most layouts) is
// never down; to send it, it is bound once to a keycode that carries nothing,
// the way xdotool does. A name that is neither in the table nor a single
// character is unknown and fails with InputError.
//
// Key state is a snapshot of XQueryKeymap, asked for again only when the
// server has reported key activity since the last one (through the RECORD
// extension, which sees every key event of every device, XTest's included),
// and at least once a second. The listener's hundred checks a second then
// cost no round trip to the server while nothing is typed. Without RECORD,
// every check asks the server.
//
// One Display connection serves every thread, each call under one lock; the
// activity watch has a connection and a thread of its own.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/input.h"

namespace vz::platform {

namespace {

using KeySymList = std::vector<KeySym>;

// Named keys. The first keysym of a row is the one sent; all count as down.
const std::map<std::string, KeySymList, std::less<>>& named_keys() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, KeySymList, std::less<>>{
        // Modifiers: either side.
        {"ctrl", {XK_Control_L, XK_Control_R}},
        {"control", {XK_Control_L, XK_Control_R}},
        {"left ctrl", {XK_Control_L}},
        {"right ctrl", {XK_Control_R}},
        {"shift", {XK_Shift_L, XK_Shift_R}},
        {"left shift", {XK_Shift_L}},
        {"right shift", {XK_Shift_R}},
        {"alt", {XK_Alt_L, XK_Alt_R}},
        {"left alt", {XK_Alt_L}},
        {"right alt", {XK_Alt_R}},
        {"windows", {XK_Super_L, XK_Super_R}},
        {"win", {XK_Super_L, XK_Super_R}},
        {"super", {XK_Super_L, XK_Super_R}},
        {"meta", {XK_Super_L, XK_Super_R}},
        {"os", {XK_Super_L, XK_Super_R}},
        {"command", {XK_Super_L, XK_Super_R}},
        {"left windows", {XK_Super_L}},
        {"right windows", {XK_Super_R}},
        {"altgraph", {XK_ISO_Level3_Shift, XK_Mode_switch}},
        {"alt gr", {XK_ISO_Level3_Shift, XK_Mode_switch}},
        {"altgr", {XK_ISO_Level3_Shift, XK_Mode_switch}},
        {"hyper", {XK_Hyper_L, XK_Hyper_R}},
        // Locks.
        {"caps lock", {XK_Caps_Lock}},
        {"capslock", {XK_Caps_Lock}},
        {"num lock", {XK_Num_Lock}},
        {"numlock", {XK_Num_Lock}},
        {"scroll lock", {XK_Scroll_Lock}},
        {"scrolllock", {XK_Scroll_Lock}},
        // Editing and whitespace.
        {"esc", {XK_Escape}},
        {"escape", {XK_Escape}},
        {"space", {XK_space}},
        {"spacebar", {XK_space}},
        {"enter", {XK_Return, XK_KP_Enter}},
        {"return", {XK_Return, XK_KP_Enter}},
        {"tab", {XK_Tab}},
        {"backspace", {XK_BackSpace}},
        {"insert", {XK_Insert}},
        {"ins", {XK_Insert}},
        {"delete", {XK_Delete}},
        {"del", {XK_Delete}},
        {"clear", {XK_Clear, XK_KP_Begin}},
        // Navigation.
        {"up", {XK_Up}},
        {"down", {XK_Down}},
        {"left", {XK_Left}},
        {"right", {XK_Right}},
        {"arrowup", {XK_Up}},
        {"arrowdown", {XK_Down}},
        {"arrowleft", {XK_Left}},
        {"arrowright", {XK_Right}},
        {"up arrow", {XK_Up}},
        {"down arrow", {XK_Down}},
        {"left arrow", {XK_Left}},
        {"right arrow", {XK_Right}},
        {"home", {XK_Home}},
        {"end", {XK_End}},
        {"page up", {XK_Prior}},
        {"pageup", {XK_Prior}},
        {"page down", {XK_Next}},
        {"pagedown", {XK_Next}},
        // System keys.
        {"print screen", {XK_Print}},
        {"printscreen", {XK_Print}},
        {"print", {XK_Print}},
        {"prtsc", {XK_Print}},
        {"sys req", {XK_Sys_Req, XK_Print}},
        {"pause", {XK_Pause}},
        {"break", {XK_Break, XK_Pause}},
        {"contextmenu", {XK_Menu}},
        {"context menu", {XK_Menu}},
        {"menu", {XK_Menu}},
        {"apps", {XK_Menu}},
        {"help", {XK_Help}},
        {"select", {XK_Select}},
        {"execute", {XK_Execute}},
        {"undo", {XK_Undo}},
        {"redo", {XK_Redo}},
        {"find", {XK_Find}},
        {"cancel", {XK_Cancel}},
        // Numeric keypad.
        {"num enter", {XK_KP_Enter}},
        {"numpad enter", {XK_KP_Enter}},
        {"num *", {XK_KP_Multiply}},
        {"numpad multiply", {XK_KP_Multiply}},
        {"multiply", {XK_KP_Multiply}},
        {"num +", {XK_KP_Add}},
        {"numpad add", {XK_KP_Add}},
        {"add", {XK_KP_Add}},
        {"num -", {XK_KP_Subtract}},
        {"numpad subtract", {XK_KP_Subtract}},
        {"subtract", {XK_KP_Subtract}},
        {"num /", {XK_KP_Divide}},
        {"numpad divide", {XK_KP_Divide}},
        {"divide", {XK_KP_Divide}},
        {"num .", {XK_KP_Decimal, XK_KP_Delete}},
        {"numpad decimal", {XK_KP_Decimal, XK_KP_Delete}},
        {"decimal", {XK_KP_Decimal, XK_KP_Delete}},
        {"num =", {XK_KP_Equal}},
        {"numpad equal", {XK_KP_Equal}},
        {"separator", {XK_KP_Separator}},
        // Media and browser keys, by the browser's names and by spoken ones.
        {"audiovolumemute", {XF86XK_AudioMute}},
        {"volume mute", {XF86XK_AudioMute}},
        {"audiovolumedown", {XF86XK_AudioLowerVolume}},
        {"volume down", {XF86XK_AudioLowerVolume}},
        {"audiovolumeup", {XF86XK_AudioRaiseVolume}},
        {"volume up", {XF86XK_AudioRaiseVolume}},
        {"mediaplaypause", {XF86XK_AudioPlay, XF86XK_AudioPause}},
        {"play/pause media", {XF86XK_AudioPlay, XF86XK_AudioPause}},
        {"mediastop", {XF86XK_AudioStop}},
        {"stop media", {XF86XK_AudioStop}},
        {"mediatracknext", {XF86XK_AudioNext}},
        {"next track", {XF86XK_AudioNext}},
        {"mediatrackprevious", {XF86XK_AudioPrev}},
        {"previous track", {XF86XK_AudioPrev}},
        {"browserback", {XF86XK_Back}},
        {"browser back", {XF86XK_Back}},
        {"browserforward", {XF86XK_Forward}},
        {"browser forward", {XF86XK_Forward}},
        {"browserrefresh", {XF86XK_Reload}},
        {"browser refresh", {XF86XK_Reload}},
        {"browserhome", {XF86XK_HomePage}},
        {"browser home", {XF86XK_HomePage}},
        {"browsersearch", {XF86XK_Search}},
        {"browser search", {XF86XK_Search}},
        {"launchmail", {XF86XK_Mail}},
        {"launch mail", {XF86XK_Mail}},
    };
    for (int n = 1; n <= 24; ++n) {
      t->emplace("f" + std::to_string(n), KeySymList{static_cast<KeySym>(XK_F1 + n - 1)});
    }
    for (int n = 0; n <= 9; ++n) {
      const KeySym sym = XK_KP_0 + n;
      for (const char* prefix : {"num ", "numpad ", "numpad", "kp "}) {
        t->emplace(prefix + std::to_string(n), KeySymList{sym});
      }
    }
    return t;
  }();
  return *table;
}

// The one code point of a name made of a single UTF-8 character.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t cp;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp > 0x10FFFF) return std::nullopt;
  return cp;
}

// The keysym of a character: Latin-1 characters are their own keysyms, the
// rest of Unicode is 0x01000000 + code point.
KeySym keysym_of_char(char32_t cp) {
  if (cp == U' ') return XK_space;
  if (cp < 0x100) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000 + cp);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

unsigned int x_button(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return Button1;
    case MouseButton::Middle:
      return Button2;
    case MouseButton::Right:
      return Button3;
  }
  return Button1;
}

// Watches the server's key events through RECORD and notes that the key
// state has changed; knows nothing of which keys.
class KeyActivityWatch {
 public:
  // nullptr when the server has no RECORD extension or the watch cannot start.
  static std::unique_ptr<KeyActivityWatch> start(Display* control) {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) return nullptr;
    std::unique_ptr<KeyActivityWatch> watch(new KeyActivityWatch(control));
    if (!watch->begin()) return nullptr;
    return watch;
  }

  ~KeyActivityWatch() {
    if (thread_.joinable()) {
      const char byte = 1;
      [[maybe_unused]] ssize_t ignored = write(wake_[1], &byte, 1);
      thread_.join();
    }
    if (context_ != 0) {
      XRecordDisableContext(control_, context_);
      XRecordFreeContext(control_, context_);
      XSync(control_, False);
    }
    if (data_ != nullptr) XCloseDisplay(data_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  // True when a key went down or up since the last call (or the watch has
  // just started).
  bool take_changed() { return changed_.exchange(false); }
  bool alive() const { return alive_.load(); }

 private:
  explicit KeyActivityWatch(Display* control) : control_(control) {}

  bool begin() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    data_ = XOpenDisplay(DisplayString(control_));
    if (data_ == nullptr) return false;
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return false;
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ == 0) return false;
    if (!XRecordEnableContextAsync(data_, context_, &KeyActivityWatch::on_data,
                                   reinterpret_cast<XPointer>(this))) {
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(data_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (alive_.load()) {
      XRecordProcessReplies(data_);
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
    }
    alive_ = false;
  }

  static void on_data(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<KeyActivityWatch*>(closure);
    if (data->category == XRecordFromServer) {
      self->changed_ = true;
    } else if (data->category == XRecordEndOfData) {
      self->alive_ = false;
    }
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> changed_{true};
  std::atomic<bool> alive_{true};
};

class X11Input final : public InputFacility {
 public:
  explicit X11Input(Display* display)
      : display_(display), watch_(KeyActivityWatch::start(display)) {}
  ~X11Input() override {
    watch_.reset();
    XCloseDisplay(display_);
  }

  bool is_key_down(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const Resolved& resolved = resolve(key);
    if (resolved.down_codes.empty()) return false;
    refresh_keys();
    for (KeyCode code : resolved.down_codes) {
      if (keys_[code / 8] & (1 << (code % 8))) return true;
    }
    return false;
  }

  void press_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const KeyCode code = output_code(key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XFlush(display_);
  }

  void release_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const KeyCode code = output_code(key);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  void tap_key(std::string_view key) override {
    std::lock_guard lock(mutex_);
    const KeyCode code = output_code(key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  bool has_mouse() const override { return true; }

  void click(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, x_button(button), False, CurrentTime);
    XFlush(display_);
  }

  void press_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), True, CurrentTime);
    XFlush(display_);
  }

  void release_button(MouseButton button) override {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(display_, x_button(button), False, CurrentTime);
    XFlush(display_);
  }

 private:
  struct Resolved {
    KeySymList syms;                  // the first is the one sent
    std::vector<KeyCode> down_codes;  // the keys that count as this name being down
  };

  // Asks the server for the key state when it may have changed (the lock is held).
  void refresh_keys() {
    const auto now = std::chrono::steady_clock::now();
    // Taken before asking: activity during the query marks the next one stale.
    const bool changed = watch_ == nullptr || watch_->take_changed() || !watch_->alive();
    if (!changed && now - keys_time_ < kLongestReuse) return;
    XQueryKeymap(display_, keys_);
    keys_time_ = now;
  }

  // Looks the name up (once per name; the lock is held).
  Resolved& resolve(std::string_view key) {
    if (auto it = cache_.find(std::string(key)); it != cache_.end()) return it->second;

    KeySymList syms;
    if (auto cp = single_code_point(key)) {
      syms.push_back(keysym_of_char(*cp));
    } else {
      const std::string lowered = ascii_lower(key);
      auto row = named_keys().find(lowered);
      if (row == named_keys().end()) throw InputError("unknown key name: " + std::string(key));
      syms = row->second;
    }
    Resolved resolved{syms, {}};
    for (KeySym sym : syms) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code != 0) resolved.down_codes.push_back(code);
    }
    return cache_.emplace(std::string(key), std::move(resolved)).first->second;
  }

  // The keycode that sends the name (the lock is held): the first key that
  // carries one of its keysyms, else a spare keycode bound to the first.
  KeyCode output_code(std::string_view key) {
    Resolved& resolved = resolve(key);
    if (resolved.down_codes.empty()) {
      resolved.down_codes.push_back(spare_code_for(resolved.syms.front(), key));
    }
    return resolved.down_codes.front();
  }

  // Binds `sym` to a keycode that carries no keysym, once per keysym.
  KeyCode spare_code_for(KeySym sym, std::string_view key) {
    if (auto it = bound_.find(sym); it != bound_.end()) return it->second;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (map == nullptr) throw InputError("cannot read the keyboard mapping");
    KeyCode spare = 0;
    for (int code = max_code; code >= min_code && spare == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per_code && empty; ++i) {
        empty = map[(code - min_code) * per_code + i] == NoSymbol;
      }
      if (empty && !used_spares_.count(static_cast<KeyCode>(code))) {
        spare = static_cast<KeyCode>(code);
      }
    }
    XFree(map);
    if (spare == 0) throw InputError("no free keycode to send: " + std::string(key));
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_, spare, 2, syms, 1);
    XSync(display_, False);
    used_spares_.insert(spare);
    bound_.emplace(sym, spare);
    return spare;
  }

  // A snapshot is asked for again after this long even without activity.
  static constexpr std::chrono::seconds kLongestReuse{1};

  Display* display_;
  std::unique_ptr<KeyActivityWatch> watch_;
  std::mutex mutex_;
  char keys_[32] = {};
  std::chrono::steady_clock::time_point keys_time_{};
  std::unordered_map<std::string, Resolved> cache_;
  std::map<KeySym, KeyCode> bound_;
  std::set<KeyCode> used_spares_;
};

}  // namespace

std::unique_ptr<InputFacility> make_native_input() {
  // Xlib's own locking for whatever other threads (the toolkit) do with it;
  // this facility also serialises its own use of its connection.
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw InputError("cannot open the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    throw InputError("the X server has no XTest extension");
  }
  return std::make_unique<X11Input>(display);
}

}  // namespace vz::platform
