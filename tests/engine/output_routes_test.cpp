// The session and the output route chosen at start-up: X11 keeps the X
// display's facility; Wayland tries the wlroots devices, then the portal,
// then XWayland, logs every route passed over with its reason, and says so
// when nothing can send. A routed input sends through its route and reads
// its keys from the X display, or from nowhere. A request to switch output
// on is told why nothing would be sent.
#include "engine/output_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/clicker.h"
#include "log/log.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_route.h"

namespace vz {
namespace {

using platform::FakeInput;
using platform::FakeRoute;
using platform::InputError;
using platform::RouteAttempt;

// The returned reader holds its own copy of the map, so it stays usable after the argument is
// gone. A name missing from the map gives nullopt, while a name set to "" gives an empty string;
// the session cases below rely on that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(OutputRoutes, TheSessionComesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    Session session;
  };
  // WAYLAND_DISPLAY or a session type of wayland decides for Wayland even when DISPLAY is set too.
  // An empty WAYLAND_DISPLAY counts as not set, so that row falls back to X11, and a tty with no
  // display at all is no session.
  const std::vector<Case> cases = {
      {{{"DISPLAY", ":0"}}, Session::X11},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Session::X11},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Session::Wayland},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, Session::Wayland},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, Session::Wayland},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, Session::X11},
      {{{"XDG_SESSION_TYPE", "tty"}}, Session::None},
      {{}, Session::None},
  };
  for (const Case& c : cases) {
    // The rows have no label, so the environment itself is spelled out to tell a failing row from
    // the others.
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(detect_session(env_of(c.env)), c.session) << shown;
  }
}

// A platform whose routes open or not as the test says, and which records
// the order they were tried in.
struct Routes {
  std::vector<std::string> tried;
  // The openers read these when they are called, not when platform() builds them, so a test may
  // set them at any time before choose_input runs.
  bool x11 = true, wlroots = false, portal = false;
  // Not owned: this points into the facility the opener handed out, and it is valid only as long
  // as whoever received that facility keeps it. It stays null when the X display was never opened.
  FakeInput* x11_input = nullptr;
  FakeRoute* route = nullptr;

  // The openers capture this object and the addresses of its flags, so the Routes must outlive the
  // returned platform and must not be moved or copied in between.
  InputPlatform platform(std::map<std::string, std::string> env) {
    InputPlatform p;
    p.env = env_of(std::move(env));
    p.open_x11 = [this]() -> std::unique_ptr<platform::InputFacility> {
      // Noted before the outcome is known, so a failed attempt shows in the order as well.
      tried.push_back("x11");
      // The X display reports failure by throwing, unlike the two Wayland routes, which return an
      // attempt with a reason.
      if (!x11) throw InputError("cannot open the X display");
      auto input = std::make_unique<FakeInput>();
      // The raw pointer is taken before ownership leaves with the return, so a test can check that
      // this very object was chosen.
      x11_input = input.get();
      return input;
    };
    // Makes one opener for each Wayland route. It takes the flag by pointer so that the value is
    // read at the time of the attempt; the name is kept as a bare pointer, which is fine for the
    // string literals passed below.
    auto opener = [this](const char* name, const bool* available) {
      return [this, name, available]() {
        tried.push_back(name);
        RouteAttempt attempt;
        if (*available) {
          auto made = std::make_unique<FakeRoute>();
          route = made.get();
          attempt.route = std::move(made);
        } else {
          // This reason comes back word for word in the log line and in the error message that the
          // tests compare.
          attempt.why_not = std::string(name) + " is not offered";
        }
        return attempt;
      };
    };
    p.open_wlroots = opener("wlroots", &wlroots);
    p.open_portal = opener("portal", &portal);
    return p;
  }
};

// Fills in the session and the route name only. The route pointer and the hotkey flag keep their
// defaults, so this suits a choice that sends through the platform's own facility.
InputPathFacts facts_for(const InputChoice& choice) {
  InputPathFacts facts;
  facts.session = choice.session;
  facts.route = choice.route;
  return facts;
}

