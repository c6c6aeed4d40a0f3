// The X11 input facility against a real X server (the virtual display of the
// test run): key state as the server sees it, synthetic output arriving at a
// window, and the engine releasing a held output when the program ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/key_name_cases.h"
#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using vz::platform::InputError;
using vz::platform::InputFacility;
using vz::platform::MouseButton;

// The test's own connection to the display, apart from the facility's.
class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An X server without clients resets itself, and refuses connections
    // while it does: keep one connection for the whole run, and retry.
    static Display* const keep_alive = open_display();
    (void)keep_alive;
    display_ = open_display();
    ASSERT_NE(display_, nullptr) << "no X display (DISPLAY is not set or not reachable)";
    input_ = vz::platform::make_native_input();
  }
  static Display* open_display() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (Display* display = XOpenDisplay(nullptr)) return display;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    // Leave no key or button down for the next test.
    for (KeyCode code : pressed_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (unsigned int button : pressed_buttons_) {
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    XSync(display_, False);
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  KeyCode code_of(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    EXPECT_NE(code, 0) << XKeysymToString(sym);
    return code;
  }
  void press(KeySym sym) {
    const KeyCode code = code_of(sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    pressed_.push_back(code);
  }
  void release(KeySym sym) {
    XTestFakeKeyEvent(display_, code_of(sym), False, CurrentTime);
    XSync(display_, False);
  }
  // A mouse button of the server, as the user's mouse presses it.
  void press_button(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    pressed_buttons_.push_back(button);
  }
  void release_button(unsigned int button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  bool server_sees_down(KeyCode code) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }
  unsigned int pointer_buttons() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask;
  }
  static bool within(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // A mapped, focused window under the pointer that reports key and button
  // events. Every test that sends keys or clicks opens one, so that they
  // reach neither the desktop's menus nor a message box of the window manager.
  void open_window() {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 100, 100, 300, 200, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | ExposureMask);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    ASSERT_TRUE(within(10s, [&] {
      XWindowAttributes attributes;
      XGetWindowAttributes(display_, window_, &attributes);
      return attributes.map_state == IsViewable;
    }));
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, 150, 100);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    // Let the window manager settle (it may take the focus for itself first).
    std::this_thread::sleep_for(100ms);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    drain_events();
  }
  void drain_events() {
    XEvent event;
    while (XCheckWindowEvent(display_, window_,
                             KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask,
                             &event)) {
    }
  }
  // The next key or button event at the window, waiting at most `timeout`.
  bool next_input_event(XEvent& event, std::chrono::milliseconds timeout = 10s) {
    return within(timeout, [&] {
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.xany.window == window_ &&
            (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
             event.type == ButtonRelease)) {
          return true;
        }
      }
      return false;
    });
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<KeyCode> pressed_;
  std::vector<unsigned int> pressed_buttons_;
  std::unique_ptr<InputFacility> input_;
};

TEST_F(X11InputTest, AKeyPressedThroughXTestIsSeenDown) {
  open_window();  // the keys go to the test's window, not to whatever has the focus
  struct Case {
    KeySym pressed;
    std::vector<std::string> down;
    std::vector<std::string> up;
  };
  const std::vector<Case> cases = {
      {XK_a, {"a", "A"}, {"b", "shift"}},
      {XK_F6, {"f6"}, {"f7"}},
      {XK_Control_R, {"ctrl", "control", "right ctrl"}, {"left ctrl", "shift"}},
      {XK_Control_L, {"ctrl", "left ctrl"}, {"right ctrl"}},
      {XK_Shift_L, {"shift", "left shift"}, {"right shift", "ctrl"}},
      {XK_Shift_R, {"shift", "right shift"}, {"left shift"}},
      {XK_Alt_L, {"alt"}, {"ctrl"}},
      {XK_Super_R, {"windows", "meta"}, {"alt"}},
      {XK_1, {"1", "!"}, {"2", "@"}},
      {XK_Next, {"page down", "pagedown"}, {"page up"}},
      {XK_Print, {"print screen", "printscreen"}, {"pause"}},
      {XK_Num_Lock, {"num lock", "numlock"}, {"caps lock"}},
      {XK_space, {"space", " "}, {"enter"}},
      {XK_Escape, {"esc", "escape"}, {"tab"}},
      {XK_KP_Enter, {"enter", "num enter"}, {"space"}},
      {XK_Menu, {"contextmenu", "menu"}, {"esc"}},
      {XK_ISO_Level3_Shift, {"altgraph"}, {"ctrl"}},
      {XK_KP_5, {"num 5", "numpad5"}, {"5"}},
      {XK_slash, {"/", "?"}, {"num /"}},
  };
  for (const auto& c : cases) {
    const std::string what = XKeysymToString(c.pressed);
    for (const auto& name : c.down) EXPECT_FALSE(input_->is_key_down(name)) << what << " " << name;
    press(c.pressed);
    // The facility learns of the change from the server's event stream, a
    // moment after the server itself.
    const std::string& first = c.down.front();
    EXPECT_TRUE(within(10s, [&] { return input_->is_key_down(first); })) << what;
    for (const auto& name : c.down) EXPECT_TRUE(input_->is_key_down(name)) << what << " " << name;
    for (const auto& name : c.up) EXPECT_FALSE(input_->is_key_down(name)) << what << " " << name;
    release(c.pressed);
    EXPECT_TRUE(within(10s, [&] { return !input_->is_key_down(first); })) << what;
    for (const auto& name : c.down) EXPECT_FALSE(input_->is_key_down(name)) << what << " " << name;
  }
  // Num Lock toggled the lock on the server: toggle it back.
  press(XK_Num_Lock);
  release(XK_Num_Lock);
}

