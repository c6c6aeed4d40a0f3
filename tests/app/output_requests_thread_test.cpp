// Output requests handed from a later start to the running copy through the
// single-instance channel (in memory here; the real channels are tested on
// Linux and under Wine): the running copy switches its output and answers
// the state, a start finds out when nothing runs or the copy that runs does
// not answer, an unknown request is refused, and so is a switch on that
// would send nothing, with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/recording_clicker_events.h"
#include "app/app.h"
#include "app/output_requests.h"
#include "engine/clicker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_single_instance.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using platform::FakeClock;
using platform::FakeInput;
using platform::FakeSession;
using platform::FakeSingleInstance;

// Stands for a program that already runs: a clicker on a fake input, serving requests from an
// in-memory session. Tests reach it by building another FakeSingleInstance on the same session.
// The clicker is declared last so that it is destroyed first, while the input and the events it
// was given still exist.
struct RunningCopy {
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  FakeInput input;
  test::RecordingClickerEvents events;
  Clicker clicker{input};

  // Both callbacks may be left out. cannot_start gives the reason why output may not go on;
  // profile applies a named profile and returns an empty string on success or the reason for
  // refusing.
  explicit RunningCopy(std::function<OutputRefusal()> cannot_start = {},
                       std::function<std::string(RunningCopy&, const std::string&)> profile = {}) {
    clicker.set_events(&events);
    clicker.output_action.store("a");
    // With "hold" the key stays down as long as output is on, so tests can tell the state from
    // whether "a" is held instead of counting clicks.
    clicker.timing_unit.store("hold");
    FakeSingleInstance single(session);
    EXPECT_EQ(single.create_marker(kSingleInstanceName), platform::MarkerResult::Created);
    UseProfile use_profile;
    // use_profile stays empty when no callback was given, and the copy then answers that it keeps
    // no profiles. Wrapping an empty function would hide that and throw when called.
    if (profile)
      use_profile = [this, profile](const std::string& name) { return profile(*this, name); };
    serve_output_requests(single.open_channel(kSingleInstanceName), clicker,
                          std::move(cannot_start), &events, std::move(use_profile));
  }
  ~RunningCopy() {
    // The order matters: with the channels closed first, no further request can switch output on
    // while the clicker is stopping. The waits then make sure the key is up and the threads have
    // ended before the members go; their limits turn a hang into a failure.
    session->close_channels();
    clicker.stop();
    EXPECT_TRUE(clicker.wait_output_released(5s));
    EXPECT_TRUE(clicker.wait_threads_ended(10s));
  }
};

// The rows run against one copy, so each starts from the state the row before left: On gives on,
// Toggle off, Toggle on, Off off. The second Off still succeeds and reports off, because On and
// Off set the state while only Toggle flips it.
TEST(OutputRequests, TheRunningCopySwitchesAndAnswersItsState) {
  RunningCopy copy;
  FakeClock clock;
  FakeSingleInstance later(copy.session);
  struct Case {
    OutputSwitch request;
    const char* message;
    bool held;
  };
  const std::vector<Case> cases = {
      {OutputSwitch::On, "VazizIvivize: output is on.", true},
      {OutputSwitch::Toggle, "VazizIvivize: output is off.", false},
      {OutputSwitch::Toggle, "VazizIvivize: output is on.", true},
      {OutputSwitch::Off, "VazizIvivize: output is off.", false},
      {OutputSwitch::Off, "VazizIvivize: output is off.", false},
  };
  for (const Case& c : cases) {
    const HandOverResult result = hand_over(later, kSingleInstanceName, c.request, clock);
    EXPECT_EQ(result.status, 0) << result.message;
    EXPECT_EQ(result.message, c.message);
    // The clicker presses and releases on its own threads, so the test waits for the key instead
    // of looking once after the answer.
    if (c.held) {
      EXPECT_TRUE(copy.input.wait_until_held("a"));
    } else {
      EXPECT_TRUE(copy.input.wait_until_nothing_held());
    }
  }
  EXPECT_EQ(clock.sleep_count(), 0u) << "an open channel is not waited for";
  const std::vector<std::string> log = copy.session->log();
  // The single marker is the one RunningCopy took in its constructor; a second would mean that
  // hand_over had tried to take it too.
  EXPECT_EQ(std::count(log.begin(), log.end(), "marker VazizIvivize_SingleInstance_5B93A0E7"), 1)
      << "a start that was answered takes no marker";
}

