// Private to the Linux backends: where the user's pointer and keyboard focus
// are, asked of the X server on a connection of its own, so that any thread
// may ask at any time without going through the toolkit's GUI thread.
//
// "A window of the client" is any window made by the X connection that made
// the given window: the program's top-level window, the toolkit's child and
// focus windows and its pop-ups (a drop-down list), told apart from other
// programs' windows by the resource-id base the server gives each connection.
//
// Thread safety: any thread; one query at a time (a short lock). Each answer
// costs one to four round trips to the server. Failure: false (the server
// cannot be reached), logged once.
#pragma once

#include "platform/native_window.h"

namespace vz::platform::x11 {

// Whether the pointer is over a window of the client that made `window`, and
// not over another program's window above it.
bool pointer_over_client_of(NativeHandle window);

// Whether the keyboard focus is in a window of the client that made `window`.
bool focus_in_client_of(NativeHandle window);

}  // namespace vz::platform::x11
