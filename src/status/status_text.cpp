/*
 * Turns the clicker's state into the short phrases of the tooltip, the menu and the title.
 * snapshot_of resolves which keys start and stop the output; tooltip_text and menu_items then work
 * from that copy alone and never touch the clicker. Durations take two steps: pace_text picks a
 * unit and rounds, and number_text writes the result without trailing zeros.
 */
#include "status/status_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/keys.h"

namespace vz::status {
namespace {

// Absent and empty both count as unset. The has_value test comes first because reading through an
// empty optional is undefined.
bool is_set(const KeyField& key) { return key.has_value() && !key->empty(); }

bool is_click(const std::string& action) {
  return action == "left_click" || action == "right_click" || action == "middle_click";
}

// A finite number as short text, the way the page writes it: at most six
// decimals, no exponent below 1e15, three significant digits above.
std::string number_text(double value) {
  char buffer[64];
  // Infinity also lands here and prints as "inf". Keeping large values out of the fixed form below
  // is what lets 64 characters suffice.
  if (std::fabs(value) >= 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
  }
  // to_chars gets no precision, so it writes the shortest digits that read back as the same
  // number: 0.25 gives "0.25" and 2.0 gives "2".
  const double rounded = std::round(value * 1e6) / 1e6;
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::vector<std::string> labels(const KeyField& first, const KeyField& second, bool both) {
  std::vector<std::string> keys;
  if (!is_set(first)) return keys;
  keys.push_back(display_for_key(*first));
  if (both && is_set(second)) keys.push_back(display_for_key(*second));
  return keys;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : " + ") + key;
  return text;
}

}  // namespace

OutputSnapshot snapshot_of(const Clicker& clicker, std::optional<std::uint64_t> sent) {
  OutputSnapshot s;
  s.on = clicker.activated.load();
  s.output_action = clicker.output_action.load();
  s.holds = clicker.timing_unit.load() == kHoldUnit;
  s.interval_seconds = clicker.get_interval();
  s.hold_mode = clicker.hold_mode.load();
  const bool both = clicker.double_mode.load();
  const KeyField toggle = clicker.toggle_key.load();
  const KeyField second = clicker.second_key.load();
  s.start_keys = labels(toggle, second, both);
  // The turn-off combination as the listener reads it: each key falls back
  // on the start combination's own when no separate one is set.
  const bool separate = clicker.different_turn_off.load();
  const KeyField off_first = clicker.turn_off_key.load();
  const KeyField off_second = clicker.turn_off_second_key.load();
  // With F6 and F7 as the start pair in double mode and F8 as the only separate turn-off key, this
  // gives F8 and F7.
  s.stop_keys = labels(separate && is_set(off_first) ? off_first : toggle,
                       separate && is_set(off_second) ? off_second : second, both);
  s.sent = sent;
  return s;
}

std::string pace_text(double seconds) {
  // The unit is chosen before rounding, so 0.99996 seconds stays in milliseconds and reads "1000
  // ms", not "1 s".
  if (seconds < 1) return number_text(std::round(seconds * 1000 * 10) / 10) + " ms";
  if (seconds < 120) return number_text(std::round(seconds * 100) / 100) + " s";
  if (seconds < 7200) return number_text(std::round(seconds / 60 * 10) / 10) + " min";
  const double hours = seconds / 3600;
  return number_text(hours < 1e6 ? std::round(hours * 10) / 10 : hours) + " h";
}

std::string count_text(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion leaves the positions still to come unchanged: 1234567
  // gets a comma at 4, then at 1. Stopping at 0 keeps "123" free of a leading comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string output_words(const std::optional<std::string>& action) {
  if (!is_set(action)) return "no output chosen";
  if (is_click(*action)) return unicode_lower(display_for_action(*action));
  return "the " + display_for_key(*action) + " key";
}

std::string tooltip_text(const OutputSnapshot& state) {
  if (!state.on) {
    std::string text = "Output off";
    if (!state.start_keys.empty())
      text += (state.hold_mode ? ": hold " : ": ") + joined(state.start_keys) +
              (state.hold_mode ? " to run" : " to start");
    return text;
  }
  std::string text = "Output on: " + output_words(state.output_action);
  if (is_set(state.output_action)) {
    if (state.holds) {
      text += " held down";
    } else if (std::isinf(state.interval_seconds)) {
      text += " once";
    } else {
      text += " every " + pace_text(state.interval_seconds);
    }
  }
  // Tests whether a count was given, not its value, so a count of zero still shows as "0 sent".
  if (state.sent) text += ", " + count_text(*state.sent) + " sent";
  // In hold-to-run, letting go of the start keys is what stops the output, so the turn-off keys
  // are not mentioned.
  if (state.hold_mode && !state.start_keys.empty()) {
    text += ", release " + joined(state.start_keys) + " to stop";
  } else if (!state.hold_mode && !state.stop_keys.empty()) {
    text += ", " + joined(state.stop_keys) + " to stop";
  }
  return text;
}

std::string window_title(const std::string& base, bool on) { return on ? base + kTitleOn : base; }

std::vector<platform::StatusMenuItem> menu_items(const OutputSnapshot& state) {
  std::vector<platform::StatusMenuItem> items;
  items.push_back({kShowWindow, "Show window", true});
  if (state.on) {
    items.push_back({kStopOutput, "Stop output", true});
  } else {
    items.push_back({kStartOutput, "Start output", !state.hold_mode});
  }
  items.push_back({kQuit, "Quit", true});
  return items;
}

}  // namespace vz::status