// With no marker and no channel in the session, the request cannot be delivered and the start can
// take the marker itself, which proves that nothing runs.
TEST(OutputRequests, NothingRunningIsSaidAndTheStatusIsOne) {
  auto session = std::make_shared<FakeSession>();
  FakeSingleInstance start(session);
  FakeClock clock;
  const HandOverResult result = hand_over(start, kSingleInstanceName, OutputSwitch::On, clock);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.message,
            "VazizIvivize is not running, so --on has nothing to switch. Start VazizIvivize first, "
            "then run this again.");
  // The whole log is compared: one send, then one marker. The request goes first, and there is no
  // second try once the marker was free.
  EXPECT_EQ(session->log(),
            (std::vector<std::string>{"send VazizIvivize_SingleInstance_5B93A0E7 on",
                                      "marker VazizIvivize_SingleInstance_5B93A0E7"}));
}

// A marker without a channel looks like a copy that is still starting. The send fails and the
// marker cannot be taken, so hand_over keeps asking until its time is up, then says that the copy
// does not take the request.
TEST(OutputRequests, ACopyThatHoldsTheMarkerIsAskedAgainThenGivenUp) {
  auto session = std::make_shared<FakeSession>();
  session->markers.insert(kSingleInstanceName);  // running, but its channel is not open
  FakeSingleInstance start(session);
  FakeClock clock;
  // Sleeping moves the fake clock on by itself, so the five seconds pass without a real wait.
  clock.set_auto_advance(true);
  const HandOverResult result = hand_over(start, kSingleInstanceName, OutputSwitch::Toggle, clock);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.message,
      "VazizIvivize is running but does not take --toggle (it may still be starting); try again in "
      "a moment.");
  EXPECT_GE(clock.elapsed(), 5s);
  EXPECT_LE(clock.elapsed(), 6s);
  const std::vector<std::string> log = session->log();
  // At least 40 sends within at most 6 s means one every 150 ms or less on average, so a copy that
  // becomes ready is noticed soon.
  EXPECT_GE(std::count(log.begin(), log.end(), "send VazizIvivize_SingleInstance_5B93A0E7 toggle"),
            40);
}

// A copy that is ending (its window just closed) still holds the marker for
// a moment: once it lets go, the start says nothing runs, without waiting
// out the whole time a starting copy is given.
TEST(OutputRequests, ACopyThatEndsWhileAStartWaitsIsToldAsNotRunning) {
  auto session = std::make_shared<FakeSession>();
  session->markers.insert(kSingleInstanceName);
  FakeClock clock;
  int tries = 0;
  // The hook runs at each sleep between tries. At the third one the marker goes, so a later try
  // can take it and ends the wait.
  clock.on_sleep([&](platform::Clock::Duration) {
    if (++tries == 3) session->markers.clear();  // the ending copy's lock goes
  });
  clock.set_auto_advance(true);
  FakeSingleInstance start(session);
  const HandOverResult result = hand_over(start, kSingleInstanceName, OutputSwitch::Off, clock);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.message.rfind("VazizIvivize is not running, so --off has nothing to switch.", 0),
            0u)
      << result.message;
  // Waiting out the full time would take 5 s or more. Staying under 1 s shows that the marker is
  // tried again during the wait and not only at its end.
  EXPECT_LT(clock.elapsed(), 1s);
}

