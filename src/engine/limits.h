// Limits and safety: the rules by which the output switches itself off (after
// a number of outputs, after a time, when the pointer rests in a corner of a
// monitor) and the words the page shows for each.
//
// Units: seconds as doubles; pointer and monitors in the physical pixels of
// the whole desktop, as the input facility reports them. Pure functions and
// constants, safe from any thread; nothing here fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/input.h"

namespace vz {

// How long the pointer must rest in a corner before the output stops, and
// how often it is looked at meanwhile (only while output is on and the
// corner stop is asked for).
inline constexpr double kCornerRestSeconds = 0.25;
inline constexpr double kCornerPollSeconds = 0.05;
// How near a corner counts as in it, in pixels from each of its two edges:
// a pointer pushed into a corner stops on the corner pixel itself, and a
// hand that rests there may move it by a pixel.
inline constexpr int kCornerReachPixels = 2;

// Time limits from this long on (about 31 years) never end.
inline constexpr double kNeverSeconds = 1e9;

// Whether `pointer` is in a corner of one of `monitors`.
bool in_monitor_corner(const platform::ScreenPoint& pointer,
                       std::span<const platform::ScreenRect> monitors);

// Why the output stopped, as the page shows it.
// "Stopped after 500 clicks" (or "1 click"; "key presses" for a key output;
// "double clicks" or "triple clicks" for 2 or 3 clicks per output).
std::string stopped_after_outputs(std::uint64_t outputs, bool clicks,
                                  std::uint64_t clicks_per_output = 1);
// "Stopped after 30 seconds" ("1 second", "2.5 seconds").
std::string stopped_after_seconds(double seconds);
inline constexpr const char* kStoppedInCorner = "Stopped: pointer in a corner";

}  // namespace vz
