// Output style: how each output is sent beyond its interval, so that it can
// look like a hand's: a random offset of each pause, the length of each press
// and its random offset, double and triple clicks, and the points a click
// goes to. The rules live here as pure functions; the output worker
// (engine/clicker) applies them.
//
// Units: pauses and press lengths in seconds (doubles) unless a name says
// milliseconds; points and monitors in physical pixels of the virtual
// desktop (platform/input.h).
//
// Thread safety: the functions are pure. A RandomSource is used by one thread
// at a time (the clicker keeps one behind a lock). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/input.h"

namespace vz {

// Start values: each is today's behaviour (no offsets, an instant click, a
// single click, the pointer left where it is).
inline constexpr double kStartIntervalJitterMs = 0.0;
inline constexpr double kStartPressMs = 0.0;
inline constexpr double kStartPressJitterMs = 0.0;
inline constexpr std::uint64_t kStartClicksPerOutput = 1;
inline constexpr bool kStartReturnPointer = true;
inline constexpr std::uint64_t kMostClicksPerOutput = 3;

// The double-click time where the system does not give one: 400 ms, what
// GTK and Qt take by default on X11.
inline constexpr double kDefaultDoubleClickSeconds = 0.4;

// Uniform random numbers from a seedable generator (64-bit Mersenne
// twister), so that a test can repeat a run; seeded from the system's
// entropy otherwise.
class RandomSource {
 public:
  RandomSource();
  explicit RandomSource(std::uint64_t seed) : engine_(seed) {}
  void seed(std::uint64_t seed) { engine_.seed(seed); }
  // A number in [-spread, +spread]; 0 when spread is not above 0.
  double offset(double spread);

 private:
  std::mt19937_64 engine_;
};

// The pause after an output: the interval plus a uniform offset in
// [-jitter, +jitter] ms, never below 0. Without jitter the interval as it is
// (no draw), so the cadence is the same as without this rule.
double pause_seconds(double interval_seconds, double jitter_ms, RandomSource& random);

// How long a press stays down: press_ms plus a uniform offset in
// [-jitter, +jitter] ms, never below 0. 0: press and release at once.
double press_seconds(double press_ms, double jitter_ms, RandomSource& random);

// The clicks of one output, within the double-click time: the longest a
// press may last, and the pause between one click's release and the next
// press. All `clicks` presses fall within 80 % of the double-click time from
// the first, so that the system counts them as one double or triple click
// even when the sending thread wakes a little late.
struct ClickSpacing {
  double longest_press = 0;  // seconds
  double gap = 0;            // seconds, release to next press
};
ClickSpacing click_spacing(std::uint64_t clicks, double double_click_seconds);

// The pause between the clicks of a double click when nothing is shorter:
// 30 ms, about a quick hand's.
inline constexpr double kClickGapSeconds = 0.03;

// clicks_per_output made usable: 1 to 3.
std::uint64_t clicks_in_range(std::uint64_t clicks);

// Why `points` cannot be used with these monitors ("Point 2 (5000, 20) is on
// no monitor. ..."), or nullopt when every point lies on one.
std::optional<std::string> check_points(const std::vector<platform::ScreenPoint>& points,
                                        const std::vector<platform::ScreenRect>& monitors);

// Whether `point` lies on one of `monitors`.
bool on_a_monitor(platform::ScreenPoint point, const std::vector<platform::ScreenRect>& monitors);

// "(x, y)"
std::string point_text(platform::ScreenPoint point);

}  // namespace vz