// The opposite outcome of the same wait: the marker stays, but a channel appears, so a repeated
// send is answered and the start succeeds.
TEST(OutputRequests, ACopyThatOpensItsChannelWhileAStartWaitsGetsTheRequest) {
  auto session = std::make_shared<FakeSession>();
  session->markers.insert(kSingleInstanceName);
  FakeInput input;
  Clicker clicker{input};
  FakeClock clock;
  // The copy opens its channel at the start's third try.
  int tries = 0;
  // Testing for exactly 3 opens the channel once, even if more sleeps follow. The clicker is
  // served without callbacks or events, so nothing can refuse the switch.
  clock.on_sleep([&](platform::Clock::Duration) {
    if (++tries == 3)
      serve_output_requests(FakeSingleInstance(session).open_channel(kSingleInstanceName), clicker);
  });
  clock.set_auto_advance(true);
  FakeSingleInstance start(session);
  const HandOverResult result = hand_over(start, kSingleInstanceName, OutputSwitch::On, clock);
  EXPECT_EQ(result.status, 0) << result.message;
  // The answer is sent after the switch was made, so the flag can be read at once without waiting.
  EXPECT_TRUE(clicker.activated.load());
  // The same closing order as in RunningCopy, done by hand because this clicker is a plain local.
  session->close_channels();
  clicker.stop();
  EXPECT_TRUE(clicker.wait_threads_ended(10s));
}

TEST(OutputRequests, AnUnknownRequestIsRefusedAndTheOutputLeftAlone) {
  RunningCopy copy;
  FakeSingleInstance later(copy.session);
  // Sent straight through the channel, because hand_over takes an OutputSwitch and could not
  // express an unknown word.
  const platform::SendOutcome outcome = later.send(kSingleInstanceName, "explode", 5s);
  // A refusal still counts as Answered: the result tells only whether the copy replied, and the
  // "error" at the start of the text marks the refusal.
  ASSERT_EQ(outcome.result, platform::SendResult::Answered);
  EXPECT_EQ(outcome.answer, "error unknown request \"explode\"");
  EXPECT_FALSE(copy.clicker.activated.load());
  // The flag alone would miss output that went on and off again; a generation still at 0 shows
  // that no switch took place.
  EXPECT_EQ(copy.clicker.generation(), 0u);
}

TEST(OutputRequests, WordsOfTheChannel) {
  // Going to text and back must give the same request, since the start writes the word and the
  // running copy reads it.
  for (OutputSwitch request : {OutputSwitch::Toggle, OutputSwitch::On, OutputSwitch::Off}) {
    EXPECT_EQ(parse_request(request_text(request)), request);
  }
  EXPECT_EQ(parse_request("ON"), std::nullopt);
  EXPECT_EQ(parse_request(""), std::nullopt);
}

