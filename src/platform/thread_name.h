// Names the calling thread for debuggers and process listings.
//
// Thread safety: any thread may name itself at any time.
#pragma once

#include <string_view>

namespace vz::platform {

// Best effort: a name the system cannot take whole is shortened (Linux keeps
// 15 bytes); a platform without thread names ignores the call.
void set_current_thread_name(std::string_view name);

}  // namespace vz::platform
