#include "app/output_requests.h"

#include <chrono>
#include <utility>

#include "log/log.h"
#include "thread/detached.h"

namespace vz {
namespace {

// How long one exchange may take, and how long a copy that holds the marker
// is given to open its channel. The exchange's limit leaves room for a copy
// on a busy machine (a held output's release alone may take a second): a
// request that gave up while the copy still switched would tell the user the
// wrong state.
constexpr std::chrono::milliseconds kExchangeLimit{10000};
constexpr std::chrono::milliseconds kStartingLimit{5000};
constexpr double kRetrySeconds = 0.1;
constexpr std::chrono::milliseconds kReleaseLimit{1000};

constexpr const char* kAnswerOn = "on";
constexpr const char* kAnswerOff = "off";
constexpr const char* kAnswerError = "error ";

constexpr const char* kAnswerProfile = "profile";
constexpr std::string_view kProfileWords = "profile ";
constexpr std::string_view kProfileOnWords = "profile-on ";

std::string option_of(OutputSwitch request) { return "--" + std::string(request_text(request)); }

// Hands `text` to the running copy and waits for its answer, which `read`
// turns into the result; `option` names the request in what the user is
// told when no copy takes it.
HandOverResult exchange(platform::SingleInstance& single, std::string_view name,
                        const std::string& text, const std::string& option, platform::Clock& clock,
                        const std::function<HandOverResult(const std::string&)>& read) {
  const auto give_up = clock.now() + kStartingLimit;
  for (;;) {
    const platform::SendOutcome outcome = single.send(name, text, kExchangeLimit);
    if (outcome.result == platform::SendResult::Answered) {
      if (outcome.answer.rfind(kAnswerError, 0) != 0) return read(outcome.answer);
      return {1, "VazizIvivize refused " + option + ": " +
                     outcome.answer.substr(std::string_view(kAnswerError).size())};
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

}  // namespace

std::string profile_request_text(const ProfileRequest& request) {
  return std::string(request.on ? kProfileOnWords : kProfileWords) + request.name;
}

std::optional<ProfileRequest> parse_profile_request(std::string_view text) {
  for (const bool on : {false, true}) {
    const std::string_view words = on ? kProfileOnWords : kProfileWords;
    if (text.substr(0, words.size()) == words) {
      return ProfileRequest{std::string(text.substr(words.size())), on};
    }
  }
  return std::nullopt;
}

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
  return exchange(single, name, std::string(request_text(request)), option, clock,
                  [&option](const std::string& answer) -> HandOverResult {
                    if (answer == kAnswerOn || answer == kAnswerOff) {
                      return {0, "VazizIvivize: output is " + answer + "."};
                    }
                    return {1, "VazizIvivize refused " + option + ": " + answer};
                  });
}

HandOverResult hand_over_profile(platform::SingleInstance& single, std::string_view name,
                                 const ProfileRequest& request, platform::Clock& clock) {
  const std::string option = request.on ? "--profile with --on" : "--profile";
  const std::string in_use = "VazizIvivize: the profile \"" + request.name + "\" is in use";
  return exchange(single, name, profile_request_text(request), option, clock,
                  [&](const std::string& answer) -> HandOverResult {
                    if (answer == kAnswerProfile && !request.on) return {0, in_use + "."};
                    if (answer == kAnswerOn && request.on)
                      return {0, in_use + " and output is on."};
                    return {1, "VazizIvivize refused " + option + ": " + answer};
                  });
}

void serve_output_requests(std::unique_ptr<platform::ChannelListener> listener, Clicker& clicker,
                           std::function<OutputRefusal()> cannot_start, ClickerEvents* events,
                           UseProfile use_profile) {
  if (!listener) return;
  std::shared_ptr<platform::ChannelListener> shared = std::move(listener);
  start_detached([shared, &clicker, cannot_start, events, use_profile] {
    try {
      while (std::unique_ptr<platform::ChannelRequest> request = shared->next()) {
        if (const std::optional<ProfileRequest> profile = parse_profile_request(request->text())) {
          std::string why =
              use_profile ? use_profile(profile->name) : std::string("this copy keeps no profiles");
          if (why.empty() && profile->on && cannot_start) {
            const OutputRefusal refusal = cannot_start();
            if (refusal.refused())
              why = "the profile is in use, but output stays off: " + refusal.text();
          }
          if (!why.empty()) {
            log::info("requests", "refused a profile: " + why);
            request->answer(kAnswerError + why);
            continue;
          }
          const bool on = profile->on && clicker.switch_output(OutputSwitch::On);
          log::info("requests", "the profile " + log::value(profile->name) + " in use by request" +
                                    (on ? ", output on" : ""));
          request->answer(!profile->on ? kAnswerProfile : on ? kAnswerOn : kAnswerOff);
          continue;
        }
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
