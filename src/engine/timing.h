// The timing between two outputs: its units and its default, written once
// for the clicker, the commands and the settings file.
//
// Units: a timing is an amount and a unit name ("milliseconds", "seconds",
// "minutes", "hours", or "hold": the output is held down, no amount). The
// interval between outputs is in seconds. Thread safety: constants and pure
// functions. Failures: an unknown unit is a result (nullopt), never an
// exception.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vz {

inline constexpr std::array<std::string_view, 5> kTimingUnits = {"milliseconds", "seconds",
                                                                 "minutes", "hours", "hold"};
inline constexpr std::string_view kHoldUnit = "hold";
inline constexpr double kDefaultTimingValue = 100.0;
inline constexpr std::string_view kDefaultTimingUnit = "milliseconds";

inline bool is_timing_unit(std::string_view unit) {
  for (std::string_view known : kTimingUnits) {
    if (unit == known) return true;
  }
  return false;
}

// `amount` of `unit` in seconds; nullopt for "hold" and unknown units.
inline std::optional<double> timing_seconds(double amount, std::string_view unit) {
  if (unit == "milliseconds") return amount / 1000.0;
  if (unit == "seconds") return amount;
  if (unit == "minutes") return amount * 60.0;
  if (unit == "hours") return amount * 3600.0;
  return std::nullopt;
}

}  // namespace vz