TEST(OutputRoutes, OnX11TheXDisplayDoesItAll) {
  Routes routes;
  routes.wlroots = routes.portal = true;  // never asked
  const InputChoice choice = choose_input(routes.platform({{"DISPLAY", ":5"}}));
  // The whole list is compared, so even one needless attempt at a Wayland route would fail the
  // test.
  EXPECT_EQ(routes.tried, std::vector<std::string>{"x11"});
  EXPECT_EQ(choice.session, Session::X11);
  EXPECT_EQ(choice.route, kRouteX11);
  EXPECT_EQ(choice.input.get(), routes.x11_input) << "the facility itself, not a wrapper";
  EXPECT_EQ(choice.output_route, nullptr);
  EXPECT_TRUE(choice.hotkeys_from_x11);
}

TEST(OutputRoutes, ASystemWithoutWaylandUsesItsOwnFacilityWhateverTheEnvironmentSays) {
  Routes routes;
  routes.wlroots = routes.portal = true;
  InputPlatform p = routes.platform({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}});
  // With this off, WAYLAND_DISPLAY in the environment has no effect: the session is None, no
  // Wayland route is tried, and the route takes its name from native_route.
  p.wayland_sessions = false;  // Windows (under Wine the Unix environment shows through)
  p.native_route = "SendInput";
  const InputChoice choice = choose_input(p);
  EXPECT_EQ(routes.tried, std::vector<std::string>{"x11"});
  EXPECT_EQ(choice.session, Session::None);
  EXPECT_EQ(choice.route, "SendInput");
  EXPECT_EQ(choice.input.get(), routes.x11_input);
  EXPECT_EQ(describe_input_path(facts_for(choice)).path,
            "Hotkeys and output: SendInput, in every window.");
}

TEST(OutputRoutes, OnWaylandTheRoutesAreTriedInOrderAndThePassedOverLogged) {
  struct Case {
    const char* label;
    bool wlroots, portal, x11;
    bool display;  // DISPLAY set (XWayland)
    // The X display comes first wherever DISPLAY is set, because it also serves to read hotkeys,
    // although it is the last choice for output.
    std::vector<std::string> tried;
    const char* route;  // nullptr: nothing can send
    // Only the end of the log line is compared, so whatever stands before the message does not
    // matter.
    std::string log_tail;
  };
  // In the first row everything is available, yet the portal is not tried once wlroots has opened.
  // In the row without XWayland the X display could open, but DISPLAY is missing, so it is not
  // even attempted. Each route passed over must appear in the log text with its own reason.
  const std::vector<Case> cases = {
      {"wlroots",
       true,
       true,
       true,
       true,
       {"x11", "wlroots"},
       kRouteWlroots,
       "Wayland session; output route: wlroots virtual pointer and keyboard"},
      {"portal",
       false,
       true,
       true,
       true,
       {"x11", "wlroots", "portal"},
       kRoutePortal,
       "Wayland session; output route: RemoteDesktop portal; passed over: wlroots virtual pointer "
       "and "
       "keyboard: wlroots is not offered"},
      {"xwayland",
       false,
       false,
       true,
       true,
       {"x11", "wlroots", "portal"},
       kRouteXWayland,
       "Wayland session; output route: XWayland (X11 programs only); passed over: wlroots virtual "
       "pointer "
       "and keyboard: wlroots is not offered; RemoteDesktop portal: portal is not offered"},
      {"wlroots without XWayland",
       true,
       false,
       true,
       false,
       {"wlroots"},
       kRouteWlroots,
       "Wayland session; output route: wlroots virtual pointer and keyboard"},
      {"nothing", false, false, false, true, {"x11", "wlroots", "portal"}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Routes routes;
    routes.wlroots = c.wlroots;
    routes.portal = c.portal;
    routes.x11 = c.x11;
    std::map<std::string, std::string> env{{"WAYLAND_DISPLAY", "wayland-1"}};
    if (c.display) env["DISPLAY"] = ":1";
    // Each row starts from a fresh log, so a line left by the row before cannot pass for this
    // row's result.
    log::reset_for_test();
    // A try block is used here because the full message is compared: it must name both Wayland
    // routes with their reasons as well as the missing X display.
    if (!c.route) {
      try {
        choose_input(routes.platform(env));
        // Reached only if choose_input returns. Without it, the message check in the handler would
        // be skipped unnoticed.
        ADD_FAILURE() << "no route, and no failure";
      } catch (const InputError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "no way to send output on this Wayland desktop (wlroots virtual pointer and keyboard: "
            "wlroots is not offered; RemoteDesktop portal: portal is not offered; and no X display "
            "for XWayland)");
      }
      EXPECT_EQ(routes.tried, c.tried);
      continue;
    }
    const InputChoice choice = choose_input(routes.platform(env));
    EXPECT_EQ(routes.tried, c.tried);
    EXPECT_EQ(choice.session, Session::Wayland);
    EXPECT_EQ(choice.route, c.route);
    const std::string line = log::last_line_for_test();
    // Taking the smaller size keeps the start from wrapping below zero. For a line of 10
    // characters and a tail of 70 it is 10 - 10 = 0, so the whole line is compared and the test
    // fails with a readable difference instead of an exception from substr.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.log_tail.size())), c.log_tail)
        << line;
    // Hotkeys need both a DISPLAY to try and an X display that really opened.
    EXPECT_EQ(choice.hotkeys_from_x11, c.display && c.x11);
    // Wrapping the name in a string compares the text, not two pointers.
    if (std::string(c.route) == kRouteXWayland) {
      // On XWayland the X facility itself does the sending, so there is no separate route object
      // to report.
      EXPECT_EQ(choice.input.get(), routes.x11_input);
      EXPECT_EQ(choice.output_route, nullptr);
    } else {
      EXPECT_EQ(choice.output_route, routes.route);
    }
  }
}

