/*
 * Hands background work to the context's own starter when one is set, else to a detached thread.
 */
#include "window/window_context.h"

#include <utility>

#include "thread/detached.h"

namespace vz {

void WindowContext::run_in_background(std::function<void()> work) {
  if (start_background) {
    start_background(std::move(work));
    return;
  }
  start_detached(std::move(work));
}

}  // namespace vz
