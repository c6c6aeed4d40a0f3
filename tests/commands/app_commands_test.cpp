// The application commands of Commands: launch at sign-in and the update offer,
// with the fake start-up registry and browser launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/fake/fake_browser.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_startup_registry.h"
#include "settings/launch_at_sign_in.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using json::Value;

// A result as the page reads it; a failure as "failed: " and its text.
std::string compact(const CommandResult& result) {
  // Compact JSON has no optional spaces, so a whole answer can be compared as one string. No JSON
  // text starts with "failed: ", so a failure cannot pass for a value.
  return result.ok() ? json::write_compact(result.value()) : "failed: " + result.failure_text();
}

class AppCommandsTest : public ::testing::Test {
 protected:
  // The order matters: stop asks the threads to end, release_all wakes those asleep on the fake
  // clock, and only then can the wait succeed. The members they use are destroyed after this body.
  ~AppCommandsTest() override {
    state.stop();
    clock.release_all();
    EXPECT_TRUE(state.wait_threads_ended(10s));
  }

  // A service switched off is passed as a null pointer. The update check captures this fixture and
  // reads next_offer and check_throws when it runs, so a test may change them after building the
  // Commands.
  Commands make_api(bool with_registry = true, bool with_browser = true) {
    CommandServices services;
    services.startup = with_registry ? &registry : nullptr;
    services.browser = with_browser ? &browser : nullptr;
    services.check_update = [this]() -> Value {
      // Counted before the throw, so a failing check is counted as well.
      ++checks;
      if (check_throws) throw std::runtime_error("offline");
      return next_offer;
    };
    return Commands(state, std::move(services));
  }

  // The clock is declared first because input and state are built from it; destruction runs the
  // other way round, so it outlives both.
  platform::FakeClock clock;
  platform::FakeInput input{&clock};
  Clicker state{input, clock};
  platform::FakeStartupRegistry registry;
  platform::FakeBrowser browser;
  Value next_offer;
  bool check_throws = false;
  int checks = 0;
};

TEST_F(AppCommandsTest, LaunchAtSignInFollowsTheRecord) {
  struct Case {
    const char* name;
    bool present, broken;
    // A JSON value rather than a bool, since the command goes by its truth: "yes" enables, 0 and
    // an empty list disable.
    Value enable;
    const char* result;
    bool present_after;
  };
  // The answer tells what the registry holds afterwards, not what was asked. With a broken
  // registry and a record present, asking for false gives ok false and enabled true.
  const std::vector<Case> cases = {
      {"enable", false, false, true, R"({"ok":true,"enabled":true})", true},
      {"enable again", true, false, "yes", R"({"ok":true,"enabled":true})", true},
      {"disable", true, false, false, R"({"ok":true,"enabled":false})", false},
      {"disable when absent", false, false, 0, R"({"ok":true,"enabled":false})", false},
      {"empty list is false", true, false, json::Array{}, R"({"ok":true,"enabled":false})", false},
      {"enable fails, none there", false, true, true, R"({"ok":false,"enabled":false})", false},
      {"disable fails, one there", true, true, false, R"({"ok":false,"enabled":true})", true},
  };
  for (const Case& c : cases) {
    registry.records.clear();
    // The record names another place on purpose: being present is enough to count as enabled,
    // whatever path it holds.
    if (c.present) registry.records[kStartupRecordName] = "\"/old/place/vazizivivize\"";
    registry.broken = c.broken;
    Commands commands = make_api();
    EXPECT_EQ(compact(commands.set_launch_at_startup(c.enable)), c.result) << c.name;
    EXPECT_EQ(registry.records.contains(kStartupRecordName), c.present_after) << c.name;
    EXPECT_EQ(compact(commands.get_app_settings()),
              std::string(R"({"launchAtStartup":)") + (c.present_after ? "true" : "false") + "}")
        << c.name;
  }
  // A successful enable stores the running program's quoted path, once.
  registry.records.clear();
  // The last case left the registry broken.
  registry.broken = false;
  Commands commands = make_api();
  commands.set_launch_at_startup(true);
  commands.set_launch_at_startup(true);
  ASSERT_EQ(registry.records.size(), 1u);
  EXPECT_EQ(registry.records.begin()->second, get_startup_command());
  EXPECT_EQ(get_startup_command().front(), '"');
  EXPECT_EQ(get_startup_command().back(), '"');
}

// With a null registry both commands still answer: reading says false, and enabling is refused
// with ok false instead of failing.
TEST_F(AppCommandsTest, WithoutARegistryNothingIsEnabled) {
  Commands commands = make_api(false);
  EXPECT_EQ(compact(commands.get_app_settings()), R"({"launchAtStartup":false})");
  EXPECT_EQ(compact(commands.set_launch_at_startup(true)), R"({"ok":false,"enabled":false})");
}

TEST_F(AppCommandsTest, OnlyAnOfferFromTheLastCheckCanBeOpened) {
  const Value offer = json::Object{{"version", "1.1.0"},
                                   {"notes", json::Array{"Faster clicks"}},
                                   {"url", "https://orvel.test/download"}};
  Commands commands = make_api();

  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");  // before any check

  next_offer = nullptr;
  // Finding nothing is a JSON null inside a successful result, not a failure.
  EXPECT_TRUE(commands.check_for_update().value().is_null());
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");  // nothing found

  next_offer = offer;
  EXPECT_EQ(commands.check_for_update(), offer);  // handed on unchanged
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":true})");
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://orvel.test/download"});

  // No program took the address, or the launcher broke: the page is told.
  browser.fails = true;
  // The failed open must not drop the address, as the successful open further down shows.
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");
  browser.fails = false;
  browser.throws = true;
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");
  browser.throws = false;
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":true})");  // the address is still there

  next_offer = nullptr;  // a later check that finds nothing clears the address
  commands.check_for_update();
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");

  next_offer = offer;
  commands.check_for_update();
  check_throws = true;  // a failing check counts as finding nothing
  EXPECT_TRUE(commands.check_for_update().value().is_null());
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");

  // Two checks gave null, two gave the offer and one threw. Opening the page never ran a check of
  // its own.
  EXPECT_EQ(checks, 5);
  // Only the two successful opens are recorded.
  EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(AppCommandsTest, MissingServicesGiveNothingToOffer) {
  // No update check is set here, so the command has nothing to call and answers null.
  CommandServices none;
  Commands commands(state, none);
  EXPECT_TRUE(commands.check_for_update().value().is_null());
  EXPECT_EQ(compact(commands.open_update_page()), R"({"ok":false})");

  next_offer = json::Object{{"version", "2"}, {"notes", json::Array{}}, {"url", "https://o.test/"}};
  Commands no_browser = make_api(true, false);
  // The offer still reaches the page without a browser; only opening it is refused.
  EXPECT_TRUE(no_browser.check_for_update().value().is_object());
  EXPECT_EQ(compact(no_browser.open_update_page()), R"({"ok":false})");
}

TEST_F(AppCommandsTest, TheCommandsAreReachableByName) {
  Commands commands = make_api();
  EXPECT_EQ(compact(commands.call("set_launch_at_startup", json::Array{true})),
            R"({"ok":true,"enabled":true})");
  // Reads back through the registry what the call before it stored.
  EXPECT_EQ(compact(commands.call("get_app_settings", {})), R"({"launchAtStartup":true})");
  // next_offer was never set and is a null value, so this check leaves no address to open.
  EXPECT_TRUE(commands.call("check_for_update", {}).value().is_null());
  EXPECT_EQ(compact(commands.call("open_update_page", {})), R"({"ok":false})");
}

}  // namespace
}  // namespace vz
