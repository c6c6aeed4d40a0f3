// The clicker's reports as the page hears them: each report becomes its
// script, written out here in full so that a change to a script fails this
// test; a page that cannot take a script is no failure of the clicker's.
#include "commands/page_clicker_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_window.h"

namespace vz {
namespace {

TEST(PageClickerEvents, EachReportRunsItsScriptInThePage) {
  struct Case {
    std::function<void(ClickerEvents&)> report;
    std::string script;
  };
  const std::vector<Case> cases = {
      {[](ClickerEvents& e) { e.activation_changed(true); },
       "window.orvelUI && window.orvelUI.setActivated(true)"},
      {[](ClickerEvents& e) { e.activation_changed(false); },
       "window.orvelUI && window.orvelUI.setActivated(false)"},
      {[](ClickerEvents& e) { e.output_failed(); },
       "window.orvelUI && window.orvelUI.showOutputError('VazizIvivize stopped - that output "
       "key/button could not be sent.')"},
      {[](ClickerEvents& e) { e.stopped_by_itself("Stopped after 500 clicks"); },
       "window.orvelUI && window.orvelUI.showStopped(\"Stopped after 500 clicks\")"},
      {[](ClickerEvents& e) { e.output_stopped("The desktop closed the remote-control session."); },
       "window.orvelUI && window.orvelUI.showOutputError(\"The desktop closed the remote-control "
       "session.\")"},
      {[](ClickerEvents& e) { e.output_paused(true); },
       "window.orvelUI && window.orvelUI.setPaused && window.orvelUI.setPaused(true)"},
      {[](ClickerEvents& e) { e.output_paused(false); },
       "window.orvelUI && window.orvelUI.setPaused && window.orvelUI.setPaused(false)"},
  };
  for (const Case& c : cases) {
    platform::FakeShellWindow page;
    PageClickerEvents events{page};
    c.report(events);
    EXPECT_EQ(page.scripts(), std::vector<std::string>{c.script});
  }
}

TEST(PageClickerEvents, APageThatCannotTakeAScriptLeavesTheClickerSwitchedOff) {
  platform::FakeShellWindow page;
  page.fail("run_script");
  PageClickerEvents events{page};
  platform::FakeInput input;
  Clicker clicker{input};
  clicker.set_events(&events);
  // A failing output, the worker on this thread: it switches off and
  // reports it, into a page that refuses both scripts.
  input.fail_name("nosuchkey");
  clicker.output_action.store("nosuchkey");
  clicker.activated = true;
  EXPECT_NO_THROW(
      clicker.output_worker().run(clicker.generation(), clicker.activation().read_limits()));
  EXPECT_FALSE(clicker.activated.load());
  EXPECT_EQ(page.scripts().size(), 2u);  // off and the error, each tried once
}

}  // namespace
}  // namespace vz
