// FakeRoute: an output route for tests. Every output is recorded in order
// ("press a", "release a", "tap a", "click left", "press left", "release
// left"); names the key table does not know are refused, as by the real
// routes, and so is every output while the route is pending or lost (each
// refused one recorded with " (refused)" after it). The test sets the state and makes the route
// lost, which calls the loss handler on a thread of its own, as a real route does.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/output_route.h"

namespace vz::platform {

class FakeRoute : public OutputRoute {
 public:
  void press_key(std::string_view key) override;
  void release_key(std::string_view key) override;
  void tap_key(std::string_view key) override;
  bool has_mouse() const override { return true; }
  void click(MouseButton button) override;
  void press_button(MouseButton button) override;
  void release_button(MouseButton button) override;
  RouteState state() const override;
  bool was_allowed() const override;
  void on_lost(std::function<void(const std::string&)> handler) override;

  // Pending makes the route not (yet) allowed, Ready allowed.
  void set_state(RouteState state);
  // Lost: sends throw from now on, and the handler runs on a new thread.
  void lose(const std::string& what);
  // Waits until every loss handler started by lose() has returned.
  bool wait_handlers_done(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<std::string> outputs() const;
  bool wait_for_output(const std::string& line,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void record(std::string line, std::string_view key = {});

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  RouteState state_ = RouteState::Ready;
  bool allowed_ = true;
  std::vector<std::string> outputs_;
  std::function<void(const std::string&)> handler_;
  int handlers_running_ = 0;
};

}  // namespace vz::platform
