#include "thread/detached.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vz {

std::thread::id start_detached(std::function<void()> body) {
  // The new thread takes its own std::thread object from here and detaches
  // it before anything else, so it is detached while it is certainly alive.
  struct Handover {
    std::mutex mutex;
    std::condition_variable given;
    std::thread self;
    bool ready = false;
  };
  auto handover = std::make_shared<Handover>();
  std::thread thread([handover, body = std::move(body)] {
    {
      std::unique_lock lock(handover->mutex);
      handover->given.wait(lock, [&] { return handover->ready; });
      handover->self.detach();
    }
    body();
  });
  const std::thread::id id = thread.get_id();
  {
    std::lock_guard lock(handover->mutex);
    handover->self = std::move(thread);
    handover->ready = true;
  }
  handover->given.notify_one();
  return id;
}

}  // namespace vz
