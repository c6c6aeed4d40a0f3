// The reader's own rules beyond the conformance suite: integers kept as
// text, the non-finite literals, duplicate members, UTF-8 and surrogate
// checks, and the depth limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"

namespace {

using vz::json::Integer;
using vz::json::parse;
using vz::json::ParseOptions;
using vz::json::Value;

TEST(JsonReader, WholeNumbersKeepTheirTextOthersBecomeDoubles) {
  struct Case {
    const char* text;
    Value expected;
  };
  const std::string big(400, '9');
  const Case cases[] = {
      {"250", Value(Integer{"250"})},
      {"-0", Value(Integer{"-0"})},
      {"123456789012345678901234567890", Value(Integer{"123456789012345678901234567890"})},
      {"250.0", Value(250.0)},
      {"2.5e2", Value(250.0)},
      {"1E400", Value(std::numeric_limits<double>::infinity())},
      {"-1e400", Value(-std::numeric_limits<double>::infinity())},
      {"1e-400", Value(0.0)},
      {"0.1", Value(0.1)},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(v->type(), c.expected.type()) << c.text;
  }
  auto huge = parse(big);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->as_integer().text, big);
  EXPECT_TRUE(std::isinf(huge->as_double()));
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
}

TEST(JsonReader, NonFiniteLiteralsOnlyWhenAllowed) {
  ParseOptions allow;
  allow.allow_nonfinite = true;
  for (const char* text : {"NaN", "Infinity", "-Infinity", "[NaN, -Infinity]"}) {
    EXPECT_FALSE(parse(text)) << text;
    EXPECT_TRUE(parse(text, allow)) << text;
  }
  EXPECT_TRUE(std::isnan(parse("NaN", allow)->as_double()));
  EXPECT_EQ(parse("-Infinity", allow)->as_double(), -std::numeric_limits<double>::infinity());
  for (const char* text : {"nan", "infinity", "-NaN", "+Infinity", "Inf", "NaNa"}) {
    EXPECT_FALSE(parse(text, allow)) << text;
  }
}

TEST(JsonReader, DuplicateMembersKeepTheFirstPlaceAndTheLastValue) {
  auto v = parse(R"({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": [2]}, "a": 4})");
  ASSERT_TRUE(v);
  const auto& object = v->as_object();
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object[0].first, "a");
  EXPECT_EQ(object[0].second, Value(4));
  EXPECT_EQ(object[1].first, "b");
  EXPECT_EQ(*v->find("a"), Value(4));
  EXPECT_EQ(*v->find("c")->find("x"), Value(vz::json::Array{Value(2)}));
  EXPECT_EQ(v->find("missing"), nullptr);

  // Asked to, the reader keeps every member as written, so a caller can tell.
  vz::json::ParseOptions keep;
  keep.keep_duplicate_members = true;
  auto all = vz::json::parse(R"({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": [2]}})", keep);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->as_object().size(), 4u);
  EXPECT_EQ(all->as_object()[2].first, "a");
  EXPECT_EQ(all->as_object()[2].second, Value(3));
  EXPECT_EQ(all->find("c")->as_object().size(), 2u);
}

TEST(JsonReader, StringsMustBeValidUtf8AndSurrogatesPaired) {
  struct Case {
    std::string text;
    bool ok;
    std::string decoded;
  };
  const Case cases[] = {
      {"\"\\u00e9\"", true, "\xC3\xA9"},
      {"\"\\ud83d\\ude00\"", true, "\xF0\x9F\x98\x80"},
      {"\"\\uD83D\\uDE00\"", true, "\xF0\x9F\x98\x80"},
      {"\"\xF0\x9F\x98\x80\"", true, "\xF0\x9F\x98\x80"},
      {"\"\xF4\x8F\xBF\xBF\"", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\"a\\u0000b\"", true, std::string("a\0b", 3)},
      {"\"\\ud83d\"", false, ""},         // high half alone
      {"\"\\ude00\"", false, ""},         // low half alone
      {"\"\\ud83d\\u0041\"", false, ""},  // high half then no low half
      {"\"\\ud83dx\"", false, ""},
      {"\"\xC0\xAF\"", false, ""},          // overlong "/"
      {"\"\xE0\x80\xAF\"", false, ""},      // overlong, three bytes
      {"\"\xED\xA0\x80\"", false, ""},      // U+D800 written in UTF-8
      {"\"\xF4\x90\x80\x80\"", false, ""},  // beyond U+10FFFF
      {"\"\xC3\"", false, ""},              // cut short
      {"\"\x80\"", false, ""},              // stray continuation byte
      {"\"\xFF\"", false, ""},
      {"\"tab\there\"", false, ""},   // raw control character
      {"\xEF\xBB\xBF{}", false, ""},  // byte-order mark
      {"\"x\" 1", false, ""},         // trailing content
      {"\"x\"\r\n ", true, "x"},      // trailing white space is fine
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(v->as_string(), c.decoded) << c.text;
    }
  }
}

TEST(JsonReader, NestingIsLimitedWithoutExhaustingTheStack) {
  ParseOptions options;
  options.max_depth = 5;
  EXPECT_TRUE(parse("[[[[[1]]]]]", options));
  EXPECT_FALSE(parse("[[[[[[1]]]]]]", options));
  EXPECT_TRUE(parse(R"({"a":{"b":[{"c":[]}]}})", options));
  EXPECT_FALSE(parse(R"({"a":{"b":[{"c":[[]]}]}})", options));

  // Hostile depth is refused at the limit, long before the stack could suffer.
  std::string hostile = std::string(1000000, '[');
  EXPECT_FALSE(parse(hostile));
  std::string unclosed_objects;
  for (int i = 0; i < 200000; ++i) unclosed_objects += "{\"a\":";
  EXPECT_FALSE(parse(unclosed_objects));

  // A raised limit is honoured.
  const std::size_t depth = 2000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_FALSE(parse(deep));
  options.max_depth = depth;
  auto v = parse(deep, options);
  ASSERT_TRUE(v);
  EXPECT_EQ(vz::json::write_compact(*v), deep);
}

}  // namespace
