#include "app/output_requests.h"

#include <chrono>
#include <utility>

#include "log/log.h"
#include "thread/detached.h"

namespace vz {
namespace {

// How long one exchange may take, and how long a copy that holds the marker
// is given to open its channel.
constexpr std::chrono::milliseconds kExchangeLimit{3000};
constexpr std::chrono::milliseconds kStartingLimit{5000};
constexpr double kRetrySeconds = 0.1;
constexpr std::chrono::milliseconds kReleaseLimit{1000};

constexpr const char* kAnswerOn = "on";
constexpr const char* kAnswerOff = "off";
constexpr const char* kAnswerError = "error ";

std::string option_of(OutputSwitch request) { return "--" + std::string(request_text(request)); }

}  // namespace

std::string_view request_text(OutputSwitch request) {
  switch (request) {
    case OutputSwitch::Toggle:
      return "toggle";
    case OutputSwitch::On:
      return "on";
    case OutputSwitch::Off:
      return "off";
  }
  return "toggle";
}

std::optional<OutputSwitch> parse_request(std::string_view text) {
  for (OutputSwitch request : {OutputSwitch::Toggle, OutputSwitch::On, OutputSwitch::Off}) {
    if (text == request_text(request)) return request;
  }
  return std::nullopt;
}

HandOverResult hand_over(platform::SingleInstance& single, std::string_view name,
                         OutputSwitch request, platform::Clock& clock) {
  const std::string option = option_of(request);
  const auto give_up = clock.now() + kStartingLimit;
  for (;;) {
    const platform::SendOutcome outcome = single.send(name, request_text(request), kExchangeLimit);
    if (outcome.result == platform::SendResult::Answered) {
      if (outcome.answer == kAnswerOn || outcome.answer == kAnswerOff) {
        return {0, "VazizIvivize: output is " + outcome.answer + "."};
      }
      std::string why = outcome.answer;
      if (why.rfind(kAnswerError, 0) == 0) why.erase(0, std::string_view(kAnswerError).size());
      return {1, "VazizIvivize refused " + option + ": " + why};
    }
    if (outcome.result == platform::SendResult::Failed) {
      return {1, "VazizIvivize: " + option +
                     " could not be handed to the running copy: " + outcome.error};
    }
    // Nobody listens: no copy runs, or one is still starting, or one is
    // ending (its window closed a moment ago, its lock not yet let go). Asked
    // again at every try, so that a copy that has just ended is told as
    // not running rather than waited for.
    if (single.create_marker(name) != platform::MarkerResult::AlreadyExists) {
      return {1, "VazizIvivize is not running, so " + option +
                     " has nothing to switch. Start VazizIvivize first, then run this again."};
    }
    if (clock.now() >= give_up) {
      return {1, "VazizIvivize is running but does not take " + option +
                     " (it may still be starting); try again in a moment."};
    }
    clock.sleep_for(platform::Clock::Duration(kRetrySeconds));
  }
}

void serve_output_requests(std::unique_ptr<platform::ChannelListener> listener, Clicker& clicker,
                           std::function<OutputRefusal()> cannot_start, ClickerEvents* events) {
  if (!listener) return;
  std::shared_ptr<platform::ChannelListener> shared = std::move(listener);
  start_detached([shared, &clicker, cannot_start, events] {
    try {
      while (std::unique_ptr<platform::ChannelRequest> request = shared->next()) {
        const std::optional<OutputSwitch> wanted = parse_request(request->text());
        if (!wanted) {
          log::warn("requests", "refused an unknown request: " + request->text().substr(0, 40));
          request->answer(std::string(kAnswerError) + "unknown request \"" +
                          request->text().substr(0, 40) + "\"");
          continue;
        }
        // Nothing would be sent: said, rather than "on".
        const bool to_on = *wanted == OutputSwitch::On ||
                           (*wanted == OutputSwitch::Toggle && !clicker.activated.load());
        if (const OutputRefusal refusal = to_on && cannot_start ? cannot_start() : OutputRefusal{};
            refusal.refused()) {
          log::info("requests", "refused " + option_of(*wanted) + ": " + refusal.text());
          request->answer(kAnswerError + refusal.text());
          // The window and the status icon say it too: the request may come
          // from a desktop shortcut, with no terminal to show the answer.
          if (events != nullptr) {
            events->output_stopped(refusal.sentence("VazizIvivize did not switch output on (" +
                                                    option_of(*wanted) + ")"));
          }
          continue;
        }
        const bool on = clicker.switch_output(*wanted);
        // Off is answered once a held key or button has been let go, so a
        // script that goes on after "--off" finds nothing held.
        if (!on && !clicker.wait_output_released(kReleaseLimit)) {
          log::warn("requests", "a held output was not released within a second of --off");
        }
        log::info("requests", "output " + std::string(on ? "on" : "off") + " by request (" +
                                  option_of(*wanted) + ")");
        request->answer(on ? kAnswerOn : kAnswerOff);
      }
    } catch (...) {
      log::swallowed("requests", "answering requests from later starts (they are no longer taken)");
    }
  });
}

}  // namespace vz
