// Click cadence: the real engine with the real X11 facility against xdotool,
// on a virtual display. A window of this program sits under the pointer and
// records when each ButtonPress arrives; one line per run gives clicks per
// second, and the median, 99th percentile and largest period between presses.
// The engine runs as it starts (clicks where the pointer is), then with two
// points inside the window (the pointer moved there and back for every
// click), then with the points and no return; then with stop_after_outputs
// set to the run's count, so that it stops itself ("limit"; a line says
// whether exactly that many clicks arrived), and with that limit, a time
// limit and the corner stop ("watched": a second thread looks at the pointer
// every 50 ms); last, the cost of one move of the pointer, which is what the
// return adds to each click. The whole set of runs is repeated `rounds` times.
//
//   vz_bench_click_cadence [rounds]   (uses DISPLAY, or starts its own Xvfb)
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/clicker.h"
#include "platform/clock.h"
#include "platform/input.h"

// Xlib last: its macros would clash with the headers above.
#include "click_receiver.h"
#include "virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Receiver = vz::bench::ClickReceiver;

void report(const char* who, int interval_ms, std::vector<Clock::time_point> presses,
            std::size_t wanted) {
  if (presses.size() > wanted) presses.resize(wanted);
  if (presses.size() < 2) {
    std::printf("%-8s %2d ms: only %zu presses arrived\n", who, interval_ms, presses.size());
    return;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < presses.size(); ++i) {
    periods.push_back(
        std::chrono::duration<double, std::milli>(presses[i] - presses[i - 1]).count());
  }
  const double span = std::chrono::duration<double>(presses.back() - presses.front()).count();
  std::vector<double> sorted = periods;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&](double q) {
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * (sorted.size() - 1) + 0.5))];
  };
  std::printf(
      "%-8s %2d ms: %4zu clicks, %7.1f clicks/s, median %.3f ms, p99 %.3f ms, max %.3f ms\n", who,
      interval_ms, presses.size(), static_cast<double>(periods.size()) / span, at(0.5), at(0.99),
      sorted.back());
  std::fflush(stdout);
}

// How the engine clicks in a run, and the limits it runs with.
enum class Limits { Off, Outputs, AllWatched };
struct Style {
  const char* name = "engine";
  std::vector<vz::platform::ScreenPoint> points;
  bool return_pointer = true;
  Limits limits = Limits::Off;
};

void run_engine(Receiver& receiver, vz::platform::InputFacility& input, int interval_ms,
                std::size_t clicks, const Style& style = {}) {
  vz::Clicker clicker(input, vz::platform::system_clock());
  clicker.output_action.store("left_click");
  clicker.positions.store(style.points);
  clicker.return_pointer = style.return_pointer;
  clicker.timing_value.store({static_cast<double>(interval_ms), ""});
  clicker.timing_unit.store("milliseconds");
  if (style.limits != Limits::Off) clicker.stop_after_outputs.store(clicks);
  if (style.limits == Limits::AllWatched) {
    clicker.stop_after_seconds.store(600);
    clicker.corner_stop.store(true);
  }
  receiver.arm();
  clicker.set_activation(true);
  const bool all =
      receiver.wait_for(clicks, std::chrono::milliseconds(interval_ms * clicks * 3 + 5000));
  if (style.limits == Limits::Off) {
    clicker.set_activation(false);
  } else {
    // It stops itself at the last click; nothing more may arrive.
    for (int i = 0; i < 500 && clicker.activated.load(); ++i) std::this_thread::sleep_for(10ms);
  }
  clicker.stop();
  clicker.wait_threads_ended(5s);
  if (!all) std::fprintf(stderr, "engine: not every click arrived\n");
  std::this_thread::sleep_for(style.limits == Limits::Off ? 100ms : 300ms);  // stragglers
  const std::vector<Clock::time_point> presses = receiver.presses();
  report(style.name, interval_ms, presses, clicks);
  if (style.limits != Limits::Off) {
    std::printf("%-8s %2d ms: %zu clicks arrived for a limit of %zu%s\n", style.name, interval_ms,
                presses.size(), clicks, presses.size() == clicks ? " (exactly)" : "");
  }
}

// One move of the pointer, back and forth between two places: the median and
// 99th percentile of a move, in microseconds.
void run_moves(vz::platform::InputFacility& input) {
  constexpr int kMoves = 2000;
  std::vector<double> micros;
  micros.reserve(kMoves);
  const vz::platform::ScreenPoint places[] = {{200, 150}, {600, 450}};
  for (int i = 0; i < kMoves; ++i) {
    const auto start = Clock::now();
    input.move_pointer(places[i % 2]);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("pointer move: %d moves, median %.1f us, p99 %.1f us, max %.1f us\n", kMoves,
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
  std::fflush(stdout);
}

void run_xdotool(Receiver& receiver, int interval_ms, std::size_t clicks) {
  receiver.arm();
  const std::string repeat = std::to_string(clicks), delay = std::to_string(interval_ms);
  const char* argv[] = {"xdotool", "click",       "--repeat", repeat.c_str(),
                        "--delay", delay.c_str(), "1",        nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::printf("xdotool  %2d ms: xdotool is not installed\n", interval_ms);
    return;
  }
  waitpid(child, nullptr, 0);
  receiver.wait_for(clicks, 2s);
  report("xdotool", interval_ms, receiver.presses(), clicks);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  vz::bench::VirtualDisplay display;
  if (!display.open()) return 1;
  Receiver receiver;
  if (!receiver.open({})) return 1;
  std::unique_ptr<vz::platform::InputFacility> input = vz::platform::make_native_input();
  std::this_thread::sleep_for(200ms);

  const struct {
    int interval_ms;
    std::size_t clicks;
  } runs[] = {{1, 1000}, {10, 300}};
  // Two points inside the receiver (at 0, 0, 800 x 600; the pointer rests at its middle).
  const Style at_points{"points", {{200, 150}, {600, 450}}, true};
  const Style no_return{"no-back", {{200, 150}, {600, 450}}, false};
  const Style limit{"limit", {}, true, Limits::Outputs};
  const Style watched{"watched", {}, true, Limits::AllWatched};
  for (int round = 0; round < rounds; ++round) {
    for (const auto& run : runs) {
      run_engine(receiver, *input, run.interval_ms, run.clicks);
      run_engine(receiver, *input, run.interval_ms, run.clicks, at_points);
      run_engine(receiver, *input, run.interval_ms, run.clicks, no_return);
      run_engine(receiver, *input, run.interval_ms, run.clicks, limit);
      run_engine(receiver, *input, run.interval_ms, run.clicks, watched);
      run_xdotool(receiver, run.interval_ms, run.clicks);
    }
  }
  run_moves(*input);
  return 0;
}
