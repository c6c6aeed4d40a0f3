// Output requests from outside the hotkeys through the single-instance
// channel: "vazizivivize --toggle" (or --on, --off, --profile NAME) hands its
// request to the running copy, the program or the console, and ends.
//
// The sending side (hand_over) runs in the start that was given the option,
// on its main thread. The receiving side (serve_output_requests) answers
// each request on a thread of its own, for the whole run.
// Failures: hand_over reports them in its result (status 1 and the text the
// user is shown); serve_output_requests logs them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/clicker.h"
#include "engine/clicker_events.h"
#include "engine/output_routes.h"
#include "platform/clock.h"
#include "platform/single_instance.h"

namespace vz {

// The channel's words for a request and for the state it leaves.
std::string_view request_text(OutputSwitch request);
std::optional<OutputSwitch> parse_request(std::string_view text);

// A profile chosen from the command line ("--profile NAME"), with output
// switched on once it is in use ("--profile NAME --on"), and the channel's
// words for it ("profile NAME", "profile-on NAME").
struct ProfileRequest {
  std::string name;
  bool on = false;
  bool operator==(const ProfileRequest&) const = default;
};
std::string profile_request_text(const ProfileRequest& request);
std::optional<ProfileRequest> parse_profile_request(std::string_view text);

struct HandOverResult {
  int status = 1;       // the process's exit status: 0 handed over, 1 not
  std::string message;  // one line for the user (standard output on 0, else standard error)
};

// Hands `request` to the running copy of the marker `name` and waits for its
// answer. A copy that holds the marker but has no channel open yet (one that
// is still starting) is asked again for a few seconds; once the marker is
// free (that copy has ended) nothing runs, and the result says so.
HandOverResult hand_over(platform::SingleInstance& single, std::string_view name,
                         OutputSwitch request, platform::Clock& clock);

// The same for a profile: answered once the running copy uses it (and, with
// `on`, has switched output on); a refusal (no profile of that name, output
// on, nothing to send) gives status 1 and the running copy's reason.
HandOverResult hand_over_profile(platform::SingleInstance& single, std::string_view name,
                                 const ProfileRequest& request, platform::Clock& clock);

// Makes the named profile the current settings: "" when done, else why not,
// in words for the user.
using UseProfile = std::function<std::string(const std::string& name)>;

// Answers every request on `listener` by switching `clicker`'s output (or,
// for a profile, by `use_profile` first; without it a profile is refused),
// on a thread of its own that lives as long as the channel does. A request
// that would switch output on is refused with the reason `cannot_start`
// gives (may be empty: never), and nothing is switched; `events` (may be
// nullptr: nobody) hears the same reason as output_stopped, for the page and
// the status icon.
void serve_output_requests(std::unique_ptr<platform::ChannelListener> listener, Clicker& clicker,
                           std::function<OutputRefusal()> cannot_start = {},
                           ClickerEvents* events = nullptr, UseProfile use_profile = {});

}  // namespace vz