TEST_F(X11InputTest, KnowsTheNamesOfTheKeyTableAndRejectsOthers) {
  // The same list runs through the Windows facility under Wine.
  for (const auto& c : vz::test::key_name_cases()) {
    SCOPED_TRACE(c.name);
    if (c.known) {
      EXPECT_NO_THROW(EXPECT_FALSE(input_->is_key_down(c.name)));
    } else {
      EXPECT_THROW(input_->is_key_down(c.name), InputError);
      EXPECT_THROW(input_->tap_key(c.name), InputError);
      EXPECT_THROW(input_->press_key(c.name), InputError);
      EXPECT_THROW(input_->release_key(c.name), InputError);
    }
  }
}

TEST_F(X11InputTest, AClickSentByTheFacilityArrivesAtAWindow) {
  open_window();
  ASSERT_TRUE(input_->has_mouse());
  const std::pair<MouseButton, unsigned int> buttons[] = {
      {MouseButton::Left, Button1}, {MouseButton::Right, Button3}, {MouseButton::Middle, Button2}};
  for (const auto& [button, x_button] : buttons) {
    input_->click(button);
    XEvent event;
    ASSERT_TRUE(next_input_event(event)) << x_button;
    EXPECT_EQ(event.type, ButtonPress);
    EXPECT_EQ(event.xbutton.button, x_button);
    ASSERT_TRUE(next_input_event(event)) << x_button;
    EXPECT_EQ(event.type, ButtonRelease);
    EXPECT_EQ(event.xbutton.button, x_button);
  }
}

TEST_F(X11InputTest, KeysSentByTheFacilityArriveAtTheFocusedWindow) {
  open_window();
  // "!" is sent as the key that carries it; F13 has no key on this layout
  // and is bound to a spare keycode first.
  const std::pair<std::string, KeySym> keys[] = {
      {"b", XK_b}, {"f6", XK_F6}, {"!", XK_1}, {"page down", XK_Next}, {"f13", XK_F13}};
  for (const auto& [name, sym] : keys) {
    input_->tap_key(name);
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event;
      ASSERT_TRUE(next_input_event(event)) << name;
      EXPECT_EQ(event.type, type) << name;
      EXPECT_EQ(XLookupKeysym(&event.xkey, 0), sym) << name;
    }
  }
  // Once bound, F13 is seen down while pressed.
  input_->press_key("f13");
  EXPECT_TRUE(within(10s, [&] { return input_->is_key_down("f13"); }));
  input_->release_key("f13");
  EXPECT_TRUE(within(10s, [&] { return !input_->is_key_down("f13"); }));
}

TEST_F(X11InputTest, PressAndReleaseHoldTheKeyAndTheButtonOnTheServer) {
  open_window();  // buttons go to the test's window, not to the desktop's menus
  const KeyCode c = code_of(XK_c);
  input_->press_key("c");
  EXPECT_TRUE(within(10s, [&] { return server_sees_down(c); }));
  input_->release_key("c");
  EXPECT_TRUE(within(10s, [&] { return !server_sees_down(c); }));

  input_->press_button(MouseButton::Right);
  EXPECT_TRUE(within(10s, [&] { return (pointer_buttons() & Button3Mask) != 0; }));
  input_->release_button(MouseButton::Right);
  EXPECT_TRUE(within(10s, [&] { return (pointer_buttons() & Button3Mask) == 0; }));
}