TEST(OutputRoutes, ARoutedInputSendsThroughItsRouteAndReadsKeysFromTheXDisplay) {
  auto keys = std::make_unique<FakeInput>();
  // Both references are taken before the pointers are moved away. The objects live on inside the
  // routed input, so the references must not be used after it is destroyed.
  FakeInput& x11 = *keys;
  auto made = std::make_unique<FakeRoute>();
  FakeRoute& route = *made;
  auto input = routed_input(std::move(keys), std::move(made));
  // The key is set down only on the X display's fake, so the answer below can have come from
  // nowhere else.
  x11.set_down("f6", true);
  EXPECT_TRUE(input->is_key_down("f6"));
  input->tap_key("a");
  input->press_button(platform::MouseButton::Left);
  input->release_button(platform::MouseButton::Left);
  input->click(platform::MouseButton::Right);
  input->press_key("shift");
  input->release_key("shift");
  // The recorded order must match the calls above exactly, with press and release kept as separate
  // outputs.
  EXPECT_EQ(route.outputs(),
            (std::vector<std::string>{"tap a", "press left", "release left", "click right",
                                      "press shift", "release shift"}));
  EXPECT_TRUE(x11.outputs().empty()) << "nothing went through XWayland";
  EXPECT_EQ(input->key_code("shift"), "") << "keys go out and are recorded by name";
  // Hotkeys are kept where they are read.
  const std::vector<platform::KeyCombination> f6{{"f6", ""}};
  EXPECT_EQ(input->keep_keys(f6), platform::KeepResult::Kept);
  EXPECT_EQ(x11.kept(), f6);
  // An unknown name is refused although the route can send, so this error comes from the key name
  // and not from the route's state.
  EXPECT_THROW(input->tap_key("no such key"), InputError);
  // A right click went through above while the route could send; once permission is pending, a
  // click throws instead of being silently dropped.
  route.set_state(platform::RouteState::Pending);
  EXPECT_THROW(input->click(platform::MouseButton::Left), InputError);
}

