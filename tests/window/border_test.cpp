// The accent border: colour texts, the native colour value, the fade's
// colours and timing, and the set_theme rules (supersede, direct set, repeats).
#include "window/border.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_native.h"

namespace vz {
namespace {

using platform::FakeClock;
using platform::FakeNativeWindowSystem;

// Checks the colour conversions, then drives fades and theme requests without real time or
// threads. The fake clock moves forward by itself on each sleep, and Fixture queues the background
// work, so a test decides when a fade runs. To act in the middle of a fade, a test hooks into the
// clock's sleep and makes its request from there, on the same thread. Results are read from the
// recorded native calls and from two colours in the context: the target, which changes with the
// request, and the current one, which changes when a set or a fade has completed.
constexpr platform::NativeHandle kWindow = 0x77;
// A new context starts with this colour as both current and target, which the tests below rely on.
const std::string kLight = "#3a86c8";
const std::string kDark = "#8b5cf6";

// Reads a recorded border colour (0xRRGGBB) back as "#rrggbb".
std::string hex_of(std::int32_t rgb) {
  // 0x3a86c8 splits into 0x3a, 0x86 and 0xc8, that is 58, 134 and 200.
  return rgb_to_hex({(rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff});
}

// A context whose background work waits in a queue until the test runs it.
struct Fixture {
  // The context is built from the native system and the clock, so these two must be declared
  // before it.
  FakeNativeWindowSystem native;
  FakeClock clock;
  WindowContext ctx{native, clock};
  std::deque<std::function<void()>> background;

  Fixture() {
    clock.set_auto_advance(true);
    ctx.start_background = [this](std::function<void()> work) {
      background.push_back(std::move(work));
    };
    ctx.window_handle = kWindow;
  }
  void run_next() {
    ASSERT_FALSE(background.empty());
    // Taken out of the queue before it runs, because the work may itself queue another fade
    // through set_theme.
    auto work = std::move(background.front());
    background.pop_front();
    work();
  }
  std::vector<std::string> colours() {
    std::vector<std::string> out;
    // Refused calls are recorded as well, so this list shows what was attempted, not what the
    // window accepted.
    for (const auto& call : native.style_calls()) {
      EXPECT_EQ(call.what, "border");
      EXPECT_EQ(call.window, kWindow);
      out.push_back(hex_of(call.value));
    }
    return out;
  }
  std::string current() {
    std::lock_guard lock(ctx.border_mutex);
    return ctx.current_border_hex;
  }
  std::string target() {
    std::lock_guard lock(ctx.border_mutex);
    return ctx.target_border_hex;
  }
};

// Leading # signs are optional and may repeat, and the case of the digits does not matter.
// Anything but six hex digits after them throws.
TEST(BorderColour, ReadsColourTexts) {
  const struct {
    const char* text;
    Rgb rgb;
  } cases[] = {
      {"#3a86c8", {58, 134, 200}},
      {"##8B5CF6", {139, 92, 246}},
      {"000000", {0, 0, 0}},
      {"#fFfFfF", {255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_to_rgb(c.text), c.rgb) << c.text;
  for (const char* bad : {"#3a86c", "", "#", "#3a86g8"}) {
    EXPECT_THROW(hex_to_rgb(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(rgb_to_hex({58, 134, 200}), kLight);
  EXPECT_EQ(rgb_to_hex({139, 92, 246}), kDark);
}

TEST(BorderColour, HandsTheColourToTheWindowSystem) {
  FakeNativeWindowSystem native;
  set_border_color(native, kWindow, "#3a86c8");
  set_border_color(native, kWindow, "#8b5cf6");
  const auto calls = native.style_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (FakeNativeWindowSystem::StyleCall{kWindow, "border", 0x3a86c8}));
  EXPECT_EQ(calls[1], (FakeNativeWindowSystem::StyleCall{kWindow, "border", 0x8b5cf6}));

  // A refusal by the window system comes back as a Status that names the border, not as an
  // exception.
  native.set_fail_style(true);
  const platform::Status refused = set_border_color(native, kWindow, kLight);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("border"), std::string::npos) << refused.message();
}

TEST(BorderColour, ThemesMapToTheirColoursAndAnythingElseToLight) {
  EXPECT_EQ(border_color_for_theme("light"), kLight);
  EXPECT_EQ(border_color_for_theme("dark"), kDark);
  for (const char* other : {"Dark", "sepia", "", "dark "}) {
    EXPECT_EQ(border_color_for_theme(other), kLight) << other;
  }
}

TEST(BorderFade, LightToDarkPassesTheExpectedColours) {
  Fixture f;
  animate_border_color(f.ctx, kWindow, kLight, kDark);
  const auto colours = f.colours();
  // The default fade lasts 0.75 s at 60 steps a second: 0.75 × 60 = 45.
  ASSERT_EQ(colours.size(), 45u);
  // Step n mixes the two colours by smoothstep(n / 45). For step 22 that is about 0.4833: red 58 +
  // 81 × 0.4833 = 97.1 gives 0x61, green 134 - 42 × 0.4833 = 113.7 gives 0x72, and blue 200 + 46 ×
  // 0.4833 = 222.2 gives 0xde.
  const struct {
    int step;
    const char* colour;
  } expected[] = {
      {1, "#3a86c8"}, {10, "#4481ce"}, {22, "#6172de"}, {23, "#6470e0"}, {45, "#8b5cf6"}};
  for (const auto& e : expected) EXPECT_EQ(colours[e.step - 1], e.colour) << "step " << e.step;

  // One sleep of 1/60 s after each colour, the first colour set at once.
  const auto sleeps = f.clock.sleeps();
  // The last colour is followed by a sleep too, so the whole fade takes the full 0.75 s.
  ASSERT_EQ(sleeps.size(), 45u);
  for (const auto& s : sleeps) EXPECT_NEAR(s.duration.count(), 1.0 / 60.0, 1e-12);
  EXPECT_NEAR(f.clock.elapsed().count(), 0.75, 1e-6);
  EXPECT_EQ(f.current(), kDark);
  EXPECT_EQ(f.ctx.border_generation.load(), 1u);
}

TEST(BorderFade, RoundsHalfwayChannelsToEven) {
  // Two steps: the first lands exactly halfway (smoothstep(0.5) = 0.5).
  const struct {
    const char* to;
    const char* halfway;
  } cases[] = {{"#010305", "#000202"}, {"#070b0d", "#040606"}};
  // Halfway to 1, 3 and 5 lie 0.5, 1.5 and 2.5, which round to 0, 2 and 2; rounding halves up
  // would give 1, 2 and 3. The second row does the same with 3.5, 5.5 and 6.5, giving 4, 6 and 6.
  for (const auto& c : cases) {
    Fixture f;
    animate_border_color(f.ctx, kWindow, "#000000", c.to, 2.0, 1.0);
    const auto colours = f.colours();
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], c.halfway) << c.to;
    EXPECT_EQ(colours[1], c.to);
  }
}

TEST(BorderFade, ShortFadeSetsTheTargetOnceAndFailureKeepsTheCurrentColour) {
  Fixture f;
  // 0.01 × 60 = 0.6, less than one step, so the fade shrinks to a single set of the target.
  animate_border_color(f.ctx, kWindow, kLight, kDark, 0.01, 60.0);
  EXPECT_EQ(f.colours(), std::vector<std::string>{kDark});
  EXPECT_EQ(f.current(), kDark);

  Fixture failing;
  // Three colours succeed, the fourth is refused and the fade ends there. The current colour stays
  // light because only a completed fade changes it.
  failing.native.set_fail_style_after(3);
  animate_border_color(failing.ctx, kWindow, kLight, kDark);
  EXPECT_EQ(failing.native.style_calls().size(), 4u);  // the fourth one failed
  EXPECT_EQ(failing.current(), kLight);
}

TEST(SetTheme, FollowsTheRequestRules) {
  struct Call {
    const char* theme;
    bool animate;
  };
  // The queued fades are counted but not run, so the recorded colours come from direct sets alone.
  // A repeat is judged by the target: the second "dark" queues nothing although the first fade has
  // not begun.
  const struct {
    const char* name;
    std::vector<Call> calls;
    std::size_t fades;
    std::vector<std::string> direct_colours;
    std::string target;
  } cases[] = {
      {"first light does nothing", {{"light", true}}, 0, {}, kLight},
      {"dark twice fades once", {{"dark", true}, {"dark", true}}, 1, {}, kDark},
      {"names match exactly", {{"Dark", true}}, 0, {}, kLight},
      {"unknown theme while dark fades to light", {{"dark", true}, {"sepia", true}}, 2, {}, kLight},
      {"without animation jumps at once", {{"dark", false}}, 0, {kDark}, kDark},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& call : c.calls) set_theme(f.ctx, call.theme, call.animate);
    EXPECT_EQ(f.background.size(), c.fades) << c.name;
    EXPECT_EQ(f.colours(), c.direct_colours) << c.name;
    EXPECT_EQ(f.target(), c.target) << c.name;
  }
}

TEST(SetTheme, DoesNothingBeforeTheWindowIsKnown) {
  Fixture f;
  f.ctx.window_handle = 0;
  set_theme(f.ctx, "dark", true);
  set_theme(f.ctx, "dark", false);
  EXPECT_TRUE(f.background.empty());
  EXPECT_TRUE(f.native.style_calls().empty());
  // The target must stay light, or a "dark" request made once the window is known would count as a
  // repeat.
  EXPECT_EQ(f.target(), kLight);
}

TEST(SetTheme, ALaterRequestStopsTheRunningFade) {
  // Dark, then light 0.3 s into the fade.
  Fixture f;
  set_theme(f.ctx, "dark");
  std::size_t colours_at_switch = 0;
  f.clock.on_sleep([&](platform::Clock::Duration) {
    // The count doubles as a flag that lets the switch happen once. The small tolerance absorbs
    // rounding in the sum of 1/60 s sleeps; 0.3 s is 18 of them, hence the bounds of 15 and 25
    // below.
    if (colours_at_switch == 0 && f.clock.elapsed().count() >= 0.3 - 1e-6) {
      colours_at_switch = f.native.style_calls().size();
      // This only queues the second fade, yet the first must stop at its next step. The request
      // itself therefore has to supersede the running fade, not the start of the new one.
      set_theme(f.ctx, "light");
    }
  });
  f.run_next();
  f.clock.on_sleep(nullptr);

  ASSERT_GT(colours_at_switch, 15u);
  ASSERT_LT(colours_at_switch, 25u);
  EXPECT_EQ(f.native.style_calls().size(), colours_at_switch);  // stopped at its next step
  EXPECT_EQ(f.current(), kLight);                               // never completed

  // The second fade starts from the last completed colour: light to light.
  f.run_next();
  const auto colours = f.colours();
  ASSERT_EQ(colours.size(), colours_at_switch + 45);
  for (std::size_t i = colours_at_switch; i < colours.size(); ++i) EXPECT_EQ(colours[i], kLight);
  EXPECT_EQ(f.current(), kLight);
  EXPECT_EQ(f.target(), kLight);
}

TEST(SetTheme, ADirectSetLeavesTheRunningFadeToFinish) {
  Fixture f;
  set_theme(f.ctx, "dark");
  bool switched = false;
  f.clock.on_sleep([&](platform::Clock::Duration) {
    if (!switched && f.clock.elapsed().count() >= 0.3 - 1e-6) {
      switched = true;
      // Called from inside the fade's sleep, and it needs the border state, so a fade that slept
      // with border_mutex held could deadlock here.
      set_theme(f.ctx, "light", false);
      EXPECT_EQ(f.current(), kLight);
    }
  });
  f.run_next();
  f.clock.on_sleep(nullptr);

  ASSERT_TRUE(switched);
  const auto colours = f.colours();
  // A direct set does not supersede the fade: 45 steps plus one jump, with the fade's dark colour
  // last.
  ASSERT_EQ(colours.size(), 46u);  // the whole fade plus the jump
  EXPECT_EQ(colours.back(), kDark);
  EXPECT_EQ(f.current(), kDark);
  EXPECT_EQ(f.target(), kLight);

  // The target is already light, so this request counts as a repeat and does nothing, even though
  // the finished fade left the border dark.
  set_theme(f.ctx, "light");
  EXPECT_TRUE(f.background.empty());
  EXPECT_EQ(f.colours().size(), 46u);
}

TEST(SetTheme, AFailedDirectSetKeepsTheCurrentColour) {
  Fixture f;
  f.native.set_fail_style(true);
  set_theme(f.ctx, "dark", false);
  EXPECT_EQ(f.current(), kLight);
  // The target records the request even when the window system refuses it; the current colour
  // follows only a success.
  EXPECT_EQ(f.target(), kDark);
}

}  // namespace
}  // namespace vz