TEST_F(X11InputTest, ManyThreadsMayUseTheFacilityAtOnce) {
  open_window();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          input_->is_key_down(t % 2 ? "ctrl" : "f6");
          if (i % 20 == 0) input_->tap_key("f24");
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(X11InputTest, TheEngineReleasesAHeldOutputWhenTheProgramEnds) {
  struct Case {
    const char* action;
    std::function<bool()> held;
  };
  open_window();
  const KeyCode d = code_of(XK_d);
  const Case cases[] = {
      {"d", [&] { return server_sees_down(d); }},
      {"left_click", [&] { return (pointer_buttons() & Button1Mask) != 0; }},
  };
  for (const auto& c : cases) {
    vz::Clicker clicker(*input_, vz::platform::system_clock());
    clicker.output_action.store(c.action);
    clicker.timing_unit.store("hold");
    clicker.set_activation(true);
    ASSERT_TRUE(within(10s, c.held)) << c.action;
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(c.held()) << c.action;

    clicker.stop();
    EXPECT_TRUE(clicker.wait_output_released(5s)) << c.action;
    // The release has been sent; the server sees it as soon as it arrives.
    EXPECT_TRUE(within(100ms, [&] { return !c.held(); })) << c.action;
    EXPECT_TRUE(clicker.wait_threads_ended(10s)) << c.action;
  }
}

TEST_F(X11InputTest, TheListenerSeesEveryShortTapButNotAKeySetWhileHeld) {
  open_window();
  ASSERT_TRUE(input_->has_key_events()) << "the server has no RECORD extension";
  vz::Clicker clicker(*input_, vz::platform::system_clock());
  clicker.timing_unit.store("hold");  // no output: the workers end at once
  clicker.start_key_listener();

  // The page sets the key while it is still down: nothing happens, not even
  // at its release.
  press(XK_F6);
  // The page learns of the key from the window's own key event, well after
  // the server has reported it.
  std::this_thread::sleep_for(20ms);
  clicker.toggle_key.store("f6");
  std::this_thread::sleep_for(100ms);
  release(XK_F6);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clicker.generation(), 0u);

  // Taps of 2 ms, each shorter than any poll: every one toggles.
  const KeyCode f6 = code_of(XK_F6);
  for (std::uint64_t tap = 1; tap <= 20; ++tap) {
    XTestFakeKeyEvent(display_, f6, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(2ms);
    XTestFakeKeyEvent(display_, f6, False, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(within(10s, [&] { return clicker.generation() == tap; })) << tap;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(clicker.generation(), 20u);
  EXPECT_FALSE(clicker.activated);
  clicker.stop();
  EXPECT_TRUE(clicker.wait_threads_ended(10s));
}

// The mouse's middle, back and forward buttons, as X numbers them.
struct ButtonCase {
  const char* name;
  unsigned int button;
};
constexpr ButtonCase kTriggerButtons[] = {
    {"mouse middle", 2}, {"mouse back", 8}, {"mouse forward", 9}};

TEST_F(X11InputTest, TheMiddleBackAndForwardButtonsAreSeenDownWhilePressed) {
  open_window();  // the buttons go to the test's window, not to the desktop's menus
  ASSERT_TRUE(input_->has_key_events()) << "the server has no RECORD extension";
  for (const auto& [name, button] : kTriggerButtons) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(input_->is_key_down(name));
    const std::uint64_t before = input_->last_key_event();
    press_button(button);
    EXPECT_TRUE(within(10s, [&] { return input_->is_key_down(name); }));
    const std::uint64_t pressed = input_->last_key_event();
    EXPECT_EQ(pressed, before + 1);
    for (const auto& other : kTriggerButtons) {
      if (other.button != button) {
        EXPECT_FALSE(input_->is_key_down(other.name)) << other.name;
      }
    }
    EXPECT_FALSE(input_->is_key_down("f6"));
    release_button(button);
    EXPECT_TRUE(within(10s, [&] { return !input_->is_key_down(name); }));
    // Each change is a key event, with the state after it kept.
    EXPECT_EQ(input_->last_key_event(), before + 2);
    EXPECT_FALSE(input_->was_key_down(name, before));
    EXPECT_TRUE(input_->was_key_down(name, pressed));
    EXPECT_FALSE(input_->was_key_down(name, before + 2));
  }
}

TEST_F(X11InputTest, ClicksAndTheWheelWakeNobody) {
  // Left and right clicks (the clicker's own output among them) and the
  // wheel's buttons 4-7 are not followed: no key event, no wake-up.
  open_window();
  ASSERT_TRUE(input_->has_key_events());
  const std::uint64_t before = input_->last_key_event();
  for (unsigned int button : {1u, 3u, 4u, 5u, 6u, 7u}) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
  XSync(display_, False);
  // A followed button after them: once it is seen, the others have been.
  press_button(8);
  ASSERT_TRUE(within(10s, [&] { return input_->is_key_down("mouse back"); }));
  EXPECT_EQ(input_->last_key_event(), before + 1);
  release_button(8);
}

TEST_F(X11InputTest, AMiddleButtonAlreadyDownAtTheStartIsSeenDown) {
  // The pointer's button mask is the start state of the middle button.
  open_window();
  press_button(2);
  auto input = vz::platform::make_native_input();
  EXPECT_TRUE(input->is_key_down("mouse middle"));
  EXPECT_FALSE(input->is_key_down("mouse back"));
  release_button(2);
  EXPECT_TRUE(within(10s, [&] { return !input->is_key_down("mouse middle"); }));
}

TEST_F(X11InputTest, AButtonsNameSendsThatButton) {
  open_window();
  const auto expect_event = [&](int type, unsigned int button) {
    XEvent event;
    ASSERT_TRUE(next_input_event(event));
    EXPECT_EQ(event.type, type);
    EXPECT_EQ(event.xbutton.button, button);
  };
  for (const auto& [name, button] : kTriggerButtons) {
    SCOPED_TRACE(name);
    input_->tap_key(name);
    expect_event(ButtonPress, button);
    expect_event(ButtonRelease, button);
    input_->press_key(name);
    EXPECT_TRUE(within(10s, [&] { return input_->is_key_down(name); }));
    expect_event(ButtonPress, button);
    input_->release_key(name);
    EXPECT_TRUE(within(10s, [&] { return !input_->is_key_down(name); }));
    expect_event(ButtonRelease, button);
  }
}

// The listener on the real facility, driven as the user drives it.
class X11TriggerTest : public X11InputTest {
 protected:
  void SetUp() override {
    X11InputTest::SetUp();
    open_window();
    ASSERT_TRUE(input_->has_key_events()) << "the server has no RECORD extension";
    clicker_ = std::make_unique<vz::Clicker>(*input_, vz::platform::system_clock());
    clicker_->timing_unit.store("hold");  // no output: the workers end at once
  }
  void TearDown() override {
    if (clicker_) {
      clicker_->stop();
      EXPECT_TRUE(clicker_->wait_threads_ended(10s));
    }
    X11InputTest::TearDown();
  }
  // A trigger: a key (keysym) or a button (number).
  struct Input {
    std::string name;
    KeySym sym = 0;
    unsigned int button = 0;
  };
  void down(const Input& input) {
    if (input.button != 0) {
      press_button(input.button);
    } else {
      press(input.sym);
    }
  }
  void up(const Input& input) {
    if (input.button != 0) {
      release_button(input.button);
    } else {
      release(input.sym);
    }
  }
  bool activated_within(bool on, std::chrono::milliseconds timeout = 10s) {
    return within(timeout, [&] { return clicker_->activated.load() == on; });
  }
  // Nothing more happens for a while.
  void expect_generation_stays(std::uint64_t generation) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clicker_->generation(), generation);
  }
  std::unique_ptr<vz::Clicker> clicker_;
};

