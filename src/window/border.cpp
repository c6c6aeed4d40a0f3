/*
 * Colours the native window's border, either at once or as a fade of small steps. set_theme turns
 * a theme into a colour, records it as the target and then sets it directly or passes run_fade to
 * a background task. border_generation is the stop signal: a new fade takes the next number, and a
 * running one ends when it finds a number other than its own. border_mutex guards the target and
 * current colour texts, and is not held during native calls.
 */
#include "window/border.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "log/log.h"

namespace vz {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a colour");
}

int channel_between(int from, int to, double eased) {
  // Nearest integer, ties to even (the default rounding mode).
  const double value = std::nearbyint(from + (to - from) * eased);
  return std::clamp(static_cast<int>(value), 0, 255);
}

// The fade itself, once its number has been taken.
void run_fade(WindowContext& ctx, std::uint64_t generation, platform::NativeHandle handle,
              const std::string& from_hex, const std::string& to_hex, double duration, double fps) {
  const Rgb from = hex_to_rgb(from_hex);
  const Rgb to = hex_to_rgb(to_hex);
  const double frames = duration * fps;
  int steps = 1;
  // 0.75 seconds at 60 frames gives 45 steps. Below one frame the single step goes straight to the
  // target. The cap comes before the cast because converting a double too large for int is
  // undefined.
  if (frames >= 1.0) steps = frames < 1e6 ? static_cast<int>(frames) : 1000000;
  const double interval = duration / steps;
  // Starts at 1 because step 0 would only repeat the starting colour. At the last step t and eased
  // are exactly 1, so the fade lands on the target without rounding drift.
  for (int i = 1; i <= steps; ++i) {
    if (ctx.border_generation.load() != generation) return;
    const double t = static_cast<double>(i) / steps;
    // Slow at both ends: t of 0.25 gives about 0.16, 0.5 gives 0.5 and 0.75 gives about 0.84.
    const double eased = t * t * (3.0 - 2.0 * t);
    const Rgb colour{channel_between(from.red, to.red, eased),
                     channel_between(from.green, to.green, eased),
                     channel_between(from.blue, to.blue, eased)};
    const platform::Status set = set_border_color(ctx.native, handle, rgb_to_hex(colour));
    if (!set.ok()) {
      log::warn("window.border",
                "setting a colour of the border fade (the fade stops): " + set.message());
      return;
    }
    ctx.clock.sleep_for(platform::Clock::Duration(interval));
  }
  std::lock_guard lock(ctx.border_mutex);
  ctx.current_border_hex = to_hex;
}

}  // namespace

Rgb hex_to_rgb(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Makes the indices used by byte_at valid. Characters after the sixth are ignored: "ff8000cc"
  // reads as 255, 128, 0.
  if (text.size() < 6) throw std::invalid_argument("not a colour");
  auto byte_at = [&](std::size_t i) { return hex_digit(text[i]) * 16 + hex_digit(text[i + 1]); };
  return Rgb{byte_at(0), byte_at(2), byte_at(4)};
}

std::string rgb_to_hex(const Rgb& rgb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int c : {rgb.red, rgb.green, rgb.blue}) {
    const int v = std::clamp(c, 0, 255);
    out += kDigits[v / 16];
    out += kDigits[v % 16];
  }
  return out;
}

std::string border_color_for_theme(std::string_view theme) {
  for (const auto& [name, colour] : BORDER_COLOR_BY_THEME) {
    if (name == theme) return std::string(colour);
  }
  return std::string(kLightBorderHex);
}

platform::Status set_border_color(platform::NativeWindowSystem& native,
                                  platform::NativeHandle handle, std::string_view hex) {
  return native.set_border_color(handle, hex_to_rgb(hex));
}

void animate_border_color(WindowContext& ctx, platform::NativeHandle handle,
                          const std::string& from_hex, const std::string& to_hex, double duration,
                          double fps) {
  // Taking a new number ends a fade in progress at its next check. This fade then runs on the
  // calling thread, so the call returns only when it has finished, been replaced or failed.
  const std::uint64_t generation = ++ctx.border_generation;
  run_fade(ctx, generation, handle, from_hex, to_hex, duration, fps);
}

void set_theme(WindowContext& ctx, std::string_view theme, bool animate) {
  const platform::NativeHandle handle = ctx.window_handle.load();
  // Leaves before the target is recorded, so the same theme can still be applied once a window
  // exists.
  if (handle == 0) return;
  const std::string target = border_color_for_theme(theme);
  std::string from;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(ctx.border_mutex);
    if (target == ctx.target_border_hex) return;
    ctx.target_border_hex = target;
    if (animate) {
      from = ctx.current_border_hex;
      // The fade's number is taken here, in the order of the requests, so that
      // of two quick requests the later one always wins, whichever of their
      // threads happens to start first.
      generation = ++ctx.border_generation;
    }
  }
  if (!animate) {
    // A direct set leaves any running fade alone. The theme's colour comes
    // from the table, so it always reads as a colour.
    const platform::Status set = set_border_color(ctx.native, handle, target);
    if (!set.ok()) {
      log::warn("window.border", "setting the border colour: " + set.message());
      return;
    }
    std::lock_guard lock(ctx.border_mutex);
    ctx.current_border_hex = target;
    return;
  }
  // The context is captured by pointer and must outlive the task; the colours are copied because
  // they are locals of this call.
  WindowContext* context = &ctx;
  ctx.run_in_background([context, generation, handle, from, target] {
    // The fade thread's entry: nothing may escape it.
    try {
      run_fade(*context, generation, handle, from, target, 0.75, 60.0);
    } catch (...) {
      log::swallowed("window.border", "fading the border colour");
    }
  });
}

}  // namespace vz