TEST(OutputRoutes, WithoutAnXDisplayNoKeyIsDownAndUnknownNamesAreRefused) {
  auto input = routed_input(nullptr, std::make_unique<FakeRoute>());
  EXPECT_FALSE(input->is_key_down("f6"));
  EXPECT_FALSE(input->was_key_down("ctrl", 0));
  // A misspelt key is still an error here. Answering "not down" would hide the mistake, since
  // every valid name gives that answer without an X display.
  EXPECT_THROW(input->is_key_down("no such key"), InputError);
  EXPECT_EQ(input->keep_keys({{"f6", ""}}), platform::KeepResult::Unsupported)
      << "nothing reads the keys, so nothing keeps them";
  EXPECT_TRUE(input->has_key_events()) << "so the listener sleeps instead of polling";
  // The wake comes before the wait starts, so it has to be remembered. If it were lost, the next
  // line would sit there for an hour.
  input->wake_key_waiters();
  // The result equals the count passed in, so a wake is not taken for a key event.
  EXPECT_EQ(input->wait_for_key_event(0, std::chrono::hours(1)), 0u) << "a wake ends the wait";
  EXPECT_EQ(input->wait_for_key_event(0, std::chrono::milliseconds(1)), 0u);
}

TEST(OutputRoutes, ThePageSaysWhichPathIsInForceAndWhatToDo) {
  // The same hint serves each Wayland route that is ready but cannot offer hotkeys in every
  // window.
  const std::string bind =
      "To switch output from any window, bind \u201cvazizivivize --toggle\u201d to a key in the "
      "desktop's keyboard "
      "settings.";
  struct Case {
    Session session;
    const char* route;
    platform::RouteState state;
    bool x11_hotkeys;
    std::string path, hint;
  };
  // The hint follows from the state. X11 needs none, a ready virtual device or portal gets the
  // key-binding advice, a pending one points to the dialog, and a lost one asks for a restart.
  // Only the portal's restart hint mentions allowing it again, because only that route asks for
  // permission.
  const std::vector<Case> cases = {
      {Session::X11, kRouteX11, platform::RouteState::Ready, true,
       "Hotkeys and output: X11 (XTest), in every window.", ""},
      {Session::Wayland, kRouteWlroots, platform::RouteState::Ready, false,
       "Output: the compositor's virtual pointer and keyboard. Hotkeys: none from the keyboard "
       "here.",
       bind},
      {Session::Wayland, kRouteWlroots, platform::RouteState::Lost, false,
       "Output: the connection to the desktop was lost. Hotkeys: none from the keyboard here.",
       "Restart VazizIvivize."},
      {Session::Wayland, kRoutePortal, platform::RouteState::Pending, true,
       "Output: waiting for the desktop's permission. Hotkeys: only while an X11 window has the "
       "focus.",
       "Allow VazizIvivize in the desktop's dialog."},
      {Session::Wayland, kRoutePortal, platform::RouteState::Ready, true,
       "Output: the desktop's remote control. Hotkeys: only while an X11 window has the focus.",
       bind},
      {Session::Wayland, kRoutePortal, platform::RouteState::Lost, true,
       "Output: the desktop's remote control has ended. Hotkeys: only while an X11 window has the "
       "focus.",
       "Restart VazizIvivize and allow it in the desktop's dialog."},
      {Session::Wayland, kRouteXWayland, platform::RouteState::Ready, true,
       "Output: X11 programs only (XWayland). Hotkeys: only while an X11 window has the focus.",
       "This desktop offers no remote control or virtual devices; the log names what was tried."},
  };
  for (const Case& c : cases) {
    // A new route for each row matters, because a route's history changes the wording, as the
    // refused case after the loop shows.
    FakeRoute route;
    route.set_state(c.state);
    InputPathFacts facts;
    facts.session = c.session;
    facts.route = c.route;
    // Where the X display does the sending there is no route object, so the pointer is null and
    // the state in the row has no effect.
    facts.output_route =
        std::string(c.route) == kRouteXWayland || c.session == Session::X11 ? nullptr : &route;
    facts.hotkeys_from_x11 = c.x11_hotkeys;
    const InputPathText text = describe_input_path(facts);
    EXPECT_EQ(text.path, c.path) << c.route;
    EXPECT_EQ(text.hint, c.hint) << c.route;
  }
  // Refused before it was ever allowed: not "ended".
  FakeRoute refused;
  // The order of these two calls is the point. A new FakeRoute can already send, so going straight
  // to Lost, as in the table, reads as "has ended"; passing through Pending first means it was
  // refused.
  refused.set_state(platform::RouteState::Pending);
  refused.set_state(platform::RouteState::Lost);
  InputPathFacts facts;
  facts.session = Session::Wayland;
  facts.route = kRoutePortal;
  facts.output_route = &refused;
  EXPECT_EQ(describe_input_path(facts).path,
            "Output: the desktop did not allow VazizIvivize to send input. Hotkeys: none from the "
            "keyboard here.");
  EXPECT_EQ(describe_input_path(facts).hint,
            "Restart VazizIvivize and allow it in the desktop's dialog.");
}

