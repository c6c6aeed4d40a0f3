// FakeSingleInstance: the running-copy marker and channel for tests, in
// memory. Every fake made over the same FakeSession sees the same markers
// and channels, so one test can play both the running copy and a later
// start. Every call is recorded in the session's log ("marker NAME",
// "open NAME", "send NAME REQUEST", "find TITLE", "focus HANDLE").
//
// Thread safety: every method may be called from any thread; a listener's
// next() blocks until a request comes or the session closes the channel.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/single_instance.h"

namespace vz::platform {

class FakeSession {
 public:
  // Markers held, by name.
  std::set<std::string> markers;
  // Whether open_channel succeeds.
  bool channels_open = true;
  // The window find_window reports (nullopt: none).
  std::optional<NativeHandle> window;

  std::vector<std::string> log();
  // Ends every listener's next() with nullptr.
  void close_channels();

 private:
  friend class FakeSingleInstance;
  friend class FakeListener;
  friend class FakeRequest;
  struct Exchange {
    std::string request;
    bool answered = false;
    std::string answer;
  };
  void note(std::string line);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::set<std::string> listening_;
  std::map<std::string, std::deque<std::shared_ptr<Exchange>>> queues_;
  bool closed_ = false;
};

class FakeSingleInstance : public SingleInstance {
 public:
  explicit FakeSingleInstance(std::shared_ptr<FakeSession> session)
      : session_(std::move(session)) {}
  MarkerResult create_marker(std::string_view name) override;
  std::optional<NativeHandle> find_window(std::string_view title) override;
  void restore_and_focus(NativeHandle window) override;
  std::unique_ptr<ChannelListener> open_channel(std::string_view name) override;
  SendOutcome send(std::string_view name, std::string_view request,
                   std::chrono::milliseconds timeout) override;

 private:
  std::shared_ptr<FakeSession> session_;
};

}  // namespace vz::platform
