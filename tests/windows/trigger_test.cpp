// The trigger listener on the Windows input facility, driven the way the
// user drives it: keys and the mouse's middle, back and forward buttons sent
// through SendInput, modifiers held beside a trigger, and a held key whose
// key-down messages repeat.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "test_window.h"

namespace {

using namespace std::chrono_literals;
using vz::testing::wait_until;

bool is_button(WORD vk) { return vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2; }

// A key or one of the three buttons goes down or up, as from the keyboard or
// the mouse.
void send(WORD vk, bool up) {
  INPUT in{};
  if (is_button(vk)) {
    in.type = INPUT_MOUSE;
    if (vk == VK_MBUTTON) {
      in.mi.dwFlags = up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
    } else {
      in.mi.dwFlags = up ? MOUSEEVENTF_XUP : MOUSEEVENTF_XDOWN;
      in.mi.mouseData = vk == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2;
    }
  } else {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  }
  ASSERT_EQ(SendInput(1, &in, sizeof(INPUT)), 1u);
}

struct Trigger {
  const char* name;
  WORD vk;
};
constexpr Trigger kButtons[] = {
    {"mouse middle", VK_MBUTTON}, {"mouse back", VK_XBUTTON1}, {"mouse forward", VK_XBUTTON2}};

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buttons land on a window of the test's own.
    window_.run([&] {
      ShowWindow(window_.hwnd(), SW_SHOW);
      SetForegroundWindow(window_.hwnd());
      RECT rect{};
      GetWindowRect(window_.hwnd(), &rect);
      SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    });
    // Wine brings its key state in line with the X server's as a window
    // takes the focus, which lets go of keys only SendInput pressed: the
    // trials start once that is over.
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == window_.hwnd(); }));
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    if (clicker_) end_clicker();
    for (WORD vk : {WORD(VK_F6), WORD(VK_LSHIFT), WORD(VK_LCONTROL), WORD(VK_LMENU),
                    WORD(VK_MBUTTON), WORD(VK_XBUTTON1), WORD(VK_XBUTTON2)}) {
      if ((GetAsyncKeyState(vk) & 0x8000) != 0) send(vk, true);
    }
  }

  // A clicker with its listener running, no output (the workers end at once).
  vz::Clicker& start_clicker(const std::string& toggle, std::optional<std::string> second,
                             bool hold_mode) {
    clicker_ = std::make_unique<vz::Clicker>(*input_, vz::platform::system_clock());
    clicker_->timing_unit.store("hold");
    clicker_->toggle_key.store(toggle);
    clicker_->second_key.store(second);
    clicker_->double_mode = second.has_value();
    clicker_->hold_mode = hold_mode;
    clicker_->start_key_listener();
    return *clicker_;
  }
  void end_clicker() {
    clicker_->stop();
    EXPECT_TRUE(clicker_->wait_threads_ended(2s));
    clicker_.reset();
  }
  bool activated_within(bool on) {
    return wait_until([&] { return clicker_->activated.load() == on; });
  }
  // Nothing more happens for a while (ten polls of the listener).
  void expect_generation_stays(std::uint64_t generation) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clicker_->generation(), generation);
  }

  vz::testing::TestWindow window_{L"VazizIvivize trigger target"};
  std::unique_ptr<vz::platform::InputFacility> input_ = vz::platform::make_native_input();
  std::unique_ptr<vz::Clicker> clicker_;
};

