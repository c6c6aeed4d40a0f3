/*
 * Rasterises the icon by point sampling. For each pixel, draw_icon counts how many of 16 sample
 * points fall inside each shape, turns the counts into coverages from 0 to 1 and layers the
 * colours with over(), back to front, from a transparent pixel. The shapes are tested in a unit
 * square, so the same limits serve every size. Pixels are stored row by row from the top as
 * 0xAARRGGBB.
 */
#include "status/icon_art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vz::status {
namespace {

// Colours, 0xRRGGBB.
constexpr std::uint32_t kOffGrey = 0x8a9099;
constexpr std::uint32_t kOnGreen = 0x23a455;
constexpr std::uint32_t kOnOutline = 0x0f5a2c;
constexpr std::uint32_t kWhite = 0xffffff;

// Shapes in a unit square (0..1 across and down).
bool in_disc(double x, double y, double r) {
  const double dx = x - 0.5, dy = y - 0.5;
  return dx * dx + dy * dy <= r * r;
}
bool in_ring(double x, double y, double outer, double inner) {
  return in_disc(x, y, outer) && !in_disc(x, y, inner);
}
bool in_rect(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}
// The play triangle, pointing right.
bool in_play(double x, double y) {
  constexpr double left = 0.38, top = 0.27, bottom = 0.73, tip = 0.75;
  if (x < left || x > tip) return false;
  // Half the height shrinks linearly towards the tip: 0.23 at x = 0.38, 0.115 at 0.565 and 0 at
  // 0.75.
  const double half = (bottom - top) / 2 * (tip - x) / (tip - left);
  return std::fabs(y - 0.5) <= half;
}

// Straight-alpha "over" of a colour with coverage `alpha` onto `pixel`.
std::uint32_t over(std::uint32_t pixel, std::uint32_t rgb, double alpha) {
  if (alpha <= 0) return pixel;
  const double below_a = ((pixel >> 24) & 0xff) / 255.0;
  // With alpha above 0 this is above 0 too, so channel() can divide by it. That division keeps the
  // colour unmultiplied: half coverage over a transparent pixel gives alpha 0.5 and the full
  // colour.
  const double out_a = alpha + below_a * (1 - alpha);
  auto channel = [&](int shift) {
    const double top = ((rgb >> shift) & 0xff) / 255.0;
    const double below = ((pixel >> shift) & 0xff) / 255.0;
    const double value = (top * alpha + below * below_a * (1 - alpha)) / out_a;
    return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
  };
  const auto a = static_cast<std::uint32_t>(std::lround(out_a * 255));
  return a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

}  // namespace

platform::IconImage draw_icon(bool on, int size) {
  platform::IconImage image;
  if (size <= 0) return image;
  image.width = image.height = size;
  image.argb.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
  // Each pixel's coverage by each shape, from a grid of samples inside it.
  constexpr int kSamples = 4;
  // At size 16 a step is 1/64, so samples run from 0.5/64 to 63.5/64, centred in their cells.
  const double step = 1.0 / (size * kSamples);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int first = 0, second = 0, third = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px * kSamples + sx + 0.5) * step;
          const double y = (py * kSamples + sy + 0.5) * step;
          if (on) {
            first += in_disc(x, y, 0.47);   // dark edge, so the disc holds on a light panel
            second += in_disc(x, y, 0.42);  // green body
            third += in_play(x, y);
          } else {
            first += in_ring(x, y, 0.47, 0.36);
            second +=
                in_rect(x, y, 0.36, 0.31, 0.46, 0.69) || in_rect(x, y, 0.54, 0.31, 0.64, 0.69);
          }
        }
      }
      constexpr double kAll = kSamples * kSamples;
      std::uint32_t pixel = 0;
      if (on) {
        // The outline is a whole disc, not a ring, so the green's edge blends into dark: with
        // first = 16 and second = 8 the pixel is opaque, half outline and half green.
        pixel = over(pixel, kOnOutline, first / kAll);
        pixel = over(pixel, kOnGreen, second / kAll);
        pixel = over(pixel, kWhite, third / kAll);
      } else {
        // The bars lie wholly inside the ring's hole, so these two layers could go in either
        // order.
        pixel = over(pixel, kOffGrey, first / kAll);
        pixel = over(pixel, kOffGrey, second / kAll);
      }
      image.argb[static_cast<std::size_t>(py) * static_cast<std::size_t>(size) +
                 static_cast<std::size_t>(px)] = pixel;
    }
  }
  return image;
}

std::vector<platform::IconImage> draw_icon_set(bool on) {
  std::vector<platform::IconImage> images;
  for (int size : kIconSizes) images.push_back(draw_icon(on, size));
  return images;
}

}  // namespace vz::status
