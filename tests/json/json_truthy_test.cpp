// The truth of a JSON value, as the commands and the update check read a
// yes/no that may come in any type.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "json/json.h"

namespace vz::json {
namespace {

TEST(JsonTruthy, FalseNullZeroAndEmptyAreFalseEverythingElseTrue) {
  const std::pair<const char*, bool> cases[] = {
      {"false", false},       {"null", false},
      {"0", false},           {"-0", false},
      {"0.0", false},         {"-0.0", false},
      {"0e5", false},         {"\"\"", false},
      {"[]", false},          {"{}", false},
      {"true", true},         {"1", true},
      {"-1", true},           {"0.5", true},
      {"1e-300", true},       {"\"0\"", true},
      {"\"false\"", true},    {"\" \"", true},
      {"[0]", true},          {"[[]]", true},
      {"{\"a\":null}", true}, {"100000000000000000000000000000000000000000", true},
  };
  for (const auto& [text, truth] : cases) {
    SCOPED_TRACE(text);
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(truthy(*value), truth);
  }
  EXPECT_TRUE(truthy(Value(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace vz::json