TEST_F(X11TriggerTest, EachButtonStartsAndStopsTheOutputAloneOrInACombination) {
  const Input ctrl{"ctrl", XK_Control_L};
  for (const auto& [name, button] : kTriggerButtons) {
    const Input b{name, 0, button};
    for (bool hold_mode : {false, true}) {
      for (bool combination : {false, true}) {
        SCOPED_TRACE(std::string(name) + (hold_mode ? " hold-to-run" : " toggle") +
                     (combination ? " with ctrl" : ""));
        clicker_->hold_mode = hold_mode;
        clicker_->double_mode = combination;
        clicker_->toggle_key.store(combination ? "ctrl" : name);
        clicker_->second_key.store(combination ? std::optional<std::string>(name) : std::nullopt);
        clicker_->start_key_listener();
        const std::uint64_t start = clicker_->generation();

        if (combination) down(ctrl);
        down(b);
        ASSERT_TRUE(activated_within(true));
        up(b);
        if (hold_mode) {
          EXPECT_TRUE(activated_within(false));
          EXPECT_EQ(clicker_->generation(), start + 2);
        } else {
          expect_generation_stays(start + 1);
          EXPECT_TRUE(clicker_->activated);
          down(b);
          EXPECT_TRUE(activated_within(false));
          up(b);
          expect_generation_stays(start + 2);
        }
        if (combination) up(ctrl);
        // The next case's own listener.
        clicker_->stop();
        ASSERT_TRUE(clicker_->wait_threads_ended(10s));
        clicker_ = std::make_unique<vz::Clicker>(*input_, vz::platform::system_clock());
        clicker_->timing_unit.store("hold");
      }
    }
  }
}

TEST_F(X11TriggerTest, ABackButtonStopsWhatAKeyStarted) {
  clicker_->toggle_key.store("f6");
  clicker_->different_turn_off = true;
  clicker_->turn_off_key.store("mouse back");
  clicker_->start_key_listener();
  press(XK_F6);
  release(XK_F6);
  ASSERT_TRUE(activated_within(true));
  press(XK_F6);
  release(XK_F6);
  expect_generation_stays(1);
  press_button(8);
  EXPECT_TRUE(activated_within(false));
  release_button(8);
}

