// The clicker as the engine's tests build it: on the fake input, with a
// recording receiver of its reports, and taken down only once every thread
// it started has ended.
//
// ClickerRig runs on the fake clock (moving by itself when the test asks for
// auto advance); LiveClickerRig on real time, with a clock that counts its
// sleeps. The pieces (listener, activation, output worker) are reached
// through `clicker`, so a test can run one of them on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "engine/clicker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "recording_clicker_events.h"

namespace vz::test {

// The real clock, counting the sleeps taken on it.
class SteadyClock final : public platform::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration seconds) override {
    ++sleeps;
    if (seconds.count() > 0) std::this_thread::sleep_for(seconds);
  }
  std::atomic<int> sleeps{0};
};

template <typename ClockType>
struct BasicClickerRig {
  static constexpr bool kFakeTime = std::is_same_v<ClockType, platform::FakeClock>;

  ClockType clock;
  platform::FakeInput input{kFakeTime ? fake_clock() : nullptr};
  RecordingClickerEvents events;
  Clicker clicker{input, clock};

  BasicClickerRig() { clicker.set_events(&events); }
  ~BasicClickerRig() {
    clicker.stop();
    if constexpr (kFakeTime) clock.release_all();
    EXPECT_TRUE(clicker.wait_threads_ended(std::chrono::seconds(10)));
  }
  BasicClickerRig(const BasicClickerRig&) = delete;
  BasicClickerRig& operator=(const BasicClickerRig&) = delete;

  // Runs the output worker of the activation of `generation` on this
  // thread, with the limits an activation starting now would take.
  void run_output_worker(std::uint64_t generation) {
    clicker.output_worker().run(generation, clicker.activation().read_limits());
  }
  // Runs the trigger listener on this thread, from the latest key event on,
  // until the program ends.
  void run_listener() { clicker.listener().run(input.last_key_event()); }

 private:
  platform::FakeClock* fake_clock() {
    if constexpr (kFakeTime) {
      return &clock;
    } else {
      return nullptr;
    }
  }
};

using ClickerRig = BasicClickerRig<platform::FakeClock>;
using LiveClickerRig = BasicClickerRig<SteadyClock>;

}  // namespace vz::test
