// Number text as the page sends it: the words for infinity and not-a-number
// in any case and sign, and values beyond a double's range.
#include "commands/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace vz {
namespace {

TEST(NumberText, NonFiniteWords) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> infinities[] = {
      {"inf", inf},
      {"-inf", -inf},
      {"+INF", inf},
      {"Infinity", inf},
      {" -infinity ", -inf},
      {"1e999", inf},
      {"-1e99999999999999999999", -inf},
  };
  for (const auto& [text, expected] : infinities) {
    SCOPED_TRACE(text);
    const auto value = parse_number_text(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, expected);
  }
  for (const char* text : {"nan", "-NaN", "+nAn"}) {
    SCOPED_TRACE(text);
    const auto value = parse_number_text(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
  const auto tiny = parse_number_text("-1e-99999999999999999999");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_FALSE(parse_number_text("in").has_value());
  EXPECT_FALSE(parse_number_text("nan1").has_value());
}

}  // namespace
}  // namespace vz