// Refused with the reason, on the command line and (as the request may come
// from a desktop shortcut, with no terminal) in the window and the status icon.
TEST(OutputRequests, ASwitchOnThatWouldSendNothingIsRefusedWithTheReason) {
  // The callback refuses every time. Its two parts, the reason and the advice, are joined with
  // colons on the command line but become two sentences in the window.
  RunningCopy copy([] { return OutputRefusal{"no output is chosen", "choose one first"}; });
  FakeClock clock;
  FakeSingleInstance later(copy.session);
  struct Case {
    OutputSwitch request;
    int status;
    const char* message;
  };
  // Toggle is refused like On because output is off and the toggle would switch it on. Off goes
  // through although the callback would refuse, as switching off needs no output to be chosen.
  const std::vector<Case> cases = {
      {OutputSwitch::On, 1, "VazizIvivize refused --on: no output is chosen: choose one first"},
      {OutputSwitch::Toggle, 1,
       "VazizIvivize refused --toggle: no output is chosen: choose one first"},
      {OutputSwitch::Off, 0, "VazizIvivize: output is off."},
  };
  for (const Case& c : cases) {
    const HandOverResult result = hand_over(later, kSingleInstanceName, c.request, clock);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_FALSE(copy.clicker.activated.load());
  EXPECT_EQ(copy.clicker.generation(), 0u) << "nothing was switched";
  // Exactly two reports, one for each refused request and naming its option; the Off that
  // succeeded adds none.
  EXPECT_EQ(copy.events.reports(),
            (std::vector<test::Report>{
                test::output_stopped("VazizIvivize did not switch output on (--on): no output is "
                                     "chosen. Choose one first."),
                test::output_stopped("VazizIvivize did not switch output on (--toggle): no output "
                                     "is chosen. Choose one first.")}));
}

// The profiles of a running copy as the commands keep them: "Farming" holds
// the key b; any other name is unknown, and none is used while output is on.
std::string use_farming(RunningCopy& copy, const std::string& name) {
  // The name is checked before the state, so an unknown name gets this reason even while output is
  // on. The last row of the next test relies on that.
  if (name != "Farming") return "No profile is named \"" + name + "\". The profiles are: Farming.";
  if (copy.clicker.activated.load()) return "Output is on: switch it off first.";
  copy.clicker.output_action.store("b");
  return "";
}

// The rows build on each other. The first "Farming" sets b with output off, the next one also
// switches on, and from then on b must stay held: the two refusals that follow may neither release
// it nor change the key.
TEST(OutputRequests, AProfileIsUsedByTheRunningCopyAndOutputSwitchedOnAfterItWhenAsked) {
  RunningCopy copy({}, use_farming);
  FakeClock clock;
  FakeSingleInstance later(copy.session);
  struct Case {
    ProfileRequest request;
    int status;
    const char* message;
    bool held;  // b held afterwards
  };
  const std::vector<Case> cases = {
      {{"Nobody", false},
       1,
       "VazizIvivize refused --profile: No profile is named \"Nobody\". The profiles are: Farming.",
       false},
      {{"Farming", false}, 0, "VazizIvivize: the profile \"Farming\" is in use.", false},
      {{"Farming", true},
       0,
       "VazizIvivize: the profile \"Farming\" is in use and output is on.",
       true},
      {{"Farming", false},
       1,
       "VazizIvivize refused --profile: Output is on: switch it off first.",
       true},
      {{"Nobody", true},
       1,
       "VazizIvivize refused --profile with --on: No profile is named \"Nobody\". The profiles "
       "are: Farming.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.name + (c.request.on ? " --on" : ""));
    const HandOverResult result = hand_over_profile(later, kSingleInstanceName, c.request, clock);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    if (c.held) {
      EXPECT_TRUE(copy.input.wait_until_held("b"));
    } else {
      EXPECT_TRUE(copy.input.wait_until_nothing_held());
      EXPECT_FALSE(copy.clicker.activated.load());
    }
  }
  // The constructor stored "a", so finding "b" shows that the profile replaced the key and that
  // the refused requests left it in place.
  EXPECT_EQ(copy.clicker.output_action.load(), KeyField("b"));
  EXPECT_EQ(hand_over(later, kSingleInstanceName, OutputSwitch::Off, clock).status, 0);
  EXPECT_TRUE(copy.input.wait_until_nothing_held());
}

// Using the profile and switching on are two steps, and the first is not undone when the second is
// refused. The status is still 1, so the message has to say which half took effect.
TEST(OutputRequests, AProfileWithOnThatWouldSendNothingIsUsedButLeavesOutputOff) {
  RunningCopy copy(
      [] {
        return OutputRefusal{"no output is chosen", "choose one first"};
      },
      use_farming);
  FakeClock clock;
  FakeSingleInstance later(copy.session);
  const HandOverResult result =
      hand_over_profile(later, kSingleInstanceName, {"Farming", true}, clock);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.message,
            "VazizIvivize refused --profile with --on: the profile is in use, but output stays "
            "off: no output is chosen: choose one first");
  EXPECT_FALSE(copy.clicker.activated.load());
  // A copy that keeps no profiles says so.
  RunningCopy plain;
  // This copy has a session of its own, so the request cannot reach the first copy, which does
  // know "Farming".
  FakeSingleInstance to_plain(plain.session);
  EXPECT_EQ(hand_over_profile(to_plain, kSingleInstanceName, {"Farming", false}, clock).message,
            "VazizIvivize refused --profile: this copy keeps no profiles");
}

}  // namespace
}  // namespace vz
