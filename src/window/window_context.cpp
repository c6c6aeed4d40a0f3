#include "window/window_context.h"

#include <thread>
#include <utility>

namespace vz {

void WindowContext::run_in_background(std::function<void()> work) {
  if (start_background) {
    start_background(std::move(work));
    return;
  }
  std::thread(std::move(work)).detach();
}

}  // namespace vz
