// What the process does when its X display goes away (the server ended,
// crashed or was killed): Xlib cannot go on with a broken connection, so the
// process ends, but with a line of its own in the log saying so and what
// becomes of a held output (the next start on that display lets go of what
// the held-output record names), instead of only Xlib's one line.
//
// Thread safety: end_on_lost_display may be called from any thread, any
// number of times (the toolkit installs a handler of its own when it opens
// its display, so it is called again after that). The handler itself runs on
// whichever thread found the connection broken; only the first one logs.
#pragma once

namespace vz::platform::x11 {

// Makes a lost X connection end the process with status 1 after logging it.
void end_on_lost_display();

}  // namespace vz::platform::x11