TEST(OutputRoutes, ARequestToSwitchOnIsToldWhyNothingWouldBeSent) {
  struct Case {
    const char* label;
    // Both nullopt and an empty string stand for no chosen output, and the first two rows expect
    // the same refusal for them.
    KeyField output;
    std::optional<platform::RouteState> route;  // nullopt: no route (X11)
    std::string starts_with;                    // "" when output can start
    std::string sentence;                       // for the page and the status icon
  };
  // A missing output is reported even when the route is ready. A null route, as on X11, never
  // stands in the way, so the "left_click" row can start.
  const std::vector<Case> cases = {
      {"no output chosen", std::nullopt, platform::RouteState::Ready, "no output is chosen",
       "Output is off: no output is chosen. Choose the key or mouse button to send first."},
      {"an empty output", std::string(), std::nullopt, "no output is chosen",
       "Output is off: no output is chosen. Choose the key or mouse button to send first."},
      {"the X display", "left_click", std::nullopt, "", ""},
      {"a route that sends", "a", platform::RouteState::Ready, "", ""},
      {"permission still pending", "a", platform::RouteState::Pending,
       "the desktop has not allowed VazizIvivize to send input yet",
       "Output is off: the desktop has not allowed VazizIvivize to send input yet. Answer the "
       "desktop's dialog, then try again."},
      {"ended", "a", platform::RouteState::Lost,
       "the desktop's remote control of VazizIvivize has ended",
       "Output is off: the desktop's remote control of VazizIvivize has ended. Restart "
       "VazizIvivize and allow it in the desktop's dialog."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeInput input;
    Clicker clicker(input);
    clicker.output_action.store(c.output);
    FakeRoute route;
    if (c.route) route.set_state(*c.route);
    const std::string why =
        why_output_cannot_start(clicker, c.route ? &route : nullptr, std::chrono::milliseconds(0));
    if (c.starts_with.empty()) {
      EXPECT_EQ(why, "");
    } else {
      // With a start position of 0, rfind can match only at the very beginning: it gives 0 for a
      // prefix and npos otherwise.
      EXPECT_EQ(why.rfind(c.starts_with, 0), 0u) << why;
    }
    // The same question asked through the other function must agree with the first: its text
    // equals the reason, and it counts as refused exactly when the row has a sentence.
    const OutputRefusal refusal =
        output_refusal(clicker, c.route ? &route : nullptr, std::chrono::milliseconds(0));
    EXPECT_EQ(refusal.refused(), !c.sentence.empty());
    EXPECT_EQ(refusal.text(), why);
    if (refusal.refused()) {
      // The caller supplies the opening words; the refusal adds the reason after a colon and then
      // the advice on what to do.
      EXPECT_EQ(refusal.sentence("Output is off"), c.sentence);
    }
  }  // Refused before it was ever allowed.
  FakeInput input;
  Clicker clicker(input);
  clicker.output_action.store("a");
  FakeRoute refused;
  // As for the page text, Pending before Lost makes this a refusal, not a session that ended.
  refused.set_state(platform::RouteState::Pending);
  refused.set_state(platform::RouteState::Lost);
  EXPECT_EQ(why_output_cannot_start(clicker, &refused, std::chrono::milliseconds(0))
                .rfind("the desktop did not allow VazizIvivize to send input", 0),
            0u);
}

}  // namespace
}  // namespace vz
