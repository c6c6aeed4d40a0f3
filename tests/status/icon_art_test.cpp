// The status icon's two pictures: every size drawn whole, and on and off
// told apart by shape alone (their masks) as well as by colour.
#include "status/icon_art.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace vz::status {
namespace {

std::uint32_t alpha(std::uint32_t pixel) { return pixel >> 24; }
int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

// Which pixels are mostly covered.
std::vector<bool> mask(const platform::IconImage& image) {
  std::vector<bool> m;
  for (std::uint32_t pixel : image.argb) m.push_back(alpha(pixel) >= 128);
  return m;
}

TEST(IconArt, EverySizeIsDrawnWholeAndOnlyInsideItsCircle) {
  for (bool on : {false, true}) {
    const auto set = draw_icon_set(on);
    ASSERT_EQ(set.size(), std::size(kIconSizes));
    for (std::size_t i = 0; i < set.size(); ++i) {
      const platform::IconImage& image = set[i];
      const int size = kIconSizes[i];
      SCOPED_TRACE(std::to_string(size) + (on ? " on" : " off"));
      EXPECT_EQ(image.width, size);
      EXPECT_EQ(image.height, size);
      ASSERT_EQ(image.argb.size(), static_cast<std::size_t>(size * size));
      // The corners are clear; the picture reaches near each edge's middle.
      for (int corner : {0, size - 1, size * (size - 1), size * size - 1})
        EXPECT_EQ(alpha(image.argb[static_cast<std::size_t>(corner)]), 0u);
      EXPECT_GT(alpha(image.argb[static_cast<std::size_t>(size / 2 * size + size / 8)]), 0u);
    }
  }
  EXPECT_TRUE(draw_icon(true, 0).argb.empty());
}

TEST(IconArt, OnAndOffDifferInShapeAsWellAsColour) {
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    const platform::IconImage off = draw_icon(false, size), on = draw_icon(true, size);
    const std::vector<bool> off_mask = mask(off), on_mask = mask(on);
    int differ = 0;
    for (std::size_t i = 0; i < off_mask.size(); ++i) differ += off_mask[i] != on_mask[i];
    // Without colour: a quarter of the picture's pixels at least are covered
    // in one and clear in the other (the ring's hollow against the disc).
    EXPECT_GT(differ, size * size / 4);
    // The off ring's middle is see-through, the on disc's is not.
    const std::size_t middle = static_cast<std::size_t>(size / 2 * size + size / 2);
    const std::size_t left_of_middle = static_cast<std::size_t>(size / 2 * size + size / 4);
    EXPECT_LT(alpha(off.argb[left_of_middle]), 128u);
    EXPECT_EQ(alpha(on.argb[left_of_middle]), 255u);
    // Colour: the on disc's body is green, the off ring grey.
    const std::uint32_t body = on.argb[static_cast<std::size_t>(size / 2 * size + size / 6)];
    EXPECT_GT(channel(body, 8), channel(body, 16) + 60);
    const std::uint32_t ring =
        off.argb[static_cast<std::size_t>(size / 2 * size + static_cast<int>(size * 0.085))];
    EXPECT_GT(alpha(ring), 0u);
    EXPECT_LT(std::abs(channel(ring, 16) - channel(ring, 0)), 40);
    // The play sign is white on the disc.
    EXPECT_EQ(on.argb[middle] & 0xffffffu, 0xffffffu);
  }
}

}  // namespace
}  // namespace vz::status
