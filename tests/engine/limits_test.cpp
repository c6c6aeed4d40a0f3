// The corner rule and the words of each stop.
#include "engine/limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace vz {
namespace {

using platform::ScreenPoint;
using platform::ScreenRect;

// A corner here means that, on one and the same monitor, the pointer is within two pixels of a
// side edge and also of the top or bottom edge.
TEST(CornerRule, AnyCornerOfAnyMonitorWithinTwoPixels) {
  // Two monitors side by side, the second shorter and with its own origin.
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    ScreenPoint pointer;
    bool corner;
  };
  // Edges count from the monitor's own pixels: the first is 1920 wide, so columns 1918 and 1919
  // are near its right edge and 1917 is not. Being near one edge alone, as at (1919, 540), is no
  // corner.
  const Case cases[] = {
      {{0, 0}, true},        {{1, 1}, true},        {{2, 0}, false},      {{0, 2}, false},
      {{1919, 0}, true},     {{1919, 1079}, true},  {{0, 1079}, true},    {{1918, 1078}, true},
      {{1917, 1079}, false}, {{960, 0}, false},     {{1919, 540}, false}, {{1920, 0}, true},
      {{3199, 1023}, true},  {{3199, 1024}, false},  // below the second monitor: outside both
      {{1920, 1023}, true},  {{2500, 1023}, false}, {{-1, 0}, false},     {{3200, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer.x) + "," + std::to_string(c.pointer.y));
    EXPECT_EQ(in_monitor_corner(c.pointer, monitors), c.corner);
  }
  // With no monitors known there is no corner, not even at the origin.
  EXPECT_FALSE(in_monitor_corner({0, 0}, {}));
  // A monitor left of and above the primary one has negative coordinates.
  const std::vector<ScreenRect> left = {{-1280, -200, 1280, 1024}};
  EXPECT_TRUE(in_monitor_corner({-1280, -200}, left));
  // The last pixel is origin plus size minus one: -1280 + 1280 - 1 = -1 and -200 + 1024 - 1 = 823.
  EXPECT_TRUE(in_monitor_corner({-1, 823}, left));
}

TEST(StopWords, SayWhatStoppedTheOutput) {
  EXPECT_EQ(stopped_after_outputs(500, true), "Stopped after 500 clicks");
  EXPECT_EQ(stopped_after_outputs(1, true), "Stopped after 1 click");
  EXPECT_EQ(stopped_after_outputs(2, false), "Stopped after 2 key presses");
  EXPECT_EQ(stopped_after_outputs(1, false), "Stopped after 1 key press");
  // The third argument names the kind of click and does not multiply the count: six outputs stay
  // six.
  EXPECT_EQ(stopped_after_outputs(6, true, 2), "Stopped after 6 double clicks");
  EXPECT_EQ(stopped_after_outputs(1, true, 3), "Stopped after 1 triple click");
  // For keys the click count is ignored, so 2 changes nothing here.
  EXPECT_EQ(stopped_after_outputs(4, false, 2), "Stopped after 4 key presses");
  EXPECT_EQ(stopped_after_seconds(30), "Stopped after 30 seconds");
  EXPECT_EQ(stopped_after_seconds(1), "Stopped after 1 second");
  EXPECT_EQ(stopped_after_seconds(2.5), "Stopped after 2.5 seconds");
  EXPECT_EQ(stopped_after_seconds(0.125), "Stopped after 0.125 seconds");
  EXPECT_EQ(stopped_after_seconds(3600), "Stopped after 3600 seconds");
  EXPECT_EQ(std::string(kStoppedInCorner), "Stopped: pointer in a corner");
}

}  // namespace
}  // namespace vz