TEST_F(X11TriggerTest, AHeldModifierDoesNotBlockATrigger) {
  // Shift held (running in a game), then F6 or a mouse button pressed and
  // released twice: on, then off, both times with Shift still down.
  const Input triggers[] = {{"f6", XK_F6}, {"mouse middle", 0, 2}, {"mouse forward", 0, 9}};
  const Input modifiers[] = {{"shift", XK_Shift_L}, {"ctrl", XK_Control_R}, {"alt", XK_Alt_L}};
  for (const Input& modifier : modifiers) {
    for (const Input& trigger : triggers) {
      SCOPED_TRACE(trigger.name + " with " + modifier.name + " held");
      auto clicker = std::make_unique<vz::Clicker>(*input_, vz::platform::system_clock());
      clicker->timing_unit.store("hold");
      clicker->toggle_key.store(trigger.name);
      clicker->start_key_listener();
      down(modifier);
      for (bool on : {true, false}) {
        down(trigger);
        EXPECT_TRUE(within(10s, [&] { return clicker->activated.load() == on; })) << on;
        up(trigger);
      }
      up(modifier);
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(clicker->generation(), 2u);
      clicker->stop();
      ASSERT_TRUE(clicker->wait_threads_ended(10s));
    }
  }
}

TEST_F(X11TriggerTest, AKeyHeldTwoSecondsWithAutoRepeatTogglesOnce) {
  // The server repeats a held key (after 660 ms, every 40 ms on Xvfb); the
  // test's window gets each repeat as a release and a press. In toggle mode
  // the whole hold is one press; in hold-to-run the output stays on until
  // the real release.
  XKeyboardState keyboard;
  XGetKeyboardControl(display_, &keyboard);
  ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn);
  for (bool hold_mode : {false, true}) {
    SCOPED_TRACE(hold_mode ? "hold-to-run" : "toggle");
    auto clicker = std::make_unique<vz::Clicker>(*input_, vz::platform::system_clock());
    clicker->timing_unit.store("hold");
    clicker->toggle_key.store("f6");
    clicker->hold_mode = hold_mode;
    clicker->start_key_listener();
    drain_events();
    press(XK_F6);
    ASSERT_TRUE(within(10s, [&] { return clicker->activated.load(); }));
    int presses = 0, releases = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
      XEvent event;
      if (next_input_event(event, 50ms)) {
        if (event.type == KeyPress) ++presses;
        if (event.type == KeyRelease) ++releases;
      }
      EXPECT_TRUE(clicker->activated) << "switched off while held";
      EXPECT_EQ(clicker->generation(), 1u);
    }
    // The server did repeat the key: 30-odd presses in 2 s.
    EXPECT_GE(presses, 10);
    EXPECT_GE(releases, 9);
    release(XK_F6);
    if (hold_mode) {
      EXPECT_TRUE(within(10s, [&] { return !clicker->activated.load(); }));
      EXPECT_EQ(clicker->generation(), 2u);
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(clicker->generation(), 1u);
      EXPECT_TRUE(clicker->activated);
    }
    clicker->stop();
    ASSERT_TRUE(clicker->wait_threads_ended(10s));
  }
}

TEST_F(X11InputTest, AKeyHeldLongIsOnePressForTheListener) {
  // However the server repeats a held key, the listener sees it down once.
  open_window();
  vz::Clicker clicker(*input_, vz::platform::system_clock());
  clicker.timing_unit.store("hold");
  clicker.toggle_key.store("f7");
  clicker.start_key_listener();
  press(XK_F7);
  EXPECT_TRUE(within(10s, [&] { return clicker.activated.load(); }));
  std::this_thread::sleep_for(1500ms);
  release(XK_F7);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clicker.generation(), 1u);
  EXPECT_TRUE(clicker.activated);
  clicker.stop();
  EXPECT_TRUE(clicker.wait_threads_ended(10s));
}

// A key's code is its keycode: pressed and released by it, whatever the
// layout now says of the key's name.
TEST_F(X11InputTest, AKeyIsSentAndAskedAboutByItsCode) {
  open_window();
  const KeyCode a = code_of(XK_a);
  EXPECT_EQ(input_->key_code("a"), std::to_string(a));
  EXPECT_EQ(input_->key_code("!"), std::to_string(code_of(XK_1)));
  input_->press_code(std::to_string(a));
  pressed_.push_back(a);
  EXPECT_TRUE(within(10s, [&] { return server_sees_down(a); }));
  EXPECT_TRUE(within(10s, [&] { return input_->is_code_down(std::to_string(a)); }));
  input_->release_code(std::to_string(a));
  EXPECT_FALSE(server_sees_down(a));  // the release was waited for
  EXPECT_TRUE(within(10s, [&] { return !input_->is_code_down(std::to_string(a)); }));
  for (const char* bad : {"", "a", "38x", "-1", "0", "7", "256", "1000", " 38"}) {
    EXPECT_THROW(input_->press_code(bad), InputError) << bad;
    EXPECT_THROW(input_->release_code(bad), InputError) << bad;
    EXPECT_THROW(input_->is_code_down(bad), InputError) << bad;
  }
  EXPECT_THROW(input_->key_code("no such key"), InputError);
}

