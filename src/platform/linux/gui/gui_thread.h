// Private to the GTK backend: the GUI thread and the one hand-over to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vz::platform::gtkhost {

// Initialises GTK once for the process on the calling thread, which becomes
// the GUI thread. Throws std::runtime_error when there is no display.
void ensure_toolkit();
bool on_gui_thread();

// The one hand-over to the GUI thread: queues `work` to run there at the
// loop's next turn (also when called on the GUI thread) and returns at once.
// A failure of the work is logged here and goes no further. False when there
// is no GUI thread to queue to.
bool dispatch(std::function<void()> work);

// Runs `fn` on the GUI thread through dispatch and waits for it, at most
// `timeout`; on the GUI thread itself it runs at once. nullopt when it did
// not run in time (the loop has ended, for instance). Exceptions thrown by
// `fn` reach the caller.
template <typename R>
std::optional<R> dispatch_and_wait(
    std::function<R()> fn, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  if (on_gui_thread()) return fn();
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<R> result;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  const bool queued = dispatch([state, fn = std::move(fn)] {
    std::optional<R> result;
    std::exception_ptr error;
    try {
      result = fn();
    } catch (...) {
      error = std::current_exception();  // handed to the waiting caller
    }
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->error = error;
    state->done = true;
    state->cv.notify_all();
  });
  if (!queued) return std::nullopt;
  std::unique_lock lock(state->mutex);
  if (!state->cv.wait_for(lock, timeout, [&] { return state->done; })) return std::nullopt;
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->result);
}

}  // namespace vz::platform::gtkhost
