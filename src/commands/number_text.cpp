/*
 * Turns typed text into a double in two stages: a scan checks the grammar and collects the digits,
 * then std::from_chars converts a plain spelling rebuilt from them. The sign is taken off first
 * and put back at the end, so the steps between see only a magnitude. One position runs through
 * the whole scan, and the text counts only if it ends exactly at the last character.
 */
#include "commands/number_text.h"

#include <charconv>
#include <limits>
#include <string>

#include "engine/keys.h"

namespace vz {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must already be lower case: only `text` is folded.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != word[i]) return false;
  }
  return true;
}

// Scans digits with single underscores between them from `pos`, appending
// the digits to `out`. False when no digit is at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || !is_digit(s[pos])) return false;
  out += s[pos++];
  while (pos < s.size()) {
    if (is_digit(s[pos])) {
      out += s[pos++];
    } else if (s[pos] == '_' && pos + 1 < s.size() && is_digit(s[pos + 1])) {
      // The underscore is skipped only when a digit follows, so "1_000" yields "1000". In "1__0"
      // or "1_" the scan stops at the underscore, and the caller refuses what is left over.
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

// Decimal exponent of the leading non-zero digit of whole.fraction e exponent,
// for telling an overflow from an underflow. Nullopt when every digit is zero.
std::optional<long long> leading_exponent(const std::string& whole, const std::string& fraction,
                                          long long exponent) {
  const auto first = whole.find_first_not_of('0');
  if (first != std::string::npos) {
    // For "00123" with exponent 2, first is 2, so 5 - 2 - 1 + 2 = 4, as in 1.23e4.
    return static_cast<long long>(whole.size() - first) - 1 + exponent;
  }
  const auto first_fraction = fraction.find_first_not_of('0');
  if (first_fraction != std::string::npos) {
    // For "0.005", first_fraction is 2, so 0 - 2 - 1 = -3, as in 5e-3.
    return exponent - static_cast<long long>(first_fraction) - 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_number_text(std::string_view text) {
  const std::string trimmed = unicode_trim(text);
  std::string_view s = trimmed;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }

  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t pos = 0;
  std::string whole, fraction, exponent_digits;
  const bool has_whole = read_digits(s, pos, whole);
  bool has_fraction = false;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    has_fraction = read_digits(s, pos, fraction);
  }
  // One side of the point is enough, but a lone "." or "e5" has no digits and is refused.
  if (!has_whole && !has_fraction) return std::nullopt;

  long long exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      exponent_negative = s[pos] == '-';
      ++pos;
    }
    if (!read_digits(s, pos, exponent_digits)) return std::nullopt;
    // Far beyond any double; keeps the arithmetic below in range.
    constexpr long long kExponentLimit = 1'000'000'000;
    for (char c : exponent_digits) {
      exponent = exponent * 10 + (c - '0');
      // Tested after each digit, so the next multiplication by ten cannot overflow however long
      // the exponent is.
      if (exponent > kExponentLimit) {
        exponent = kExponentLimit;
        break;
      }
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != s.size()) return std::nullopt;

  // A missing side becomes "0": ".5" is rebuilt as "0.5e0" and "1_000." as "1000.0e0".
  std::string canonical = (has_whole ? whole : std::string("0")) + "." +
                          (has_fraction ? fraction : std::string("0")) + "e" +
                          std::to_string(exponent);
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  // from_chars gives the same error for too large and too small and leaves value untouched, so the
  // leading digit decides: "1e400" gives 400 and infinity, "1e-400" gives -400 and zero.
  if (error == std::errc::result_out_of_range) {
    const auto magnitude = leading_exponent(whole, fraction, exponent);
    value = (magnitude && *magnitude >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != canonical.data() + canonical.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vz
