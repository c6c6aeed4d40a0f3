// A lost output route (the desktop refused or closed the session, the bus
// went away) switches output off: a held button is let go (tried through the
// route) before the page is told, and the page hears what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/page_clicker_events.h"
#include "engine/clicker.h"
#include "engine/output_routes.h"
#include "page_scripts.h"
#include "platform/fake/fake_route.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeRoute;

const std::string kLostScript =
    "window.orvelUI && window.orvelUI.showOutputError(\"The desktop closed the remote-control "
    "session.\")";

// Notes, as the loss is shown, whether the held output was let go by then.
class WatchingPage : public platform::FakeShellWindow {
 public:
  Clicker* clicker = nullptr;
  FakeRoute* route = nullptr;
  std::atomic<bool> released_first{false};
  void run_script(const std::string& script) override {
    if (script == kLostScript) {
      const auto out = route->outputs();
      released_first = clicker->wait_output_released(0ms) && !out.empty() &&
                       out.back() == "release left (refused)";
    }
    FakeShellWindow::run_script(script);
  }
};

TEST(RouteLoss, AHeldButtonIsLetGoBeforeThePageIsTold) {
  auto made = std::make_unique<FakeRoute>();
  FakeRoute& route = *made;
  auto input = routed_input(nullptr, std::move(made));
  WatchingPage page;
  PageClickerEvents events{page};
  Clicker clicker{*input};
  page.clicker = &clicker;
  page.route = &route;
  clicker.set_events(&events);
  clicker.output_action.store("left_click");
  clicker.timing_unit.store("hold");
  stop_output_when_lost(route, clicker, events);
  clicker.start_key_listener();

  clicker.switch_output(OutputSwitch::On);
  ASSERT_TRUE(route.wait_for_output("press left"));
  route.lose("The desktop closed the remote-control session.");
  ASSERT_TRUE(page.wait_for_scripts(3));
  EXPECT_EQ(page.scripts(), (std::vector<std::string>{test::kOn, test::kOff, kLostScript}));
  EXPECT_TRUE(page.released_first.load());
  EXPECT_FALSE(clicker.activated.load());

  // Later output fails as an output error of its own; nothing is held. (The
  // failing worker's notices may come before the switch's own.)
  clicker.switch_output(OutputSwitch::On);
  ASSERT_TRUE(page.wait_for_scripts(6));
  const std::vector<std::string> all = page.scripts();
  std::vector<std::string> later(all.begin() + 3, all.end());
  std::sort(later.begin(), later.end());
  std::vector<std::string> expected{test::kOn, test::kOff, test::kError};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(later, expected);
  EXPECT_TRUE(clicker.wait_output_released(0ms));
  EXPECT_TRUE(route.wait_handlers_done());
  clicker.stop();
  EXPECT_TRUE(clicker.wait_threads_ended(10s));
}

TEST(RouteLoss, ALossWhileOffOnlyTellsThePage) {
  auto made = std::make_unique<FakeRoute>();
  FakeRoute& route = *made;
  auto input = routed_input(nullptr, std::move(made));
  platform::FakeShellWindow page;
  PageClickerEvents events{page};
  Clicker clicker{*input};
  clicker.set_events(&events);
  stop_output_when_lost(route, clicker, events);
  route.lose("The desktop refused to let VazizIvivize send input.");
  ASSERT_TRUE(page.wait_for_scripts(1));
  EXPECT_EQ(page.scripts(),
            (std::vector<std::string>{
                "window.orvelUI && window.orvelUI.showOutputError(\"The desktop refused to "
                "let VazizIvivize send input.\")"}));
  EXPECT_EQ(clicker.generation(), 0u);
  EXPECT_TRUE(route.wait_handlers_done());
}

}  // namespace
}  // namespace vz
