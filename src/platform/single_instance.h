// One running copy per user session: a named marker that the first copy holds
// until it exits, and a way to bring that copy's window to the front. On
// Windows the marker is a named mutex of the sign-in session; on X11, where a
// user may have several sessions at once, it is per user and display.
//
// Thread safety: called from the main thread at start-up only.
// Failures: none of the methods throws; each reports as it says below.
#pragma once

#include <memory>
#include <string_view>

#include "platform/native_window.h"

namespace vz::platform {

enum class MarkerResult { Failed, Created, AlreadyExists };

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // CreateMutexW(not owned, name): the marker is kept open until the process
  // ends when Created. On AlreadyExists the backend has already closed its
  // handle. Failed (logged with its reason) when no marker could be made.
  virtual MarkerResult create_marker(std::string_view name) = 0;
  // FindWindowW(NULL, title); 0 when there is none.
  virtual NativeHandle find_window(std::string_view title) = 0;
  // ShowWindow(SW_RESTORE) then SetForegroundWindow; failures ignored.
  virtual void restore_and_focus(NativeHandle window) = 0;
};

std::unique_ptr<SingleInstance> make_native_single_instance();

}  // namespace vz::platform
