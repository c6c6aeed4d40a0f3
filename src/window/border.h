// The window's accent border: its colour follows the page's theme, jumping
// or fading over 0.75 s in step with the page's own theme fade. The window
// system has no transition of its own, so a fade sets a new colour about 60
// times a second on a background thread; a counter of fades makes only the
// newest one keep going.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_window.h"
#include "window/window_context.h"

namespace vz {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> BORDER_COLOR_BY_THEME{
    {{"light", "#3a86c8"}, {"dark", "#8b5cf6"}}};
inline constexpr std::string_view kLightBorderHex = "#3a86c8";

using Rgb = platform::Rgb;

// "#rrggbb" (any number of leading '#', either letter case) to its channels.
// Throws std::invalid_argument when six hexadecimal digits do not follow.
Rgb hex_to_rgb(std::string_view text);
// Channels (0-255) to "#rrggbb" in lower case.
std::string rgb_to_hex(const Rgb& rgb);

// The border colour of a theme; any name not in the table gets the light one.
std::string border_color_for_theme(std::string_view theme);

// Sets the border colour at once (the colour text read by hex_to_rgb) and
// returns the window system's answer. Throws std::invalid_argument when
// `hex` is not a colour.
platform::Status set_border_color(platform::NativeWindowSystem& native,
                                  platform::NativeHandle handle, std::string_view hex);

// Fades the border from one colour to another on the calling thread: takes a
// new fade number, then sets max(1, duration x fps) colours along a
// smoothstep curve, one per 1/fps s (the first at once), sleeping on the
// context's clock. Stops early when a newer fade has started or a colour
// cannot be set (which is logged); only a fade that reaches its end records
// `to_hex` as the border's current colour. Throws std::invalid_argument when
// either colour text is not a colour.
void animate_border_color(WindowContext& ctx, platform::NativeHandle handle,
                          const std::string& from_hex, const std::string& to_hex,
                          double duration = 0.75, double fps = 60.0);

// The set_theme command: brings the border to the theme's colour, fading
// (on a background thread, returning at once) unless `animate` is false.
// Does nothing before the window's handle is known, or when the theme's
// colour is the one last asked for.
void set_theme(WindowContext& ctx, std::string_view theme, bool animate = true);

}  // namespace vz
