// The held-output record under overlapping hold workers: quick toggles start
// a new worker while the one before it is still letting go, and the record on
// disk must name the held output whenever any worker holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/clicker_rig.h"
#include "../support/eventually.h"
#include "engine/clicker.h"
#include "engine/held_record.h"
#include "platform/fake/fake_input.h"
#include "platform/system.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::FakeInput;
using Kind = FakeInput::Kind;

using test::eventually;

std::optional<std::vector<HeldOutput>> on_disk(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return HeldOutputRecord::parse(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

struct HoldRig : test::LiveClickerRig {
  fs::path folder = fs::temp_directory_path() /
                    ("vz-held-thread-" + std::to_string(platform::process_id()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<HeldOutputRecord> record;

  HoldRig() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    record = std::make_unique<HeldOutputRecord>(std::vector<fs::path>{folder}, "_9", 77);
    clicker.set_held_record(record.get());
    clicker.output_action.store("shift");
    clicker.timing_unit.store("hold");
  }
  ~HoldRig() {
    input.on_output(nullptr);
    // Ended here, before the record goes.
    clicker.stop();
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
    fs::remove_all(folder);
  }
  fs::path path() const { return record->paths().front(); }
  int holders() { return clicker.output_worker().held(); }
};

// A new activation starts a worker while the one before it is still letting
// go of the same key. The first lets go late here (once the second has noted
// its key in the record, should the second begin before the first ends): the
// record the first leaves must still name the key, and the key must be down
// once the first has gone.
TEST(HeldRecordThreads, ASupersededWorkerLeavesTheRecordOfTheOneThatHoldsNow) {
  HoldRig rig;
  std::atomic<bool> on{true};
  rig.input.on_output([&](const FakeInput::Output& output) {
    if (output.kind != Kind::ReleaseKey || !on.load()) return;
    // The first worker's release (should it let go at all): held back until
    // the second is in the record, when the second may begin before the
    // first has ended.
    eventually([&] { return rig.record->held().size() == 2; }, 300ms);
  });

  rig.clicker.set_activation(true);
  ASSERT_TRUE(rig.input.wait_until_held("shift"));
  rig.clicker.set_activation(true);  // a new activation: the first worker is done
  // The first worker has ended; the second has pressed.
  ASSERT_TRUE(eventually([&] {
    return rig.clicker.threads().live() == 1 && rig.holders() == 1 && !rig.input.held().empty();
  }));

  EXPECT_EQ(on_disk(rig.path()), (std::vector<HeldOutput>{{"shift", "#shift"}}));
  EXPECT_EQ(rig.input.held(), std::set<std::string>{"shift"});
  EXPECT_EQ(rig.input.outputs().back().kind, Kind::PressKey);

  on = false;
  rig.clicker.set_activation(false);
  ASSERT_TRUE(eventually([&] { return rig.holders() == 0; }));
  EXPECT_FALSE(fs::exists(rig.path()));
  EXPECT_TRUE(rig.input.held().empty());
}

// Bursts of toggles from two threads, as from a key tapped fast: every
// press finds its output in the record already, and once a burst ends with
// the output on, the key is down and the record names it exactly once; once
// off, both are gone.
TEST(HeldRecordThreads, BurstsOfTogglesNeverLeaveAHeldOutputOutOfTheRecord) {
  HoldRig rig;
  std::atomic<int> presses_missing{0};
  rig.input.on_output([&](const FakeInput::Output& output) {
    if (output.kind != Kind::PressKey) return;
    const auto held = on_disk(rig.path());
    if (!held ||
        std::find(held->begin(), held->end(), HeldOutput{"shift", "#shift"}) == held->end()) {
      ++presses_missing;
    }
  });
  constexpr int kRounds = 200;
  int missing = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> togglers;
    for (int t = 0; t < 2; ++t) {
      togglers.emplace_back([&, t] {
        for (int i = 0; i < 3 + round % 4; ++i) rig.clicker.set_activation((i + t) % 2 == 0);
      });
    }
    for (auto& thread : togglers) thread.join();
    rig.clicker.set_activation(true);
    // The newest worker holds (a worker of the burst that had started
    // before it may have pressed and let go first).
    ASSERT_TRUE(eventually([&] {
      return rig.clicker.counter().outputs > 0 && rig.holders() == 1 && !rig.input.held().empty();
    })) << "round "
        << round;
    EXPECT_EQ(rig.input.held(), std::set<std::string>{"shift"}) << "round " << round;
    if (on_disk(rig.path()) != std::vector<HeldOutput>{{"shift", "#shift"}}) ++missing;
    rig.clicker.set_activation(false);
    ASSERT_TRUE(eventually([&] { return rig.clicker.threads().live() == 0; })) << "round " << round;
    ASSERT_FALSE(fs::exists(rig.path())) << "round " << round;
  }
  EXPECT_EQ(missing, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(presses_missing.load(), 0);
  EXPECT_TRUE(rig.input.held().empty());
}

// Holders on many threads at once: the record always names each of them.
TEST(HeldRecordThreads, ConcurrentHoldersAreEachInTheRecord) {
  const fs::path folder =
      fs::temp_directory_path() / ("vz-held-concurrent-" + std::to_string(platform::process_id()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    HeldOutputRecord record({folder}, "_9", 78);
    const fs::path path = record.paths().front();
    std::atomic<int> wrong{0};
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t) {
      holders.emplace_back([&, t] {
        const HeldOutput mine{"key " + std::to_string(t), std::to_string(t)};
        for (int i = 0; i < 100; ++i) {
          const std::uint64_t ticket = record.add(mine);
          // Only this thread removes its own: it is on disk until then.
          // (Windows may refuse to open the file for the instant another
          // thread's replace takes; it is read again then.)
          auto held = on_disk(path);
          for (int retry = 0; !held && retry < 100; ++retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held = on_disk(path);
          }
          if (!held || std::find(held->begin(), held->end(), mine) == held->end()) ++wrong;
          record.remove(ticket);
        }
      });
    }
    for (auto& thread : holders) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(fs::exists(path));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vz
