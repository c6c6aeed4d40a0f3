// A lost output route (the desktop refused or closed the session, the bus
// went away) switches output off: a held button is let go (tried through the
// route) before the loss is reported, and the report says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/recording_clicker_events.h"
#include "engine/clicker.h"
#include "engine/output_routes.h"
#include "platform/fake/fake_route.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeRoute;

const std::string kClosed = "The desktop closed the remote-control session.";

TEST(RouteLoss, AHeldButtonIsLetGoBeforeTheLossIsReported) {
  auto made = std::make_unique<FakeRoute>();
  FakeRoute& route = *made;
  auto input = routed_input(nullptr, std::move(made));
  test::RecordingClickerEvents events;
  Clicker clicker{*input};
  // Notes, as the loss is reported, whether the held output was let go by then.
  std::atomic<bool> released_first{false};
  events.on_report([&](const test::Report& report) {
    if (report != test::output_stopped(kClosed)) return;
    const auto out = route.outputs();
    released_first =
        clicker.wait_output_released(0ms) && !out.empty() && out.back() == "release left (refused)";
  });
  clicker.set_events(&events);
  clicker.output_action.store("left_click");
  clicker.timing_unit.store("hold");
  stop_output_when_lost(route, clicker, events);
  clicker.start_key_listener();

  clicker.switch_output(OutputSwitch::On);
  ASSERT_TRUE(route.wait_for_output("press left"));
  route.lose(kClosed);
  ASSERT_TRUE(events.wait_for(3));
  EXPECT_EQ(events.reports(),
            (std::vector<test::Report>{test::kOn, test::kOff, test::output_stopped(kClosed)}));
  EXPECT_TRUE(released_first.load());
  EXPECT_FALSE(clicker.activated.load());

  // Later output fails as an output error of its own; nothing is held. (The
  // failing worker's reports may come before the switch's own.)
  clicker.switch_output(OutputSwitch::On);
  ASSERT_TRUE(events.wait_for(6));
  const std::vector<test::Report> all = events.reports();
  std::vector<test::Report> later(all.begin() + 3, all.end());
  std::sort(later.begin(), later.end());
  std::vector<test::Report> expected{test::kOn, test::kOff, test::kFailed};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(later, expected);
  EXPECT_TRUE(clicker.wait_output_released(0ms));
  EXPECT_TRUE(route.wait_handlers_done());
  events.on_report(nullptr);
  clicker.stop();
  EXPECT_TRUE(clicker.wait_threads_ended(10s));
}

TEST(RouteLoss, ALossWhileOffIsOnlyReported) {
  auto made = std::make_unique<FakeRoute>();
  FakeRoute& route = *made;
  auto input = routed_input(nullptr, std::move(made));
  test::RecordingClickerEvents events;
  Clicker clicker{*input};
  clicker.set_events(&events);
  stop_output_when_lost(route, clicker, events);
  const std::string refused = "The desktop refused to let VazizIvivize send input.";
  route.lose(refused);
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.reports(), (std::vector<test::Report>{test::output_stopped(refused)}));
  EXPECT_EQ(clicker.generation(), 0u);
  EXPECT_TRUE(route.wait_handlers_done());
}

}  // namespace
}  // namespace vz
