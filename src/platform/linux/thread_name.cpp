#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace vz::platform {

void set_current_thread_name(std::string_view name) {
  // The kernel keeps at most 15 bytes plus the terminating zero.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace vz::platform