// Characters no key of the layout carries share a few spare keycodes: any
// number of them can be sent one after another, a held one keeps its
// keycode, and the keyboard is as it was found once the facility is done.
TEST_F(X11InputTest, CharactersOffTheLayoutReuseAFewSpareKeycodesAndTheKeymapIsRestored) {
  const auto keymap = [&] {
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    std::vector<std::vector<KeySym>> codes(static_cast<std::size_t>(max_code + 1));
    for (int code = min_code; code <= max_code; ++code) {
      for (int i = 0; i < per_code; ++i) {
        const KeySym sym = map[(code - min_code) * per_code + i];
        if (sym != NoSymbol) codes[static_cast<std::size_t>(code)].push_back(sym);
      }
    }
    XFree(map);
    return codes;
  };
  const auto changed_since = [](const std::vector<std::vector<KeySym>>& before,
                                const std::vector<std::vector<KeySym>>& after) {
    int changed = 0;
    for (std::size_t code = 0; code < before.size() && code < after.size(); ++code) {
      if (before[code] != after[code]) ++changed;
    }
    return changed;
  };
  const auto found = keymap();
  open_window();

  // Held while the others are sent: its keycode is not taken from it.
  const KeySym held_sym = 0x01000000 + 0x20AC;  // the euro sign
  input_->press_key("\u20ac");
  EXPECT_TRUE(within(10s, [&] { return input_->is_key_down("\u20ac"); }));
  const std::string held_code = input_->key_code("\u20ac");
  // The keysym the server now has for an event's key (this client's own copy
  // of the keymap may lag behind the changes).
  const auto sym_of = [&](const XEvent& event) {
    int per_code = 0;
    KeySym* syms =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(event.xkey.keycode), 1, &per_code);
    const KeySym sym = syms != nullptr && per_code > 0 ? syms[0] : NoSymbol;
    if (syms != nullptr) XFree(syms);
    return sym;
  };
  XEvent event;
  ASSERT_TRUE(next_input_event(event));
  EXPECT_EQ(sym_of(event), held_sym);

  const std::pair<const char*, char32_t> characters[] = {
      {"\u00e9", U'\u00e9'}, {"\u00e8", U'\u00e8'}, {"\u00e0", U'\u00e0'}, {"\u00e7", U'\u00e7'},
      {"\u00f9", U'\u00f9'}, {"\u00df", U'\u00df'}, {"\u00f1", U'\u00f1'}, {"\u00f8", U'\u00f8'},
      {"\u00e5", U'\u00e5'}, {"\u00e6", U'\u00e6'}, {"\u0153", U'\u0153'}, {"\u0142", U'\u0142'},
      {"\u017c", U'\u017c'}, {"\u017a", U'\u017a'}, {"\u0107", U'\u0107'}, {"\u0144", U'\u0144'},
      {"\u0151", U'\u0151'}, {"\u0171", U'\u0171'}, {"\u0105", U'\u0105'}, {"\u0119", U'\u0119'},
      {"\u0159", U'\u0159'}, {"\u017e", U'\u017e'}, {"\u011f", U'\u011f'}, {"\u015f", U'\u015f'},
      {"\u00fe", U'\u00fe'},
  };
  int sent = 0;
  for (const auto& [name, character] : characters) {
    SCOPED_TRACE(name);
    const KeySym sym = character < 0x100 ? character : 0x01000000 + character;
    ASSERT_EQ(XKeysymToKeycode(display_, sym), 0) << "already on the layout";
    ASSERT_NO_THROW(input_->tap_key(name));
    for (int type : {KeyPress, KeyRelease}) {
      ASSERT_TRUE(next_input_event(event));
      EXPECT_EQ(event.type, type);
      EXPECT_EQ(sym_of(event), sym);
    }
    ++sent;
    EXPECT_LE(changed_since(found, keymap()), 4);
    EXPECT_EQ(input_->key_code("\u20ac"), held_code);
  }
  EXPECT_EQ(sent, 25);
  EXPECT_TRUE(input_->is_key_down("\u20ac"));
  input_->release_key("\u20ac");
  EXPECT_TRUE(within(10s, [&] { return !input_->is_key_down("\u20ac"); }));

  input_->restore_keyboard();
  EXPECT_EQ(changed_since(found, keymap()), 0);
  // Sending again binds again; a facility that goes restores what it bound.
  input_->tap_key("\u00e9");
  EXPECT_EQ(changed_since(found, keymap()), 1);
  input_.reset();
  EXPECT_EQ(changed_since(found, keymap()), 0);
}

