// Timing: the units an interval may be given in, the start values of the
// timing pair, and the rule that turns a value and a unit into the delay
// between two outputs. The one place these facts are written; the clicker,
// the settings file and the commands all read them from here.
//
// Units: delays in seconds, as doubles. Pure functions and constants; safe
// from any thread. Nothing here fails.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vz {

// A timing unit and what one of it is in seconds (multiplier / divisor, so
// that milliseconds divide by 1000 exactly rather than multiply by an inexact
// 0.001). "hold" keeps the output pressed instead of repeating it.
struct TimingUnit {
  std::string_view name;
  double multiplier;
  double divisor;
};

inline constexpr std::string_view kHoldUnit = "hold";

inline constexpr std::array<TimingUnit, 5> kTimingUnits = {{
    {"milliseconds", 1.0, 1000.0},
    {"seconds", 1.0, 1.0},
    {"minutes", 60.0, 1.0},
    {"hours", 3600.0, 1.0},
    {kHoldUnit, 0.0, 1.0},
}};

// Start values: 100 milliseconds.
inline constexpr double kStartTimingValue = 100.0;
inline constexpr std::string_view kStartTimingUnit = "milliseconds";

// The delay a repeating output uses while the unit is "hold" or unknown.
inline constexpr double kHoldRepeatSeconds = 0.1;
// The shortest delay between two outputs.
inline constexpr double kShortestIntervalSeconds = 0.001;

inline std::optional<TimingUnit> find_timing_unit(std::string_view name) {
  for (const TimingUnit& unit : kTimingUnits) {
    if (unit.name == name) return unit;
  }
  return std::nullopt;
}

inline bool is_timing_unit(std::string_view name) { return find_timing_unit(name).has_value(); }

// The delay between two outputs in seconds: at least 1 ms (zero, negative
// and NaN values included); 0.1 s for "hold" and unknown units; no upper
// bound (a large value in hours may give infinity).
inline double interval_seconds(double value, std::string_view unit_name) {
  double raw = kHoldRepeatSeconds;
  if (const std::optional<TimingUnit> unit = find_timing_unit(unit_name);
      unit && unit->name != kHoldUnit) {
    raw = value * unit->multiplier / unit->divisor;
  }
  // std::max keeps the shortest delay for a NaN as well.
  return std::max(kShortestIntervalSeconds, raw);
}

}  // namespace vz
