// The two writers to the byte, and the shortest round-trip double text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/json.h"

namespace {

using vz::json::Array;
using vz::json::format_double;
using vz::json::Integer;
using vz::json::Object;
using vz::json::Value;
using vz::json::write_compact;
using vz::json::write_pretty;

// Plain notation holds from 0.0001 up to just under 1e16; outside that range the text turns to an
// exponent with a sign and at least two digits, so 1e15 is 1000000000000000.0 but 1e16 is 1e+16,
// and 0.0001 stays while 0.00001 becomes 1e-05. A whole number in plain notation keeps its ".0",
// which marks it as a double when it is read again.
TEST(JsonFormatDouble, FollowsTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1.5e-07, "1.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1e22, "1e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-1.25e-10, "-1.25e-10"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Text is compared, not numbers: -0.0 == 0.0 would hide a lost sign, and NaN equals nothing,
  // itself included.
  for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(JsonFormatDouble, ReadsBackToTheSameValue) {
  // The seed is fixed, so a value that fails comes back on the next run.
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread the values over the whole exponent range, tiny and huge alike; a
    // uniform range of doubles would give almost only large ones.
    std::uint64_t b = bits(random);
    double d;
    static_assert(sizeof d == sizeof b);
    std::memcpy(&d, &b, sizeof d);
    // An exponent field of all ones means NaN or an infinity, about one pattern in 2048. These
    // have no JSON number form to read back.
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    auto v = vz::json::parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(v->is_double()) << text;  // never mistaken for an integer
    EXPECT_EQ(v->as_double(), d) << text;
  }
}

TEST(JsonWriter, PrettyFormIsExactToTheByte) {
  Object nested{{"list", Array{Value(1), Value(nullptr), Value(true)}},
                {"empty_list", Array{}},
                {"empty", Object{}}};
  // The length 8 is passed with the control characters so that it is the count, not a terminator,
  // that ends the string. The members come out in the order given here, since the expected text is
  // compared as a whole.
  Object root{
      {"quote", "a\"b\\c/d"},
      {"controls", std::string("\b\f\n\r\t\x01\x1f\x7f", 8)},
      {"latin", "caf\xC3\xA9"},
      {"astral", "\xF0\x9F\x98\x80"},
      {"separators", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"bad_byte", "a\xFFz"},
      {"doubles", Array{Value(100.0), Value(0.5), Value(1e16), Value(1e-05), Value(-0.0)}},
      {"nonfinite", Array{Value(std::numeric_limits<double>::quiet_NaN()),
                          Value(std::numeric_limits<double>::infinity()),
                          Value(-std::numeric_limits<double>::infinity())}},
      {"big", Integer{"-123456789012345678901234567890"}},
      {"int", 250},
      {"n\xC3\xA9sted", nested},
  };
  const std::string expected =
      "{\r\n"
      "  \"quote\": \"a\\\"b\\\\c/d\",\r\n"
      "  \"controls\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\",\r\n"
      "  \"latin\": \"caf\\u00e9\",\r\n"
      "  \"astral\": \"\\ud83d\\ude00\",\r\n"
      "  \"separators\": \"\\u2028\\u2029\",\r\n"
      "  \"bad_byte\": \"a\\ufffdz\",\r\n"
      "  \"doubles\": [\r\n"
      "    100.0,\r\n"
      "    0.5,\r\n"
      "    1e+16,\r\n"
      "    1e-05,\r\n"
      "    -0.0\r\n"
      "  ],\r\n"
      "  \"nonfinite\": [\r\n"
      "    NaN,\r\n"
      "    Infinity,\r\n"
      "    -Infinity\r\n"
      "  ],\r\n"
      "  \"big\": -123456789012345678901234567890,\r\n"
      "  \"int\": 250,\r\n"
      "  \"n\\u00e9sted\": {\r\n"
      "    \"list\": [\r\n"
      "      1,\r\n"
      "      null,\r\n"
      "      true\r\n"
      "    ],\r\n"
      "    \"empty_list\": [],\r\n"
      "    \"empty\": {}\r\n"
      "  }\r\n"
      "}";
  EXPECT_EQ(write_pretty(Value(root)), expected);
}

TEST(JsonWriter, PrettyScalarsAndEmptyContainersStandAlone) {
  EXPECT_EQ(write_pretty(Value(Object{})), "{}");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
  EXPECT_EQ(write_pretty(Value("\xE2\x82\xAC")), "\"\\u20ac\"");
  // An Integer is written from its own digits, so the sign of "-0" survives and no ".0" is added,
  // unlike the double -0.0 above.
  EXPECT_EQ(write_pretty(Value(Integer{"-0"})), "-0");
}

TEST(JsonWriter, CompactFormKeepsUtf8AndIsSafeInsideAScript) {
  // The separators literal is split in pieces because a hex escape takes in every hex digit that
  // follows: "\xA8b" would be read as one escape.
  Object root{
      {"text", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /"},
      {"controls", std::string("\n\t\x01\x7f", 4)},
      {"separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c"},
      {"numbers", Array{Value(100.0), Value(Integer{"250"}), Value(1e16),
                        Value(std::numeric_limits<double>::quiet_NaN()),
                        Value(-std::numeric_limits<double>::infinity())}},
      {"empty", Object{}},
      {"none", nullptr},
      {"flag", false},
  };
  // Unlike the pretty form, this one leaves UTF-8 bytes as they are and escapes only quotes,
  // backslashes, control characters, DEL and the two separators U+2028 and U+2029, which older
  // JavaScript took as line ends inside a string. NaN and the infinities become null, as JSON has
  // no number for them.
  EXPECT_EQ(write_compact(Value(root)),
            "{\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \\\"q\\\" \\\\ /\","
            "\"controls\":\"\\n\\t\\u0001\\u007f\","
            "\"separators\":\"a\\u2028b\\u2029c\","
            "\"numbers\":[100.0,250,1e+16,null,null],"
            "\"empty\":{},\"none\":null,\"flag\":false}");
}

}  // namespace