// The corner stop's view of the desktop: the pointer where the server has
// it, and the monitors RandR reports, monitors set by hand included.
TEST_F(X11InputTest, ThePointerAndTheMonitorsAreTheServersOwn) {
  const Window root = DefaultRootWindow(display_);
  const int width = DisplayWidth(display_, DefaultScreen(display_));
  const int height = DisplayHeight(display_, DefaultScreen(display_));
  ASSERT_TRUE(input_->can_place_pointer());
  for (const vz::platform::ScreenPoint target :
       {vz::platform::ScreenPoint{3, 4}, vz::platform::ScreenPoint{width - 1, height - 1}}) {
    XWarpPointer(display_, 0, root, 0, 0, 0, 0, target.x, target.y);
    XSync(display_, False);
    EXPECT_EQ(input_->pointer_position(), target);
  }
  const std::vector<vz::platform::ScreenRect> screen = input_->monitors();
  ASSERT_FALSE(screen.empty());
  bool whole = false;
  for (const vz::platform::ScreenRect& r : screen)
    whole = whole || r == vz::platform::ScreenRect{0, 0, width, height};
  EXPECT_TRUE(whole) << "the screen's own monitor is missing";

  // A monitor set by hand on the left half shows up.
  XRRMonitorInfo* left = XRRAllocateMonitor(display_, 0);
  ASSERT_NE(left, nullptr);
  left->name = XInternAtom(display_, "vz-test-half", False);
  left->x = 0;
  left->y = 0;
  left->width = width / 2;
  left->height = height;
  left->mwidth = 100;
  left->mheight = 100;
  XRRSetMonitor(display_, root, left);
  XSync(display_, False);
  const std::vector<vz::platform::ScreenRect> split = input_->monitors();
  XRRDeleteMonitor(display_, root, left->name);
  XSync(display_, False);
  XRRFreeMonitors(left);
  bool half = false;
  for (const vz::platform::ScreenRect& r : split)
    half = half || r == vz::platform::ScreenRect{0, 0, width / 2, height};
  EXPECT_TRUE(half) << "the monitor set by hand is missing";
}

