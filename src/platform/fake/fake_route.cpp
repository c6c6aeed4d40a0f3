/*
 * Turns each output call into a line of text, such as "tap a", and passes it to one shared
 * recording step, which either stores it or marks it refused and throws InputError. One mutex
 * guards the state, the lines, the loss handler and the count of running handlers, and one
 * condition variable serves both waiting methods. Losing the route changes the state first and
 * then calls the handler on a detached thread.
 */
#include "platform/fake/fake_route.h"

#include <algorithm>
#include <thread>

#include "platform/key_table.h"
#include "thread/detached.h"

namespace vz::platform {
namespace {

const char* button_word(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "left";
}

}  // namespace

// Later checks overwrite earlier ones, so an unknown key on a lost route is reported as "unknown
// key name". Mouse outputs leave the key empty, which skips the table lookup.
void FakeRoute::record(std::string line, std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    const char* refusal = nullptr;
    if (state_ == RouteState::Pending) refusal = "waiting for the desktop's approval";
    if (state_ == RouteState::Lost) refusal = "the route is lost";
    if (!key.empty() && !find_key(key)) refusal = "unknown key name";
    if (refusal) {
      outputs_.push_back(line + " (refused)");
      changed_.notify_all();
      throw InputError(std::string(refusal) + ": " + line);
    }
    outputs_.push_back(std::move(line));
  }
  changed_.notify_all();
}

void FakeRoute::press_key(std::string_view key) { record("press " + std::string(key), key); }
void FakeRoute::release_key(std::string_view key) { record("release " + std::string(key), key); }
void FakeRoute::tap_key(std::string_view key) { record("tap " + std::string(key), key); }
void FakeRoute::click(MouseButton button) { record(std::string("click ") + button_word(button)); }
void FakeRoute::press_button(MouseButton button) {
  record(std::string("press ") + button_word(button));
}
void FakeRoute::release_button(MouseButton button) {
  record(std::string("release ") + button_word(button));
}

RouteState FakeRoute::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeRoute::on_lost(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool FakeRoute::was_allowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

void FakeRoute::set_state(RouteState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  // Losing the route leaves allowed_ as it was: Ready then Lost still answers true, Pending then
  // Lost answers false.
  if (state != RouteState::Lost) allowed_ = state == RouteState::Ready;
}

void FakeRoute::lose(const std::string& what) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    state_ = RouteState::Lost;
    handler = handler_;
    // Counted before the thread starts, so that wait_handlers_done() called right after lose()
    // cannot see zero too early.
    if (handler) ++handlers_running_;
  }
  if (!handler) return;
  start_detached([this, handler, what] {
    // Runs without the mutex, so the handler may call back into the route.
    handler(what);
    // Told under the lock: the waiter may destroy the route as soon as it
    // sees the count at zero.
    std::lock_guard lock(mutex_);
    --handlers_running_;
    changed_.notify_all();
  });
}

bool FakeRoute::wait_handlers_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return handlers_running_ == 0; });
}

std::vector<std::string> FakeRoute::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

bool FakeRoute::wait_for_output(const std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(outputs_.begin(), outputs_.end(), line) != outputs_.end();
  });
}

}  // namespace vz::platform
