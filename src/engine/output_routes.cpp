/*
 * Chooses how input and output travel, then reports on that choice and reacts when it breaks.
 * choose_input reads the session from the environment, opens the candidates in turn and joins a
 * route with a key source in RoutedInput, which asks one about keys and sends output through the
 * other. From then on the route's state drives the refusals, the page's line and the switching off
 * after a loss. The route pointer in InputChoice is only borrowed: the facility owns the route, so
 * the pointer is good only while the facility lives.
 */
#include "engine/output_routes.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/clicker.h"
#include "engine/desktop_shortcuts.h"
#include "log/log.h"
#include "platform/key_table.h"

namespace vz {
namespace {

constexpr std::chrono::milliseconds kReleaseWait{1000};
constexpr std::chrono::milliseconds kPermissionLook{50};

// An empty variable counts as unset, so an empty WAYLAND_DISPLAY does not by itself make a Wayland
// session.
bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

// Output through a route, key state from an X display or from nowhere.
class RoutedInput final : public platform::InputFacility {
 public:
  // `keys` may be nullptr, and each key method allows for it. `route` may not: the output methods
  // use it without a test.
  RoutedInput(std::unique_ptr<platform::InputFacility> keys,
              std::unique_ptr<platform::OutputRoute> route)
      : keys_(std::move(keys)), route_(std::move(route)) {}

  bool is_key_down(std::string_view key) override {
    if (keys_) return keys_->is_key_down(key);
    // The name is checked even with no key source, so an unknown one throws InputError instead of
    // passing for a key that is up.
    check_name(key);
    return false;
  }
  void press_key(std::string_view key) override { route_->press_key(key); }
  void release_key(std::string_view key) override { route_->release_key(key); }
  void tap_key(std::string_view key) override { route_->tap_key(key); }
  bool has_mouse() const override { return route_->has_mouse(); }
  void click(platform::MouseButton button) override { route_->click(button); }
  void press_button(platform::MouseButton button) override { route_->press_button(button); }
  void release_button(platform::MouseButton button) override { route_->release_button(button); }

  // Without a key source no key event ever comes: the listener sleeps here
  // until it is woken by a change of the clicker's fields.
  bool has_key_events() override { return keys_ ? keys_->has_key_events() : true; }
  std::uint64_t last_key_event() override { return keys_ ? keys_->last_key_event() : 0; }
  std::uint64_t wait_for_key_event(std::uint64_t seen,
                                   std::chrono::duration<double> timeout) override {
    if (keys_) return keys_->wait_for_key_event(seen, timeout);
    std::unique_lock lock(mutex_);
    // Infinity needs the untimed wait: wait_for turns the timeout into a point on the clock, and
    // infinity has no such value.
    if (timeout.count() == std::numeric_limits<double>::infinity()) {
      woken_cv_.wait(lock, [&] { return woken_; });
    } else {
      woken_cv_.wait_for(lock, timeout, [&] { return woken_; });
    }
    // The flag remembers a wake that came before the wait began, which then returns at once.
    // Clearing it here, still under the lock, makes the next wait sleep again.
    woken_ = false;
    return 0;
  }
  void wake_key_waiters() override {
    if (keys_) {
      keys_->wake_key_waiters();
      return;
    }
    // Told under the lock: a waiter that wakes may be the last user of
    // this facility.
    std::lock_guard lock(mutex_);
    woken_ = true;
    woken_cv_.notify_all();
  }
  bool was_key_down(std::string_view key, std::uint64_t event) override {
    if (keys_) return keys_->was_key_down(key, event);
    check_name(key);
    return false;
  }
  // Hotkeys are kept where they are read: by the X display (XWayland),
  // from X11 programs. Without it nothing reads them, so nothing is kept.
  platform::KeepResult keep_keys(
      const std::vector<platform::KeyCombination>& combinations) override {
    if (keys_) return keys_->keep_keys(combinations);
    return InputFacility::keep_keys(combinations);
  }
  // Keys go out by name: the route's name-to-code table is fixed for the
  // run, so a release sends the key its press sent (key_code stays "").

