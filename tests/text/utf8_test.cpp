// The one UTF-8 codec: what it accepts, what it refuses, and that encoding
// and decoding are each other's inverse over every scalar value.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vz::text {
namespace {

TEST(Utf8, DecodesOneSequenceAndRefusesWhatIsNotUtf8) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
    char32_t code;
    std::size_t length;
  } cases[] = {
      {"ASCII", "a", true, 'a', 1},
      {"two bytes", "\xC3\xA9", true, 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"last scalar value", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"overlong slash", "\xC0\xAF", false, 0, 1},
      {"overlong three bytes", "\xE0\x80\xAF", false, 0, 1},
      {"surrogate", "\xED\xA0\x80", false, 0, 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 0, 1},
      {"lead F8", "\xF8\x88\x80\x80\x80", false, 0, 1},
      {"stray continuation", "\x80", false, 0, 1},
      {"truncated", "\xE2\x82", false, 0, 1},
      {"continuation missing", "\xC3(", false, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.valid, c.valid) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    if (c.valid) {
      EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.code)) << c.name;
    }
  }
  // A sequence in the middle of the text, and one cut by the text's end.
  EXPECT_EQ(static_cast<std::uint32_t>(decode_utf8("x\xC3\xA9y", 1).code), 0xE9u);
  EXPECT_FALSE(decode_utf8("x\xC3", 1).valid);
}

TEST(Utf8, EncodingAndDecodingRoundTripEveryScalarValue) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, code);
    const Utf8Char back = decode_utf8(bytes, 0);
    ASSERT_TRUE(back.valid) << std::hex << static_cast<std::uint32_t>(code);
    ASSERT_EQ(static_cast<std::uint32_t>(back.code), static_cast<std::uint32_t>(code));
    ASSERT_EQ(back.length, bytes.size());
  }
}

}  // namespace
}  // namespace vz::text