TEST_F(TriggerTest, EachButtonStartsAndStopsTheOutputAloneOrInACombination) {
  for (const Trigger& button : kButtons) {
    for (bool hold_mode : {false, true}) {
      for (bool combination : {false, true}) {
        SCOPED_TRACE(std::string(button.name) + (hold_mode ? " hold-to-run" : " toggle") +
                     (combination ? " with ctrl" : ""));
        vz::Clicker& clicker = combination
                                   ? start_clicker("ctrl", std::string(button.name), hold_mode)
                                   : start_clicker(button.name, std::nullopt, hold_mode);
        if (combination) send(VK_LCONTROL, false);
        send(button.vk, false);
        ASSERT_TRUE(activated_within(true));
        send(button.vk, true);
        if (hold_mode) {
          EXPECT_TRUE(activated_within(false));
          EXPECT_EQ(clicker.generation(), 2u);
        } else {
          expect_generation_stays(1);
          EXPECT_TRUE(clicker.activated);
          send(button.vk, false);
          EXPECT_TRUE(activated_within(false));
          send(button.vk, true);
          expect_generation_stays(2);
        }
        if (combination) send(VK_LCONTROL, true);
        end_clicker();
      }
    }
  }
}

TEST_F(TriggerTest, AHeldModifierDoesNotBlockATrigger) {
  const Trigger triggers[] = {
      {"f6", VK_F6}, {"mouse middle", VK_MBUTTON}, {"mouse back", VK_XBUTTON1}};
  const Trigger modifiers[] = {{"shift", VK_LSHIFT}, {"ctrl", VK_LCONTROL}, {"alt", VK_LMENU}};
  for (const Trigger& modifier : modifiers) {
    for (const Trigger& trigger : triggers) {
      SCOPED_TRACE(std::string(trigger.name) + " with " + modifier.name + " held");
      vz::Clicker& clicker = start_clicker(trigger.name, std::nullopt, false);
      send(modifier.vk, false);
      for (bool on : {true, false}) {
        send(trigger.vk, false);
        EXPECT_TRUE(activated_within(on)) << on;
        send(trigger.vk, true);
        std::this_thread::sleep_for(30ms);
      }
      send(modifier.vk, true);
      expect_generation_stays(2);
      EXPECT_FALSE(clicker.activated);
      end_clicker();
    }
  }
}

TEST_F(TriggerTest, AKeyHeldTwoSecondsWithRepeatedKeyDownsTogglesOnce) {
  // A held key sends key-down after key-down (here every 33 ms, as the
  // keyboard's repeat does) and one key-up at the end.
  for (bool hold_mode : {false, true}) {
    SCOPED_TRACE(hold_mode ? "hold-to-run" : "toggle");
    vz::Clicker& clicker = start_clicker("f6", std::nullopt, hold_mode);
    send(VK_F6, false);
    ASSERT_TRUE(activated_within(true));
    const auto end = std::chrono::steady_clock::now() + 2s;
    int repeats = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(33ms);
      send(VK_F6, false);
      ++repeats;
      EXPECT_TRUE(clicker.activated) << "switched off while held, after " << repeats;
    }
    EXPECT_EQ(clicker.generation(), 1u);
    send(VK_F6, true);
    if (hold_mode) {
      EXPECT_TRUE(activated_within(false));
      expect_generation_stays(2);
    } else {
      expect_generation_stays(1);
      EXPECT_TRUE(clicker.activated);
    }
    end_clicker();
  }
}

TEST_F(TriggerTest, TheFacilitySeesAndSendsTheThreeButtons) {
  for (const Trigger& button : kButtons) {
    SCOPED_TRACE(button.name);
    EXPECT_FALSE(input_->is_key_down(button.name));
    send(button.vk, false);
    EXPECT_TRUE(wait_until([&] { return input_->is_key_down(button.name); }));
    send(button.vk, true);
    EXPECT_TRUE(wait_until([&] { return !input_->is_key_down(button.name); }));
    // Its name sends the button itself.
    input_->press_key(button.name);
    EXPECT_TRUE(wait_until([&] { return (GetAsyncKeyState(button.vk) & 0x8000) != 0; }));
    input_->release_key(button.name);
    EXPECT_TRUE(wait_until([&] { return (GetAsyncKeyState(button.vk) & 0x8000) == 0; }));
  }
}

}  // namespace
