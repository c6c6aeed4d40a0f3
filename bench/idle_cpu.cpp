// Idle cost of the trigger listener: the real engine and X11 facility, a
// hotkey set and never pressed, for 10 seconds; the process's CPU time
// (every thread) over that span, as a share of one core.
//
//   vz_bench_idle_cpu [seconds]       (uses DISPLAY, or starts its own Xvfb)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "virtual_display.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const double span = argc > 1 ? std::atof(argv[1]) : 10.0;
  vz::bench::VirtualDisplay display;
  if (!display.open()) return 1;
  std::unique_ptr<vz::platform::InputFacility> input = vz::platform::make_native_input();
  vz::Clicker clicker(*input, vz::platform::system_clock());
  clicker.toggle_key.store("f6");
  clicker.second_key.store("ctrl");
  clicker.double_mode = true;
  clicker.output_action.store("left_click");
  clicker.start_key_listener();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle

  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(span));
  const double cpu = cpu_seconds() - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  std::printf("listener idle: %.3f%% of one core over %.1f s (%.1f ms of CPU)\n",
              100.0 * cpu / wall, wall, cpu * 1000.0);
  clicker.stop();
  clicker.wait_threads_ended(std::chrono::seconds(1));
  return 0;
}