// The corner stop on the real server: the engine, watching through the X11
// facility, ends the output within 400 ms of the pointer reaching a corner,
// on the screen's own corner and on a corner that only a two-monitor layout
// makes (RandR monitors set on the test's display and removed again). A
// loaded machine may hold up any one trial: each must stop within 2 s, and
// the best of three within 400 ms.
TEST_F(X11InputTest, TheCornerStopEndsTheOutputWithin400ms) {
  const Window root = DefaultRootWindow(display_);
  const int width = DisplayWidth(display_, DefaultScreen(display_));
  const int height = DisplayHeight(display_, DefaultScreen(display_));
  const auto warp = [&](int x, int y) {
    XWarpPointer(display_, 0, root, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  };
  const auto best_of_three = [&](int x, int y) {
    std::chrono::steady_clock::duration best = std::chrono::hours(1);
    for (int trial = 0; trial < 3; ++trial) {
      vz::Clicker clicker(*input_, vz::platform::system_clock());
      clicker.corner_stop.store(true);  // no output: only the watch is at work
      warp(width / 3, height / 3);
      clicker.set_activation(true);
      std::this_thread::sleep_for(120ms);
      EXPECT_TRUE(clicker.activated.load()) << "stopped before the pointer moved";
      warp(x, y);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(within(10s, [&] { return !clicker.activated.load(); })) << x << "," << y;
      const auto took = std::chrono::steady_clock::now() - start;
      std::printf("corner %d,%d: output off %lld ms after the pointer arrived\n", x, y,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      best = std::min(best, took);
      clicker.stop();
      EXPECT_TRUE(clicker.wait_threads_ended(10s));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(best);
  };

  EXPECT_LE(best_of_three(width - 1, height - 1), 400ms) << "the screen's corner";

  // Two monitors side by side: the left one's bottom-right corner.
  struct Layout {
    Display* display;
    Window root;
    std::vector<Atom> names;
    ~Layout() {
      for (Atom name : names) XRRDeleteMonitor(display, root, name);
      XSync(display, False);
    }
  } layout{display_, root, {}};
  for (const auto& [name, x, w] : {std::tuple{"vz-test-left", 0, width / 2},
                                   std::tuple{"vz-test-right", width / 2, width - width / 2}}) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
    ASSERT_NE(monitor, nullptr);
    monitor->name = XInternAtom(display_, name, False);
    monitor->x = x;
    monitor->y = 0;
    monitor->width = w;
    monitor->height = height;
    monitor->mwidth = 100;
    monitor->mheight = 100;
    XRRSetMonitor(display_, root, monitor);
    layout.names.push_back(monitor->name);
    XRRFreeMonitors(monitor);
  }
  XSync(display_, False);
  EXPECT_LE(best_of_three(width / 2 - 1, height - 1), 400ms) << "an inner corner of two monitors";
  warp(width / 2, height / 2);
}

// The counter's presses are the presses that arrive: with single, double
// and triple clicks, and a limit of five outputs, the window of the test
// counts exactly as many button presses as the counter says, five times the
// clicks per output.
TEST_F(X11InputTest, TheCounterCountsThePressesThatArriveWithDoubleAndTripleClicks) {
  open_window();
  for (const std::uint64_t clicks : {1u, 2u, 3u}) {
    drain_events();
    vz::Clicker clicker(*input_, vz::platform::system_clock());
    clicker.output_action.store("left_click");
    clicker.clicks_per_output.store(clicks);
    clicker.timing_value.store({20, ""});
    clicker.stop_after_outputs.store(5);
    clicker.set_activation(true);
    ASSERT_TRUE(within(20s, [&] { return !clicker.activated.load(); })) << clicks;
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(2s));
    // Every press has arrived once none has come for a second.
    std::uint64_t arrived = 0;
    XEvent event;
    while (next_input_event(event, 1s)) arrived += event.type == ButtonPress ? 1 : 0;
    const vz::Clicker::Counter counter = clicker.counter();
    std::printf(
        "%llu clicks per output: %llu outputs, counter %llu presses, %llu arrived\n",
        static_cast<unsigned long long>(clicks), static_cast<unsigned long long>(counter.outputs),
        static_cast<unsigned long long>(counter.presses), static_cast<unsigned long long>(arrived));
    EXPECT_EQ(counter.outputs, 5u);
    EXPECT_EQ(counter.presses, arrived);
    EXPECT_EQ(arrived, 5 * clicks);
  }
}

// No click in a corner on the real server: clicks every 10 ms land on a
// window of the test's own that covers the screen, and from the moment the
// pointer is in a corner none arrives there, while the output stays on until
// it has rested there and then stops. Three trials; each figure is printed.
TEST_F(X11InputTest, NoClickArrivesInACornerOnceThePointerIsThere) {
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  XEvent mapped;
  do {
    XWindowEvent(display_, window_, StructureNotifyMask, &mapped);
  } while (mapped.type != MapNotify);
  const auto warp = [&](int x, int y) {
    XWarpPointer(display_, 0, root, 0, 0, 0, 0, x, y);
    XSync(display_, False);
  };
  // The presses that have arrived so far: (x, y) on the screen.
  std::vector<std::pair<int, int>> presses;
  const auto read_presses = [&] {
    XEvent event;
    while (XCheckWindowEvent(display_, window_, ButtonPressMask | ButtonReleaseMask, &event)) {
      if (event.type == ButtonPress)
        presses.emplace_back(event.xbutton.x_root, event.xbutton.y_root);
    }
  };
  const auto in_corner = [&](const std::pair<int, int>& p) {
    return p.first >= width - 3 && p.second >= height - 3;
  };

  for (int trial = 0; trial < 3; ++trial) {
    presses.clear();
    vz::Clicker clicker(*input_, vz::platform::system_clock());
    clicker.output_action.store("left_click");
    clicker.timing_value.store({10, ""});
    clicker.corner_stop.store(true);
    warp(width / 3, height / 3);
    clicker.set_activation(true);
    ASSERT_TRUE(within(10s, [&] {
      read_presses();
      return presses.size() >= 5;
    })) << "no clicks before the corner";
    warp(width - 1, height - 1);
    const auto arrived = std::chrono::steady_clock::now();
    const std::size_t before = presses.size();
    EXPECT_TRUE(within(5s, [&] { return !clicker.activated.load(); })) << "no corner stop";
    const auto took = std::chrono::steady_clock::now() - arrived;
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(2s));
    // Every press sent has arrived once the server has answered a round trip.
    XSync(display_, False);
    std::this_thread::sleep_for(200ms);
    read_presses();
    std::size_t cornered = 0;
    for (const auto& p : presses) cornered += in_corner(p) ? 1 : 0;
    std::printf("trial %d: %zu clicks before the corner, %zu in it, output off %lld ms after\n",
                trial + 1, before, cornered,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // A click whose look at the pointer came just before the move may still
    // land there; none after it (at 10 ms, 25 would in the rest).
    EXPECT_LE(cornered, 1u) << "clicks landed in the corner";
    EXPECT_GE(took, 200ms) << "the output stopped before the pointer had rested in the corner";
  }
  warp(width / 2, height / 2);
}

}  // namespace
