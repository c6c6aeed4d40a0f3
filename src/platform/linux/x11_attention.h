// Private to the Linux backends: where the user's pointer and keyboard focus
// are, asked of the X server on a connection of its own, so that any thread
// may ask at any time without going through the toolkit's GUI thread.
//
// "A window of the client" is any window made by the X connection that made
// the given window: the program's top-level window, the toolkit's child and
// focus windows and its pop-ups (a drop-down list), told apart from other
// programs' windows by the resource-id base the server gives each connection.
//
// The pointer over a followed window (follow_pointer) is known from that
// window's own crossing events, read from this connection as they have come,
// with no round trip: the server reports every crossing of the pointer into
// or out of it (a window raised above it under the pointer, or another
// client's grab, too). The client's other windows (its pop-ups) are not
// followed: while one is shown, the caller asks for the full look.
//
// Thread safety: any thread; one query at a time (a short lock). A full look
// costs one to four round trips to the server. Failure: false (the server
// cannot be reached), logged once.
#pragma once

#include "platform/native_window.h"

namespace vz::platform::x11 {

// Whether the pointer is over a window of the client that made `window`, and
// not over another program's window above it. `others_shown`: whether the
// client shows windows besides `window` (pop-ups), which only a full look
// finds; without, a followed `window` answers from its crossings.
bool pointer_over_client_of(NativeHandle window, bool others_shown = true);

// Follows the pointer's crossings of `window` (a top-level window) from now
// on; costs a few round trips, once. Nothing when it is followed already.
void follow_pointer(NativeHandle window);

// Whether the keyboard focus is in a window of the client that made `window`.
bool focus_in_client_of(NativeHandle window);

}  // namespace vz::platform::x11
