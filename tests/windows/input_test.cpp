// The input facility against the system's own key state: what SendInput sends
// is what GetAsyncKeyState reports, key names map to the right keys, and an
// unknown name fails every call.
#include "platform/input.h"

#include <gtest/gtest.h>

#include "../engine/key_name_cases.h"
#include "test_window.h"

namespace {

using vz::platform::InputError;
using vz::testing::wait_until;

bool vk_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

class InputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing stays down for the next test.
    for (const char* key : {"f7", "right ctrl", "shift", "a", "1", "page down", "num 5"}) {
      try {
        input_->release_key(key);
      } catch (...) {
      }
    }
  }
  std::unique_ptr<vz::platform::InputFacility> input_ = vz::platform::make_native_input();
};

TEST_F(InputTest, APressedKeyIsDownUntilReleased) {
  struct Case {
    const char* name;
    int vk;
  };
  const Case cases[] = {{"f7", VK_F7},
                        {"a", 'A'},
                        {"page down", VK_NEXT},
                        {"pagedown", VK_NEXT},
                        {"num 5", VK_NUMPAD5},
                        {"1", '1'},
                        // Names from a settings file keep their case ("F6"); "menu" is
                        // the context-menu key, as on X11.
                        {"F8", VK_F8},
                        {"Page Down", VK_NEXT},
                        {"menu", VK_APPS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(input_->is_key_down(c.name));
    input_->press_key(c.name);
    EXPECT_TRUE(wait_until([&] { return input_->is_key_down(c.name); }));
    EXPECT_TRUE(vk_down(c.vk));
    input_->release_key(c.name);
    EXPECT_TRUE(wait_until([&] { return !input_->is_key_down(c.name); }));
    EXPECT_FALSE(vk_down(c.vk));
  }
}

TEST_F(InputTest, AModifierNameIsDownWhenEitherSideIs) {
  input_->press_key("right ctrl");
  EXPECT_TRUE(wait_until([&] { return input_->is_key_down("ctrl"); }));
  EXPECT_TRUE(input_->is_key_down("right ctrl"));
  EXPECT_FALSE(input_->is_key_down("left ctrl"));
  input_->release_key("right ctrl");
  EXPECT_TRUE(wait_until([&] { return !input_->is_key_down("ctrl"); }));
}

TEST_F(InputTest, AShiftedCharacterPressesItsKeyWithShift) {
  // "!" lives on the "1" key with shift on the US layout.
  SHORT scan = VkKeyScanW(L'!');
  ASSERT_NE(scan, -1);
  const int vk = scan & 0xFF;
  input_->press_key("!");
  EXPECT_TRUE(wait_until([&] { return input_->is_key_down("!"); }));
  EXPECT_TRUE(vk_down(vk));
  EXPECT_TRUE(vk_down(VK_SHIFT));
  input_->release_key("!");
  EXPECT_TRUE(wait_until([&] { return !vk_down(vk) && !vk_down(VK_SHIFT); }));
  EXPECT_FALSE(input_->is_key_down("!"));

  // The key alone, without shift, is "1" and not "!".
  input_->press_key("1");
  EXPECT_TRUE(wait_until([&] { return input_->is_key_down("1"); }));
  EXPECT_FALSE(input_->is_key_down("!"));
  input_->release_key("1");
}

TEST_F(InputTest, ATapLeavesTheKeyUp) {
  input_->tap_key("f7");
  // A tap between two looks is seen by the next look, once (the transition
  // bit of GetAsyncKeyState), so that a poll does not miss it.
  EXPECT_TRUE(input_->is_key_down("f7"));
  EXPECT_FALSE(input_->is_key_down("f7"));
  EXPECT_FALSE(vk_down(VK_F7));
}

TEST_F(InputTest, KnowsTheNamesOfTheKeyTableAndRejectsOthers) {
  // The same list runs through the X11 facility on a virtual display.
  for (const auto& c : vz::test::key_name_cases()) {
    SCOPED_TRACE(c.name);
    if (c.known) {
      // The first look may still report a tap of an earlier test.
      EXPECT_NO_THROW(input_->is_key_down(c.name));
      EXPECT_NO_THROW(EXPECT_FALSE(input_->is_key_down(c.name)));
    } else {
      EXPECT_THROW(input_->is_key_down(c.name), InputError);
      EXPECT_THROW(input_->press_key(c.name), InputError);
      EXPECT_THROW(input_->release_key(c.name), InputError);
      EXPECT_THROW(input_->tap_key(c.name), InputError);
    }
  }
}

TEST_F(InputTest, ACharacterNoKeyCarriesIsSentAsText) {
  // No key of the US layout carries "é": it goes as text, and is never down.
  vz::testing::TestWindow window(L"VazizIvivize text target");
  window.run([&] { ShowWindow(window.hwnd(), SW_SHOW); });
  EXPECT_NO_THROW(input_->tap_key("\u00e9"));
  EXPECT_FALSE(input_->is_key_down("\u00e9"));
  // A key of the table Windows has no code for cannot be sent.
  EXPECT_FALSE(input_->is_key_down("undo"));
  EXPECT_THROW(input_->tap_key("undo"), InputError);
}

TEST_F(InputTest, MouseButtonsGoDownAndUp) {
  ASSERT_TRUE(input_->has_mouse());
  vz::testing::TestWindow window(L"VazizIvivize mouse target");
  window.run([&] { ShowWindow(window.hwnd(), SW_SHOW); });
  struct Case {
    vz::platform::MouseButton button;
    int vk;
  };
  for (const Case& c : {Case{vz::platform::MouseButton::Left, VK_LBUTTON},
                        Case{vz::platform::MouseButton::Right, VK_RBUTTON},
                        Case{vz::platform::MouseButton::Middle, VK_MBUTTON}}) {
    input_->press_button(c.button);
    EXPECT_TRUE(wait_until([&] { return vk_down(c.vk); }));
    input_->release_button(c.button);
    EXPECT_TRUE(wait_until([&] { return !vk_down(c.vk); }));
    EXPECT_NO_THROW(input_->click(c.button));
    EXPECT_FALSE(vk_down(c.vk));
  }
}

// The corner stop's view of the desktop: the pointer where the system puts
// it, and monitors that cover it.
TEST_F(InputTest, ThePointerAndTheMonitorsAreTheSystemsOwn) {
  ASSERT_TRUE(input_->can_place_pointer());
  const std::vector<vz::platform::ScreenRect> monitors = input_->monitors();
  ASSERT_FALSE(monitors.empty());
  const vz::platform::ScreenRect& first = monitors.front();
  EXPECT_GT(first.width, 0);
  EXPECT_GT(first.height, 0);
  for (const POINT target :
       {POINT{first.x + 5, first.y + 7}, POINT{first.x + first.width - 1, first.y + first.height - 1}}) {
    ASSERT_TRUE(SetCursorPos(target.x, target.y));
    EXPECT_TRUE(wait_until([&] {
      const vz::platform::ScreenPoint pointer = input_->pointer_position();
      return pointer.x == target.x && pointer.y == target.y;
    })) << target.x
        << "," << target.y;
  }
}

}  // namespace
