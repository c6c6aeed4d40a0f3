// The input facility against the system's own key state: what SendInput sends
// is what GetAsyncKeyState reports, key names map to the right keys, and an
// unknown name fails every call.
#include "platform/input.h"

#include <gtest/gtest.h>

#include "../support/key_name_cases.h"
#include "test_window.h"

namespace {

using vz::platform::InputError;
using vz::testing::wait_until;

bool vk_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

class InputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing stays down for the next test.
    for (const char* key :
         {"f6", "f7", "ctrl", "right ctrl", "shift", "a", "1", "page down", "num 5"}) {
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

// A key's code is its virtual key and scan code, with the modifiers a
// character needs: pressed and released by it, whatever the layout now says.
TEST_F(InputTest, AKeyIsSentAndAskedAboutByItsCode) {
  const std::string a = input_->key_code("a");
  EXPECT_EQ(a, "65/" + std::to_string(MapVirtualKeyW('A', MAPVK_VK_TO_VSC)));
  const SHORT bang = VkKeyScanW(L'!');
  ASSERT_NE(bang, -1);
  const int bang_vk = bang & 0xFF;
  EXPECT_EQ(input_->key_code("!"), std::to_string(bang_vk) + "/" +
                                       std::to_string(MapVirtualKeyW(bang_vk, MAPVK_VK_TO_VSC)) +
                                       "/s");
  EXPECT_EQ(input_->key_code("\u00e9"), "U+00E9");  // on no key of the US layout

  input_->press_code(a);
  EXPECT_TRUE(wait_until([&] { return vk_down('A'); }));
  EXPECT_TRUE(input_->is_code_down(a));
  input_->release_code(a);
  EXPECT_TRUE(wait_until([&] { return !vk_down('A'); }));
  EXPECT_FALSE(input_->is_code_down(a));

  const std::string shifted = input_->key_code("!");
  input_->press_code(shifted);
  EXPECT_TRUE(wait_until([&] { return vk_down(bang_vk) && vk_down(VK_SHIFT); }));
  input_->release_code(shifted);
  EXPECT_TRUE(wait_until([&] { return !vk_down(bang_vk) && !vk_down(VK_SHIFT); }));
  EXPECT_FALSE(input_->is_code_down("U+00E9"));  // text is never down

  for (const char* bad : {"", "65", "65/", "/30", "0/30", "255/30", "65/30/", "65/30/x", "65/30/ss",
                          "U+", "U+110000", "U+00e9", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(input_->press_code(bad), InputError);
    EXPECT_THROW(input_->release_code(bad), InputError);
    EXPECT_THROW(input_->is_code_down(bad), InputError);
  }
}

// Kept hotkeys: a press of F6 (sent as another program's would be) is
// taken by the hook, so the system's key state, and with it every window,
// never sees it, while the facility still reports it; with nothing kept it
// passes. A combination with a modifier is taken only with the modifier
// down, and what the facility sends itself always passes.
TEST_F(InputTest, AKeptHotkeyReachesNoOtherProgramButIsStillSeen) {
  using vz::platform::KeepResult;
  auto send_key = [](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &in, sizeof(INPUT)) == 1;
  };
  vz::testing::TestWindow window(L"VazizIvivize focused program");
  window.run([&] {
    ShowWindow(window.hwnd(), SW_SHOW);
    SetForegroundWindow(window.hwnd());
  });

  ASSERT_EQ(input_->keep_keys({{"f6", ""}}), KeepResult::Kept);
  ASSERT_TRUE(send_key(VK_F6, false));
  EXPECT_TRUE(wait_until([&] { return input_->is_key_down("f6"); }));
  EXPECT_FALSE(vk_down(VK_F6)) << "the kept key reached the system";
  ASSERT_TRUE(send_key(VK_F6, true));
  EXPECT_TRUE(wait_until([&] { return !input_->is_key_down("f6"); }));
  // The facility's own key passes the hook.
  input_->press_key("f6");
  EXPECT_TRUE(wait_until([&] { return vk_down(VK_F6); }));
  input_->release_key("f6");
  EXPECT_TRUE(wait_until([&] { return !vk_down(VK_F6); }));

  // Ctrl+F7: F7 alone passes, with ctrl down it is taken.
  ASSERT_EQ(input_->keep_keys({{"ctrl", "f7"}}), KeepResult::Kept);
  ASSERT_TRUE(send_key(VK_F7, false));
  EXPECT_TRUE(wait_until([&] { return vk_down(VK_F7); }));
  ASSERT_TRUE(send_key(VK_F7, true));
  ASSERT_TRUE(wait_until([&] { return !vk_down(VK_F7); }));
  ASSERT_TRUE(send_key(VK_CONTROL, false));
  ASSERT_TRUE(wait_until([&] { return vk_down(VK_CONTROL); }));
  ASSERT_TRUE(send_key(VK_F7, false));
  EXPECT_TRUE(wait_until([&] { return input_->is_key_down("f7"); }));
  EXPECT_FALSE(vk_down(VK_F7));
  ASSERT_TRUE(send_key(VK_F7, true));
  ASSERT_TRUE(send_key(VK_CONTROL, true));
  EXPECT_TRUE(wait_until([&] { return !vk_down(VK_CONTROL) && !input_->is_key_down("f7"); }));

  // Nothing kept: F6 passes again.
  ASSERT_EQ(input_->keep_keys({}), KeepResult::Kept);
  ASSERT_TRUE(send_key(VK_F6, false));
  EXPECT_TRUE(wait_until([&] { return vk_down(VK_F6); }));
  ASSERT_TRUE(send_key(VK_F6, true));
  EXPECT_TRUE(wait_until([&] { return !vk_down(VK_F6); }));

  // What cannot be kept, and names that are not known.
  EXPECT_EQ(input_->keep_keys({{"ctrl", ""}}), KeepResult::Unsupported);
  EXPECT_EQ(input_->keep_keys({{"a", "b"}}), KeepResult::Unsupported);
  EXPECT_EQ(input_->keep_keys({{"ctrl", "shift"}}), KeepResult::Unsupported);
  EXPECT_THROW(input_->keep_keys({{"no such key", ""}}), InputError);
  EXPECT_EQ(input_->keep_keys({}), KeepResult::Kept);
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
  for (const POINT target : {POINT{first.x + 5, first.y + 7},
                             POINT{first.x + first.width - 1, first.y + first.height - 1}}) {
    ASSERT_TRUE(SetCursorPos(target.x, target.y));
    EXPECT_TRUE(wait_until([&] {
      const vz::platform::ScreenPoint pointer = input_->pointer_position();
      return pointer.x == target.x && pointer.y == target.y;
    })) << target.x
        << "," << target.y;
  }
}

}  // namespace
