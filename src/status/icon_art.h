// The status icon's two pictures, drawn here at any size: output off is a
// grey ring around a pause sign, output on a filled green disc with a white
// play triangle, so the two differ in shape as well as in colour (and read
// apart without colour vision).
//
// Drawn by this small rasteriser rather than read from image files: two
// shapes of a few lines each, the same pixels on every platform, with no
// image library or icon file to find at run time (the status notifier sends
// pixels over the bus; the Windows icon is built from them).
//
// Thread safety: pure functions.
#pragma once

#include <vector>

#include "platform/status_icon.h"

namespace vz::status {

// The sizes every look carries: the notification areas of the desktops
// we know use 16 to 48 pixels, at scales up to 2.
inline constexpr int kIconSizes[] = {16, 20, 22, 24, 32, 40, 48, 64};

// The picture for output on or off at `size` x `size` pixels, anti-aliased.
platform::IconImage draw_icon(bool on, int size);
// The picture at every size of kIconSizes.
std::vector<platform::IconImage> draw_icon_set(bool on);

}  // namespace vz::status
