// Key names and labels, with Unicode casing and trimming of UTF-8 text.

#include "engine/keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/unicode_tables.h"
#include "platform/key_table.h"
#include "text/utf8.h"

namespace vz {
namespace {

// Key name -> label, where the upper-cased name is not the label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kDisplayOverrides{{
    {"ctrl", "CTRL"},
    {"shift", "SHIFT"},
    {"alt", "ALT"},
    {"windows", "WIN"},
    {"caps lock", "CAPS LOCK"},
    {"esc", "ESC"},
    {"space", "SPACE"},
}};

// The scan takes the first entry whose key is equal, byte for byte. The result is a view of the
// table's own text, so callers copy it into a string of their own.
template <typename Table>
std::optional<std::string_view> look_up(const Table& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

// The binary search needs ranges in ascending order that do not overlap. It finds the first range
// that ends at or after the code, so only that range's start is left to check: with 9-13 and
// 32-32, code 20 lands on 32-32 and fails because 32 is above 20.
bool in_ranges(std::span<const unicode_tables::CodeRange> ranges, char32_t code) {
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), code,
                                   [](const auto& range, char32_t c) { return range.last < c; });
  return it != ranges.end() && it->first <= code;
}

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kFinalSigma = 0x3C2;

// Whether the capital sigma at index `at` of `codes` ends a word: a cased
// letter comes before it and none after it, case-ignorable characters (such
// as accents and apostrophes) skipped on both sides.
bool is_final_sigma(const std::vector<text::Utf8Char>& codes, std::size_t at) {
  const auto cased = [](const text::Utf8Char& d) {
    return d.valid && in_ranges(unicode_tables::cased_ranges(), d.code);
  };
  const auto ignorable = [](const text::Utf8Char& d) {
    return d.valid && in_ranges(unicode_tables::case_ignorable_ranges(), d.code);
  };
  bool before = false;
  // The test comes before the decrement, so the walk starts at the character just before the sigma
  // and ends at index 0 without the unsigned index wrapping into the body.
  for (std::size_t i = at; i-- > 0;) {
    if (ignorable(codes[i])) continue;
    before = cased(codes[i]);
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < codes.size(); ++i) {
    if (ignorable(codes[i])) continue;
    return !cased(codes[i]);
  }
  // Only ignorable characters, or nothing, followed: the word ends with the text, as for the last
  // sigma of "ΟΔΟΣ".
  return true;
}

// Works in two passes, because the sigma rule looks at characters on both sides: the first decodes
// the whole text, the second writes the result. The table must be sorted by `from` for the binary
// search.
std::string map_case(std::string_view text, std::span<const unicode_tables::CaseMapping> table,
                     bool lower) {
  std::vector<text::Utf8Char> codes;
  for (std::size_t pos = 0; pos < text.size();) {
    text::Utf8Char d = text::decode_utf8(text, pos);
    if (!d.valid) d.code = static_cast<unsigned char>(text[pos]);
    codes.push_back(d);
    pos += d.length;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const text::Utf8Char& d = codes[i];
    if (!d.valid) {
      // One byte is copied for an invalid unit, so the text stays whole only while decode_utf8
      // gives such units a length of 1.
      out += text[pos];
    } else if (lower && d.code == kCapitalSigma && is_final_sigma(codes, i)) {
      text::append_utf8(out, kFinalSigma);
    } else {
      const auto it = std::lower_bound(table.begin(), table.end(), d.code,
                                       [](const auto& row, char32_t c) { return row.from < c; });
      if (it != table.end() && it->from == d.code) {
        // One character may become several, as "ß" becomes "SS", so the result can be longer than
        // the text.
        for (std::size_t k = 0; k < it->count; ++k) text::append_utf8(out, it->to[k]);
      } else {
        out.append(text.substr(pos, d.length));
      }
    }
    pos += d.length;
  }
  return out;
}

bool is_white_space(char32_t code) { return in_ranges(unicode_tables::white_space_ranges(), code); }

// Length in bytes of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  // A code point is at most four bytes long; find the sequence that ends here.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    // Shorter lengths are tried first; a start inside a sequence does not decode as valid. For
    // U+3000 (E3 80 80) lengths 1 and 2 start on a continuation byte and length 3 fits. Invalid
    // bytes at the end give 0, which stops the trimming.
    const text::Utf8Char d = text::decode_utf8(text, end - length);
    if (d.valid && d.length == length) return is_white_space(d.code) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return map_case(text, unicode_tables::lower_mappings(), true);
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, unicode_tables::upper_mappings(), false);
}

std::string unicode_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const text::Utf8Char d = text::decode_utf8(text, begin);
    if (!d.valid || !is_white_space(d.code)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  // Text made only of white space has moved `begin` to the end already, so this loop does not run
  // and the result is empty.
  while (end > begin) {
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string normalize_key(std::string_view raw_key) {
  // The space bar is the one key made of white space; it becomes "space".
  const std::string key =
      raw_key == " " ? std::string(raw_key) : unicode_trim(unicode_lower(raw_key));
  // Aliases are looked up after lowering and trimming, so "Control" and " control " meet the same
  // entry.
  if (const auto alias = look_up(platform::kPageKeyAliases, key)) return std::string(*alias);
  return key;
}

std::string display_for_key(std::string_view key) {
  if (const auto label = look_up(kDisplayOverrides, key)) return std::string(*label);
  return unicode_upper(key);
}

std::string display_for_action(std::string_view action) {
  constexpr std::string_view suffix = "_click";
  // The size is tested first, since a shorter action would wrap the subtraction and make substr
  // throw. A match holds an underscore, so the find below succeeds.
  if (action.size() >= suffix.size() && action.substr(action.size() - suffix.size()) == suffix) {
    return unicode_upper(action.substr(0, action.find('_'))) + " CLICK";
  }
  return display_for_key(action);
}

std::optional<platform::MouseButton> mouse_button_of(std::string_view action) {
  if (action == "left_click") return platform::MouseButton::Left;
  if (action == "right_click") return platform::MouseButton::Right;
  if (action == "middle_click") return platform::MouseButton::Middle;
  return std::nullopt;
}

std::optional<platform::KeyId> mouse_button_named(std::string_view key_or_action) {
  if (key_or_action == "middle_click") return platform::KeyId::MouseMiddle;
  const std::optional<platform::KeyTarget> target = platform::find_key(key_or_action);
  // A key may be in the table without an id, so the id is tested before it is read.
  if (target && target->id && platform::is_mouse_button(*target->id)) return target->id;
  return std::nullopt;
}

}  // namespace vz
