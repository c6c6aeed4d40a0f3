// The clicker's settings fields and their start values: what the page and the
// settings files read and write, and what the listener and the output
// workers act on.
//
// Thread safety: every field may be read and written from any thread: flags
// are atomics, texts are replaced whole under a short lock (Shared<T>). A
// store tells the field's ChangeSignal, which the trigger listener installs
// (trigger_listener.h) so that a change wakes it and a holding worker at
// once. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/output_style.h"
#include "engine/shared_value.h"
#include "engine/timing.h"
#include "platform/input.h"

namespace vz {

// A key field: no value (null) and the empty key name ("") are distinct.
using KeyField = std::optional<std::string>;

// Whether a key field names a key (neither null nor "").
inline bool names_key(const KeyField& key) { return key.has_value() && !key->empty(); }

// The timing amount: a double, or a whole number kept exactly as the settings
// file gave it (integer_text non-empty), which is written back unchanged.
struct TimingValue {
  double value = kStartTimingValue;
  std::string integer_text;  // empty unless read from the file as an integer
  bool operator==(const TimingValue&) const = default;
};

struct ClickerFields {
  ClickerFields() = default;
  ClickerFields(const ClickerFields&) = delete;
  ClickerFields& operator=(const ClickerFields&) = delete;

  // Fields, in declaration order, with their start values.
  Watched<bool> activated{false};
  Shared<KeyField> toggle_key;
  Shared<KeyField> second_key;
  Watched<bool> double_mode{false};
  Watched<bool> different_turn_off{false};
  Shared<KeyField> turn_off_key;
  Shared<KeyField> turn_off_second_key;
  Watched<bool> hold_mode{false};
  Shared<KeyField> output_action;
  Shared<TimingValue> timing_value;
  Shared<std::string> timing_unit{std::string(kStartTimingUnit)};
  Watched<bool> running{true};

  // Limits and safety (kept in options.json). Each activation takes them as
  // it starts; a change applies from the next one.
  // Outputs after which the output switches itself off (0: never).
  Watched<std::uint64_t> stop_after_outputs{0};
  // Seconds of output after which it switches itself off (0: never).
  Watched<double> stop_after_seconds{0.0};
  // Seconds between switching on and the first output (0 to 60).
  Watched<double> start_delay_seconds{0.0};
  // Whether resting the pointer in a corner of a monitor switches output off.
  Watched<bool> corner_stop{false};

  // How each output is sent (engine/output_style.h); read afresh for every
  // output. The start values send as the fields above alone would.
  // A uniform random offset of each pause, in [-j, +j] ms.
  Watched<double> interval_jitter_ms{kStartIntervalJitterMs};
  // How long each click or key press stays down, and its random offset (ms).
  Watched<double> press_ms{kStartPressMs};
  Watched<double> press_jitter_ms{kStartPressJitterMs};
  // Clicks per mouse output, 1 to 3, within the double-click time.
  Watched<std::uint64_t> clicks_per_output{kStartClicksPerOutput};
  // Where mouse outputs go, in turn; empty: where the pointer is.
  Shared<std::vector<platform::ScreenPoint>> positions;
  // Whether the pointer goes back after a click at a point.
  Watched<bool> return_pointer{kStartReturnPointer};

  // Keep the hotkeys from other programs (options.json).
  Watched<bool> keep_hotkeys{false};

  // Delay between two outputs in seconds: at least 0.001; 0.1 for "hold" and
  // unknown units; may be infinite.
  double get_interval() const {
    return interval_seconds(timing_value.load().value, timing_unit.load());
  }
};

}  // namespace vz
