// One running copy per user session: a named marker that the first copy holds
// until it exits, a way to bring that copy's window to the front, and a
// channel through which a later start hands the running copy a request
// ("vazizivivize --toggle"). On Windows the marker is a named mutex of the
// sign-in session and the channel a named pipe of that session; on Linux,
// where a user may have several sessions at once, both are files in the
// user's runtime folder, one per display (a lock file and a local socket).
//
// A request and its answer are one short line of text each (no line break);
// what they say is the portable code's business.
//
// Thread safety: create_marker, find_window and restore_and_focus are called
// from the main thread at start-up only. A ChannelListener's next() is called
// from one thread at a time; a ChannelRequest may be answered from any thread.
// send() may be called from any thread.
// Failures: logged by the backend with their reason, and reported as values
// (MarkerResult::Failed, nullptr, SendResult::Failed); nothing throws.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native_window.h"

namespace vz::platform {

enum class MarkerResult { Failed, Created, AlreadyExists };

// One request read from the channel.
class ChannelRequest {
 public:
  virtual ~ChannelRequest() = default;
  // The request's line, without its line break.
  virtual const std::string& text() const = 0;
  // Sends the answer (one line) and ends the exchange; at most once.
  virtual void answer(std::string_view line) = 0;
};

// The running copy's end of the channel.
class ChannelListener {
 public:
  virtual ~ChannelListener() = default;
  // Waits for the next request; nullptr once the channel has failed for good
  // (the reason is logged). A sender that connects and says nothing within a
  // few seconds is dropped without a request.
  virtual std::unique_ptr<ChannelRequest> next() = 0;
};

enum class SendResult {
  Answered,       // `answer` holds the running copy's line
  NobodyListens,  // no channel is open (no copy runs, or it is still starting)
  Failed          // a channel exists but the exchange failed; `error` says why
};

struct SendOutcome {
  SendResult result = SendResult::Failed;
  std::string answer;
  std::string error;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // CreateMutexW(not owned, name): the marker is kept open until the process
  // ends when Created. On AlreadyExists the backend has already closed its
  // handle. Failed (logged with its reason) when no marker could be made.
  virtual MarkerResult create_marker(std::string_view name) = 0;
  // The top-level window whose title is exactly `title`; nullopt when there
  // is none (or the window system cannot be asked).
  virtual std::optional<NativeHandle> find_window(std::string_view title) = 0;
  // ShowWindow(SW_RESTORE) then SetForegroundWindow; failures ignored.
  virtual void restore_and_focus(NativeHandle window) = 0;

  // Opens the channel of the marker `name`; called only by the copy whose
  // create_marker(name) returned Created. nullptr (logged) when it cannot be
  // opened: the copy then runs without it.
  virtual std::unique_ptr<ChannelListener> open_channel(std::string_view name) = 0;
  // Hands `request` to the copy listening on the channel of `name` and waits
  // for its answer, at most `timeout`.
  virtual SendOutcome send(std::string_view name, std::string_view request,
                           std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<SingleInstance> make_native_single_instance();

}  // namespace vz::platform
