/*
 * Turns style settings into the times, click counts and point checks the output worker acts on.
 * Pauses and presses draw their offsets from the caller's RandomSource, whose state advances with
 * each draw, while click_spacing first bounds the click count and then divides the double-click
 * time. Points are tested against the monitor list the caller passes in, so an answer holds only
 * for that list.
 */
#include "engine/output_style.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vz {

namespace {

std::uint64_t entropy_seed() {
  std::random_device device;
  // Widened before the shift: moving a 32-bit value by 32 bits would be undefined.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The share of the double-click time the clicks of one output may take.
constexpr double kDoubleClickShare = 0.8;

}  // namespace

RandomSource::RandomSource() : engine_(entropy_seed()) {}

double RandomSource::offset(double spread) {
  // Written as a negation so that NaN also gives 0.
  if (!(spread > 0) || !std::isfinite(spread)) return 0.0;
  // The closed interval: the generator's 53-bit fraction scaled onto it.
  const double unit = std::generate_canonical<double, 53>(engine_);  // [0, 1)
  return (2.0 * unit - 1.0) * spread;
}

double pause_seconds(double interval_seconds, double jitter_ms, RandomSource& random) {
  if (!(jitter_ms > 0)) return interval_seconds;
  return std::max(0.0, interval_seconds + random.offset(jitter_ms) / 1000.0);
}

double press_seconds(double press_ms, double jitter_ms, RandomSource& random) {
  const double base = press_ms > 0 ? press_ms : 0.0;
  if (!(jitter_ms > 0)) return base / 1000.0;
  // Clamped after the offset: 20 ms with a draw of -50 gives 0, not -0.03 s.
  return std::max(0.0, base + random.offset(jitter_ms)) / 1000.0;
}

std::uint64_t clicks_in_range(std::uint64_t clicks) {
  return std::clamp<std::uint64_t>(clicks, 1, kMostClicksPerOutput);
}

ClickSpacing click_spacing(std::uint64_t clicks, double double_click_seconds) {
  clicks = clicks_in_range(clicks);
  // One click has no next press to make room for, and clicks - 1 would divide by zero below.
  if (clicks == 1) return {std::numeric_limits<double>::infinity(), 0.0};
  if (!(double_click_seconds > 0)) double_click_seconds = kDefaultDoubleClickSeconds;
  // From one press to the next at most this long.
  const double step = kDoubleClickShare * double_click_seconds / static_cast<double>(clicks - 1);
  // Two clicks in 0.4 s: step 0.32, gap 0.03, longest press 0.29. Half the step caps the gap, so a
  // very short double-click time still leaves time to press.
  const double gap = std::min(kClickGapSeconds, step / 2);
  return {step - gap, gap};
}

bool on_a_monitor(platform::ScreenPoint point, const std::vector<platform::ScreenRect>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(),
                     [&](const platform::ScreenRect& monitor) { return monitor.contains(point); });
}

std::string point_text(platform::ScreenPoint point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

std::optional<std::string> check_points(const std::vector<platform::ScreenPoint>& points,
                                        const std::vector<platform::ScreenRect>& monitors) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (on_a_monitor(points[i], monitors)) continue;
    std::string text = "Point " + std::to_string(i + 1) + " " + point_text(points[i]) +
                       " is on no monitor. The monitors cover";
    for (std::size_t m = 0; m < monitors.size(); ++m) {
      const platform::ScreenRect& r = monitors[m];
      // The last pixel is inclusive: 1920 wide from 0 ends at 1919.
      text += (m == 0 ? " " : ", ") + point_text({r.x, r.y}) + " to " +
              point_text({r.x + r.width - 1, r.y + r.height - 1});
    }
    if (monitors.empty()) text += " nothing this program can see";
    return text + ".";
  }
  return std::nullopt;
}

}  // namespace vz