 private:
  static void check_name(std::string_view key) {
    if (!platform::find_key(key))
      throw platform::InputError("unknown key name: " + std::string(key));
  }

  std::unique_ptr<platform::InputFacility> keys_;
  std::unique_ptr<platform::OutputRoute> route_;
  // The mutex, the condition variable and the flag serve only the case without a key source;
  // otherwise waits and wakes both go to keys_.
  std::mutex mutex_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

// Wayland is tested before DISPLAY because a Wayland desktop with XWayland sets DISPLAY too and
// would otherwise be taken for X11.
Session detect_session(const EnvReader& env) {
  if (is_set(env("WAYLAND_DISPLAY"))) return Session::Wayland;
  const std::optional<std::string> type = env("XDG_SESSION_TYPE");
  if (type && *type == "wayland") return Session::Wayland;
  if (is_set(env("DISPLAY"))) return Session::X11;
  return Session::None;
}

std::unique_ptr<platform::InputFacility> routed_input(
    std::unique_ptr<platform::InputFacility> keys, std::unique_ptr<platform::OutputRoute> route) {
  return std::make_unique<RoutedInput>(std::move(keys), std::move(route));
}

InputChoice choose_input(const InputPlatform& p) {
  InputChoice choice;
  // Without Wayland sessions the environment is not read at all, and None leads into the same
  // branch as X11.
  choice.session = p.wayland_sessions ? detect_session(p.env) : Session::None;
  if (choice.session != Session::Wayland) {
    // X11 (or nothing that says otherwise), or a system without Wayland:
    // its own facility does it all.
    choice.input = p.open_x11();
    // output_route stays nullptr here, as output goes through the facility itself. An InputError
    // from open_x11 is not caught on this path, unlike on Wayland below.
    choice.route = p.native_route;
    choice.hotkeys_from_x11 = true;
    log::info("input", (choice.session == Session::X11 ? "X11 session; " : "") +
                           std::string("output route: ") + p.native_route);
    return choice;
  }

  // Wayland: the hotkeys from XWayland where there is an X display.
  std::unique_ptr<platform::InputFacility> keys;
  if (is_set(p.env("DISPLAY"))) {
    // A failure here costs the hotkeys and the XWayland fallback, but not the start: `keys` stays
    // empty and the routes below are still tried.
    try {
      keys = p.open_x11();
    } catch (const platform::InputError& error) {
      log::warn("input", std::string("no hotkeys from XWayland: ") + error.what());
    }
  } else {
    log::info("input", "no X display (XWayland): the hotkeys are not read from the keyboard");
  }

  // The order of this array is the order of trial. It holds pointers, so the functions are not
  // copied.
  const std::pair<const char*, const std::function<platform::RouteAttempt()>*> routes[] = {
      {kRouteWlroots, &p.open_wlroots}, {kRoutePortal, &p.open_portal}};
  for (const auto& [name, open] : routes) {
    platform::RouteAttempt attempt;
    try {
      // Calling an empty function would throw, so an opener that was not supplied is skipped and,
      // with no reason given, is listed as "not available".
      if (*open) attempt = (*open)();
    } catch (...) {
      attempt.route.reset();
      attempt.why_not = log::describe(std::current_exception());
    }
    if (attempt.route) {
      choice.route = name;
      // The pointer and the test of `keys` must be taken before the moves below, which leave both
      // owners empty.
      choice.output_route = attempt.route.get();
      choice.hotkeys_from_x11 = keys != nullptr;
      choice.input = routed_input(std::move(keys), std::move(attempt.route));
      break;
    }
    choice.passed_over.push_back(std::string(name) + ": " +
                                 (attempt.why_not.empty() ? "not available" : attempt.why_not));
  }

  // No route opened, so the X display's facility sends the output as well as reading the keys. It
  // is used unwrapped, and output_route stays nullptr.
  if (!choice.input) {
    if (!keys) {
      throw platform::InputError("no way to send output on this Wayland desktop (" +
                                 joined(choice.passed_over) + "; and no X display for XWayland)");
    }
    choice.route = kRouteXWayland;
    choice.hotkeys_from_x11 = true;
    choice.input = std::move(keys);
  }
  log::info("input",
            "Wayland session; output route: " + choice.route +
                (choice.passed_over.empty() ? "" : "; passed over: " + joined(choice.passed_over)));
  return choice;
}

// A default refusal has neither part and gives "", which callers of why_output_cannot_start read
// as "output would be sent".
std::string OutputRefusal::text() const { return advice.empty() ? reason : reason + ": " + advice; }

// Meant for a refusal with a reason. With the lead "Output is off" a missing output gives "Output
// is off: no output is chosen. Choose the key or mouse button to send first." Only a first letter
// from a to z is raised, so other text passes unchanged.
std::string OutputRefusal::sentence(std::string_view lead) const {
  const auto capitalised = [](std::string words) {
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] = char(words[0] - 'a' + 'A');
    return words;
  };
  std::string text = std::string(lead) + ": " + reason + ".";
  if (!advice.empty()) text += " " + capitalised(advice) + ".";
  return text;
}

OutputRefusal output_refusal(const Clicker& clicker, const platform::OutputRoute* route,
                             std::chrono::milliseconds wait) {
  // The chosen output is checked first, so a missing one is answered at once, without waiting for
  // the desktop.
  const KeyField action = clicker.output_action.load();
  if (!action || action->empty())
    return {"no output is chosen", "choose the key or mouse button to send first"};
  if (route == nullptr) return {};
  // The desktop's dialog may be answered in a moment.
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // Blocks the calling thread until the state leaves Pending or the time is up. A wait of zero
  // does not sleep, and a longer one may overrun by about one 50 ms look.
  while (route->state() == platform::RouteState::Pending &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPermissionLook);
  }
  // The state is read anew, so an answer that came during the last sleep still counts.
  switch (route->state()) {
    case platform::RouteState::Ready:
      return {};
    case platform::RouteState::Pending:
      return {"the desktop has not allowed VazizIvivize to send input yet",
              "answer the desktop's dialog, then try again"};
    case platform::RouteState::Lost:
      break;
  }
  // Lost covers two cases with different words: permission that was never given, and a session
  // that was allowed and then ended.
  if (!route->was_allowed()) {
    return {"the desktop did not allow VazizIvivize to send input",
            "restart VazizIvivize and allow it in the desktop's dialog"};
  }
  return {"the desktop's remote control of VazizIvivize has ended",
          "restart VazizIvivize and allow it in the desktop's dialog"};
}

std::string why_output_cannot_start(const Clicker& clicker, const platform::OutputRoute* route,
                                    std::chrono::milliseconds wait) {
  return output_refusal(clicker, route, wait).text();
}

void stop_output_when_lost(platform::OutputRoute& route, Clicker& clicker, ClickerEvents& events) {
  route.on_lost([&clicker, &events](const std::string& what) {
    // Exceptions end inside the callback, so none passes into the route's code that calls it.
    try {
      log::warn("input", "output route lost: " + what);
      // Off first, so that a holding worker lets go (through the route if
      // it can still send; the desktop lets go of a closed session's keys).
      if (clicker.activated.load()) clicker.set_activation(false);
      // This wait comes after the switch-off and before the page is told. Running out of time is
      // only logged, so the page hears of the loss either way.
      if (!clicker.wait_output_released(kReleaseWait)) {
        log::warn("input", "a held output was not released within a second of losing the route");
      }
      events.output_stopped(what);
    } catch (...) {
      log::swallowed("input", "switching output off after the route was lost");
    }
  });
}

InputPathText describe_input_path(const InputPathFacts& facts) {
  // The output part sets the path and perhaps a hint; the hotkey part then appends to the path and
  // fills the hint only if it is still empty. Advice about output therefore wins over the advice
  // to bind a command.
  InputPathText text;
  if (facts.session != Session::Wayland) {
    text.path = "Hotkeys and output: " + facts.route + ", in every window.";
    return text;
  }
  const std::string bind_hint = std::string("To switch output from any window, bind \u201c") +
                                kToggleCommand +
                                "\u201d to a key in the desktop's keyboard settings.";
  // Output.
  const platform::RouteState state =
      facts.output_route ? facts.output_route->state() : platform::RouteState::Ready;
  // Comes before the wlroots branch, which does not look at the state and would describe a lost
  // route as working. The portal is left out because its losses have their own words below.
  if (state == platform::RouteState::Lost && facts.route != kRoutePortal) {
    text.path = "Output: the connection to the desktop was lost.";
    text.hint = "Restart VazizIvivize.";
  } else if (facts.route == kRouteWlroots) {
    text.path = "Output: the compositor's virtual pointer and keyboard.";
  } else if (facts.route == kRoutePortal && state == platform::RouteState::Pending) {
    text.path = "Output: waiting for the desktop's permission.";
    text.hint = "Allow VazizIvivize in the desktop's dialog.";
  } else if (facts.route == kRoutePortal && state == platform::RouteState::Lost &&
             !facts.output_route->was_allowed()) {
    // A missing output_route counts as Ready above, so a state of Lost means there is a route for
    // the was_allowed call in this condition.
    text.path = "Output: the desktop did not allow VazizIvivize to send input.";
    text.hint = "Restart VazizIvivize and allow it in the desktop's dialog.";
  } else if (facts.route == kRoutePortal && state == platform::RouteState::Lost) {
    text.path = "Output: the desktop's remote control has ended.";
    text.hint = "Restart VazizIvivize and allow it in the desktop's dialog.";
  } else if (facts.route == kRoutePortal) {
    text.path = "Output: the desktop's remote control.";
  } else {
    text.path = "Output: X11 programs only (XWayland).";
    text.hint =
        "This desktop offers no remote control or virtual devices; the log names what was tried.";
  }
  // Hotkeys.
  const char* keyboard = facts.hotkeys_from_x11 ? "only while an X11 window has the focus"
                                                : "none from the keyboard here";
  if (facts.shortcuts) {
    const DesktopShortcuts::Triggers triggers = facts.shortcuts->triggers();
    // Failure is tested before `bound`, so a failed request is not shown as one still waiting for
    // its dialog.
    if (!triggers.failure.empty()) {
      text.path += std::string(" Hotkeys: ") + keyboard + " (the desktop's shortcuts failed).";
      if (text.hint.empty()) text.hint = bind_hint;
    } else if (!triggers.bound) {
      text.path += " Hotkeys: waiting for the desktop's shortcut dialog.";
    } else if (triggers.start.empty()) {
      // The desktop bound nothing to start: the keyboard's hotkeys stand in.
      text.path += std::string(" Hotkeys: ") + keyboard + " (the desktop bound no shortcut).";
      if (text.hint.empty()) text.hint = bind_hint;
    } else {
      // With start "Ctrl+F6" and stop "Ctrl+F7" this adds "Hotkeys: the desktop's shortcut
      // Ctrl+F6, off with Ctrl+F7."; without a stop shortcut the middle part is dropped.
      text.path += " Hotkeys: the desktop's shortcut " + triggers.start +
                   (triggers.stop.empty() ? "" : ", off with " + triggers.stop) + ".";
    }
  } else {
    text.path += std::string(" Hotkeys: ") + keyboard + ".";
    if (text.hint.empty()) text.hint = bind_hint;
  }
  return text;
}

}  // namespace vz
