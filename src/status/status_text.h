// The words of the status the program shows outside its window: the status
// icon's tooltip and menu, and the window's title. Built from a snapshot of
// the clicker taken at one moment, so one look never mixes two states. The
// words follow the page's status line: the same pace ("every 250 ms"), the
// same output words ("left click", "the A key"), the same key labels.
//
// Thread safety: pure functions of their arguments; snapshot_of reads the
// clicker's fields, each once, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "platform/status_icon.h"

namespace vz::status {

inline constexpr const char* kTitleOn = " - on";  // appended to the window's title

// The menu's items, by id.
enum MenuId : int { kShowWindow = 1, kStartOutput = 2, kStopOutput = 3, kQuit = 4 };

struct OutputSnapshot {
  bool on = false;
  std::optional<std::string> output_action;  // the key name or "left_click", ...
  bool holds = false;                        // timing unit "hold": the output is held down
  double interval_seconds = 0.1;             // the pause the clicker uses
  bool hold_mode = false;                    // hold-to-run: on only while the keys are held
  std::vector<std::string> start_keys;       // labels, e.g. {"CTRL", "F7"}
  std::vector<std::string> stop_keys;
  std::optional<std::uint64_t> sent;  // outputs sent in this activation, when counted
};

OutputSnapshot snapshot_of(const Clicker& clicker,
                           std::optional<std::uint64_t> sent = std::nullopt);

// "Output on: left click every 100 ms, 1,234 sent, F6 to stop",
// "Output off: F6 to start", ...
std::string tooltip_text(const OutputSnapshot& state);
// "VazizIvivize" while off, "VazizIvivize - on" while on.
std::string window_title(const std::string& base, bool on);
// Show window, Start output or Stop output, Quit. Start is offered only
// where a start from outside the keys can last: not in hold-to-run, where
// output follows the held keys alone.
std::vector<platform::StatusMenuItem> menu_items(const OutputSnapshot& state);

// Pieces, for the page's words and tests.
std::string pace_text(double seconds);    // "250 ms", "1.5 s", "2 min", "3 h"
std::string count_text(std::uint64_t n);  // "1,234"
std::string output_words(const std::optional<std::string>& action);  // "left click", "the A key"

}  // namespace vz::status
