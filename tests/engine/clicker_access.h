// Runs the clicker's thread bodies on a test's own thread, and asks whether
// a combination is down now.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/clicker.h"

namespace vz {

struct ClickerTestAccess {
  static void key_listener(Clicker& clicker) {
    clicker.key_listener(clicker.input_.last_key_event());
  }
  static void perform_action(Clicker& clicker, std::uint64_t generation) {
    clicker.perform_action(generation, clicker.read_limits());
  }
  static void hold_output(Clicker& clicker, std::uint64_t generation) {
    clicker.hold_output(generation, clicker.read_limits());
  }
  static bool input_pressed(Clicker& clicker) {
    return clicker.input_pressed_at(clicker.key_fields(), Clicker::kNow);
  }
  static bool turn_off_pressed(Clicker& clicker) {
    return clicker.turn_off_pressed_at(clicker.key_fields(), Clicker::kNow);
  }
  // Workers between their press and the end of their release (the record
  // updated and all).
  static int holders(Clicker& clicker) {
    std::lock_guard lock(clicker.held_mutex_);
    return clicker.held_count_;
  }
  // Threads started by the clicker that have not ended.
  static int live_threads(Clicker& clicker) {
    std::lock_guard lock(clicker.threads_->mutex);
    return clicker.threads_->live;
  }
};

}  // namespace vz
