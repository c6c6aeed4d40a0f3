// Keeping hotkeys from other programs on a real X server (the virtual display
// of the test run): a kept key's press does not reach the focused window,
// with any lock modifier on, while the input facility still sees it; keys
// typed or sent while it is down do reach the window; what is not kept (or
// no longer kept) passes; a key another program keeps is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using vz::platform::InputError;
using vz::platform::KeepResult;

bool within(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class KeepKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static Display* const keep_alive = open_display();  // the server must not reset
    (void)keep_alive;
    display_ = open_display();
    ASSERT_NE(display_, nullptr) << "no X display";
    input_ = vz::platform::make_native_input();
    open_window();
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    input_.reset();  // its grabs go with it
    for (KeySym sym : {XK_F6, XK_F7, XK_F8, XK_Control_L, XK_a}) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), False, CurrentTime);
    }
    set_lock(XK_Caps_Lock, LockMask, false);
    set_lock(XK_Num_Lock, num_lock_mask(), false);
    XSync(display_, False);
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  static Display* open_display() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (Display* display = XOpenDisplay(nullptr)) return display;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  unsigned int modifier_state() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask;
  }
  unsigned int num_lock_mask() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    const KeyCode code = XKeysymToKeycode(display_, XK_Num_Lock);
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == code) mask = 1u << modifier;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }
  // Switches a lock key's lock on or off.
  void set_lock(KeySym sym, unsigned int mask, bool on) {
    if (mask == 0) return;
    if (((modifier_state() & mask) != 0) != on) tap(sym);
  }

  void open_window() {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 100, 100, 300, 200, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, 150, 100);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(100ms);  // the window manager may take the focus first
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    drain();
  }
  // The key presses the window has received since the last look, as keysyms.
  std::vector<KeySym> presses(std::chrono::milliseconds settle = 150ms) {
    std::this_thread::sleep_for(settle);
    XSync(display_, False);
    std::vector<KeySym> seen;
    XEvent event;
    while (XCheckWindowEvent(display_, window_, KeyPressMask | KeyReleaseMask, &event)) {
      if (event.type == KeyPress) seen.push_back(XLookupKeysym(&event.xkey, 0));
    }
    return seen;
  }
  void drain() { presses(0ms); }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<vz::platform::InputFacility> input_;
};

TEST_F(KeepKeysTest, AKeptKeyDoesNotReachTheFocusedWindowWithAnyLockOn) {
  ASSERT_EQ(input_->keep_keys({{"f6", ""}}), KeepResult::Kept);
  struct Locks {
    bool caps, num;
  };
  for (const Locks locks :
       {Locks{false, false}, Locks{true, false}, Locks{false, true}, Locks{true, true}}) {
    SCOPED_TRACE(std::string("caps ") + (locks.caps ? "on" : "off") + ", num " +
                 (locks.num ? "on" : "off"));
    set_lock(XK_Caps_Lock, LockMask, locks.caps);
    set_lock(XK_Num_Lock, num_lock_mask(), locks.num);
    drain();
    const std::uint64_t before = input_->last_key_event();
    tap(XK_F6);
    EXPECT_TRUE(within(10s, [&] { return input_->last_key_event() >= before + 2; }))
        << "the facility did not see F6";
    EXPECT_EQ(presses(), std::vector<KeySym>{}) << "F6 reached the focused window";
    tap(XK_F7);  // not kept
    EXPECT_EQ(presses(), std::vector<KeySym>{XK_F7});
  }
  set_lock(XK_Caps_Lock, LockMask, false);
  set_lock(XK_Num_Lock, num_lock_mask(), false);

  // Let go: F6 reaches the window again.
  ASSERT_EQ(input_->keep_keys({}), KeepResult::Kept);
  drain();
  tap(XK_F6);
  EXPECT_EQ(presses(), std::vector<KeySym>{XK_F6});
}

TEST_F(KeepKeysTest, WhileAKeptKeyIsDownOtherKeysAndTheProgramsOutputReachTheWindow) {
  ASSERT_EQ(input_->keep_keys({{"f6", ""}}), KeepResult::Kept);
  key(XK_F6, true);
  ASSERT_TRUE(within(10s, [&] { return input_->is_key_down("f6"); }));
  input_->tap_key("a");  // the program's own output, at once
  tap(XK_b);             // the user typing on
  key(XK_F6, false);
  // Both arrive (in either order: they come over two connections).
  std::vector<KeySym> seen = presses();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<KeySym>{XK_a, XK_b}));
  EXPECT_FALSE(input_->is_key_down("f6"));
}

TEST_F(KeepKeysTest, AModifierCombinationIsKeptOnlyWithItsModifierDown) {
  ASSERT_EQ(input_->keep_keys({{"ctrl", "f7"}}), KeepResult::Kept);
  tap(XK_F7);
  EXPECT_EQ(presses(), std::vector<KeySym>{XK_F7});
  key(XK_Control_L, true);
  tap(XK_F7);
  key(XK_Control_L, false);
  EXPECT_EQ(presses(), std::vector<KeySym>{XK_Control_L}) << "ctrl itself passes, F7 does not";
  // The order of the two names does not matter.
  ASSERT_EQ(input_->keep_keys({{"f7", "ctrl"}}), KeepResult::Kept);
  key(XK_Control_L, true);
  tap(XK_F7);
  key(XK_Control_L, false);
  EXPECT_EQ(presses(), std::vector<KeySym>{XK_Control_L});
}

TEST_F(KeepKeysTest, WhatCannotBeKeptIsSaidAndPasses) {
  EXPECT_EQ(input_->keep_keys({{"ctrl", ""}}), KeepResult::Unsupported);
  EXPECT_EQ(input_->keep_keys({{"a", "f7"}}), KeepResult::Unsupported);
  EXPECT_EQ(input_->keep_keys({{"ctrl", "shift"}}), KeepResult::Unsupported);
  // What can be kept is kept beside what cannot.
  EXPECT_EQ(input_->keep_keys({{"ctrl", ""}, {"f6", ""}}), KeepResult::Unsupported);
  drain();
  tap(XK_F6);
  EXPECT_EQ(presses(), std::vector<KeySym>{});
  EXPECT_THROW(input_->keep_keys({{"no such key", ""}}), InputError);
  tap(XK_F6);
  EXPECT_EQ(presses(), std::vector<KeySym>{}) << "a refused request changed what is kept";

  // Another program holds F8 already: reported, and F8 goes to that program.
  const Window root = DefaultRootWindow(display_);
  XGrabKey(display_, XKeysymToKeycode(display_, XK_F8), 0, root, False, GrabModeAsync,
           GrabModeAsync);
  XSync(display_, False);
  EXPECT_EQ(input_->keep_keys({{"f8", ""}}), KeepResult::Taken);
  XUngrabKey(display_, XKeysymToKeycode(display_, XK_F8), 0, root);
  XSync(display_, False);
}

}  // namespace
