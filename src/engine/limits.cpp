/*
 * Measures the pointer's distance to monitor edges and words the reasons for a stop, keeping no
 * state between calls.
 */
#include "engine/limits.h"

#include <cmath>
#include <cstdio>

namespace vz {

namespace {

bool near_corner(const platform::ScreenPoint& p, const platform::ScreenRect& m) {
  if (!m.contains(p)) return false;
  // The last pixel is x + width - 1: on a monitor at 0 that is 1920 wide, 1919 gives 0 and 1918
  // gives 1, both within reach, while 1917 gives 2 and is out. The contains test above keeps out
  // negative distances, which would pass as near.
  const int from_left = p.x - m.x, from_right = m.x + m.width - 1 - p.x;
  const int from_top = p.y - m.y, from_bottom = m.y + m.height - 1 - p.y;
  const bool at_side = from_left < kCornerReachPixels || from_right < kCornerReachPixels;
  const bool at_end = from_top < kCornerReachPixels || from_bottom < kCornerReachPixels;
  return at_side && at_end;
}

// A number of seconds as people write it: "30", "2.5", "0.125".
std::string seconds_words(double seconds) {
  char text[32];
  // Three decimals put a point in the text, which stops the stripping of zeros: "30.000" becomes
  // "30." and then "30".
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string words = text;
  while (words.back() == '0') words.pop_back();
  if (words.back() == '.') words.pop_back();
  return words;
}

}  // namespace

bool in_monitor_corner(const platform::ScreenPoint& pointer,
                       std::span<const platform::ScreenRect> monitors) {
  for (const platform::ScreenRect& monitor : monitors) {
    if (near_corner(pointer, monitor)) return true;
  }
  return false;
}

std::string stopped_after_outputs(std::uint64_t outputs, bool clicks,
                                  std::uint64_t clicks_per_output) {
  const char* noun =
      clicks ? (outputs == 1 ? "click" : "clicks") : (outputs == 1 ? "key press" : "key presses");
  const char* kind = !clicks                  ? ""
                     : clicks_per_output == 2 ? "double "
                     : clicks_per_output == 3 ? "triple "
                                              : "";
  return "Stopped after " + std::to_string(outputs) + " " + kind + noun;
}

std::string stopped_after_seconds(double seconds) {
  const std::string number = seconds_words(seconds);
  // The written number picks the singular, so 1.0001 reads "1 second".
  return "Stopped after " + number + (number == "1" ? " second" : " seconds");
}

}  // namespace vz
