/*
 * Gives tests static calls into a clicker's listener, output worker, counter and threads, so that
 * they can run one step on their own thread and read inner state without starting the program.
 */
#pragma once

#include <cstdint>

#include "engine/clicker.h"

namespace vz {

struct ClickerTestAccess {
  static void key_listener(Clicker& clicker, platform::InputFacility& input) {
    clicker.listener().run(input.last_key_event());
  }
  // The limits are read at the moment of the call, so a test must set them beforehand.
  static void perform_action(Clicker& clicker, std::uint64_t generation) {
    clicker.output_worker().run(generation, clicker.activation().read_limits());
  }
  static void hold_output(Clicker& clicker, std::uint64_t generation) {
    perform_action(clicker, generation);
  }
  static bool input_pressed(Clicker& clicker) { return clicker.listener().input_pressed_now(); }
  static bool turn_off_pressed(Clicker& clicker) {
    return clicker.listener().turn_off_pressed_now();
  }
  static int holders(Clicker& clicker) { return clicker.output_worker().held(); }
  static bool newest_output_sent(Clicker& clicker) { return clicker.counter().outputs > 0; }
  static int live_threads(Clicker& clicker) { return clicker.threads().live(); }
};

}  // namespace vz
