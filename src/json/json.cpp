// The reader is iterative: nesting lives in an explicit stack of open
// containers, so deep input costs heap, not call stack, and max_depth bounds it.
//
// Choices the RFC leaves open:
// - \u escapes: a high surrogate must be followed at once by an escaped low
//   surrogate; a lone surrogate (either half) is refused, since it has no
//   UTF-8 form and a string here is always valid UTF-8.
// - Duplicate member names: the last value counts. The object keeps one member
//   per name, at the place of the first occurrence, holding the last value.
// - A fractional or exponent number beyond a double's range reads as +-inf
//   (or +-0 below the smallest subnormal); whole numbers keep their text.
#include "json/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "text/utf8.h"

namespace vz::json {

// ---------------------------------------------------------------------------
// Value

namespace {

// Decimal text of a number to a double; out-of-range values saturate to
// +-inf or +-0 like strtod does, independent of the C locale.
double text_to_double(std::string_view text) {
  // from_chars leaves d untouched when it fails, so the value below is either returned straight
  // from it or worked out by hand.
  double d = 0.0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc() && ptr == last) return d;
  bool negative = !text.empty() && text.front() == '-';
  // Text that is no number at all gives NaN. Only a well-formed number outside a double's range
  // goes on to the scan below.
  if (ec != std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
  // Work out whether the value was too large or too small: the decimal
  // exponent of its first significant digit decides.
  std::size_t i = negative ? 1 : 0;
  long long position = 0;  // exponent of the first significant digit, before the explicit one
  bool found = false;
  // Counted from the first digit that is not 0, so leading zeros add nothing: 00123 gives 3 digits
  // and position 2.
  long long int_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (found || text[i] != '0') {
      if (!found) found = true;
      ++int_digits;
    }
  }
  if (found) position = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (!found) {
        if (text[i] == '0') {
          ++zeros;
        } else {
          found = true;
          // The first significant digit after the point: 0.001 has two zeros before it, so its
          // position is -3.
          position = -zeros - 1;
        }
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Digits beyond this bound are skipped, not added, so an absurdly long exponent cannot
      // overflow the long long. The sum with position keeps its sign all the same.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Only the sign of the sum matters, since from_chars has already said that the value is out of
  // range: 1e400 gives 0 + 400 and infinity, 0.001e-400 gives -3 - 400 and zero.
  double magnitude =
      (found && position + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  // Negating 0.0 gives -0.0, so the sign survives an underflow.
  return negative ? -magnitude : magnitude;
}

}  // namespace

// An Integer is converted from its text on each call and may lose precision or become infinite.
// For a value that is neither Double nor Integer, std::get throws std::bad_variant_access.
double Value::as_double() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  return text_to_double(std::get<Integer>(v_).text);
}

// Gives nullptr both for a missing name and for a value that is not an object. The pointer leads
// into the object's own storage, so adding a member may leave it dangling.
const Value* Value::find(std::string_view key) const {
  const Object* object = std::get_if<Object>(&v_);
  if (!object) return nullptr;
  // From the back, so that the last of several equal names counts, also in an object read with
  // keep_duplicate_members.
  for (auto it = object->rbegin(); it != object->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

// Replaces the member that find() would return, or appends a new one. Throws
// std::bad_variant_access when this value is not an object. The returned reference holds only
// until another member is added.
Value& Value::set(std::string key, Value value) {
  Object& object = std::get<Object>(v_);
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) {
      it->second = std::move(value);
      return it->second;
    }
  }
  object.emplace_back(std::move(key), std::move(value));
  return object.back().second;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One open array or object while the reader is inside it.
struct Frame {
  Value container;
  std::string key;  // objects: the name of the member being read
};

// Keeps one member per name: the first position, the last value.
void merge_duplicate_members(Object& object) {
  // The index is built up to the first repeated name, and an object without one is left as it is.
  // One hash lookup per member keeps a large object from costing quadratic time.
  if (object.size() < 2) return;
  std::unordered_map<std::string_view, std::size_t> first_index;
  first_index.reserve(object.size());
  bool any_duplicate = false;
  for (std::size_t i = 0; i < object.size(); ++i) {
    auto [it, inserted] = first_index.emplace(object[i].first, i);
    if (!inserted) {
      any_duplicate = true;
      break;
    }
  }
  if (!any_duplicate) return;
  // The entries view keys of the old object, which are about to be moved away, and hold its
  // positions, not those in merged.
  first_index.clear();
  Object merged;
  // Needed for more than speed: the index views the keys inside merged, and a reallocation would
  // move short keys, which live within the string object itself, and leave those views dangling.
  merged.reserve(object.size());
  for (auto& member : object) {
    auto it = first_index.find(member.first);
    if (it != first_index.end()) {
      // Only the value moves and the name already in place stays: a:1, b:2, a:3 becomes a:3, b:2.
      merged[it->second].second = std::move(member.second);
    } else {
      merged.push_back(std::move(member));
      // The key's storage moved with the member; point the index at the copy.
      first_index.emplace(merged.back().first, merged.size() - 1);
    }
  }
  object = std::move(merged);
}

// Reads one document from the front, with pos_ as the only cursor. The read functions return false
// on malformed input and may leave pos_ anywhere, since run() then gives up altogether. Text and
// options are referred to, not copied, so both must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

  // The outer loop starts a value, the inner one puts a finished value into its container. For
  // [1,{"a":2}] the 1 goes into the array, the comma leads back to the outer loop, the object gets
  // its own frame and, once closed, is itself the finished value handed to the array.
  std::optional<Value> run() {
    std::vector<Frame> stack;
    Value current;
    skip_ws();
    for (;;) {
      // A value is expected here.
      if (at_end()) return std::nullopt;
      char c = s_[pos_];
      if (c == '[' || c == '{') {
        // The stack holds the containers already open, so this one would be one more. With
        // max_depth 2, [[1]] is read and [[[]]] refused: an empty container counts too.
        if (stack.size() >= options_.max_depth) return std::nullopt;
        ++pos_;
        skip_ws();
        bool is_object = c == '{';
        char close = is_object ? '}' : ']';
        // The only place where a container may close without a value before it. After a comma a
        // value or a name is required, which is why [1,] is refused.
        if (!at_end() && s_[pos_] == close) {
          ++pos_;
          current = is_object ? Value(Object{}) : Value(Array{});
        } else {
          Frame frame{is_object ? Value(Object{}) : Value(Array{}), {}};
          // The first name is read here and later ones after each comma, so a frame on the stack
          // has its key ready before its value is read.
          if (is_object && !read_member_name(frame.key)) return std::nullopt;
          stack.push_back(std::move(frame));
          skip_ws();
          continue;
        }
      } else if (!read_scalar(current)) {
        return std::nullopt;
      }
      // A value is complete: hand it to the open containers.
      for (;;) {
        if (stack.empty()) {
          skip_ws();
          // Anything but white space after the outermost value refuses the whole text.
          if (!at_end()) return std::nullopt;
          return current;
        }
        Frame& top = stack.back();
        bool is_object = top.container.is_object();
        if (is_object) {
          top.container.as_object().emplace_back(std::move(top.key), std::move(current));
          // A moved-from string has an unspecified content, so it is emptied before the next name.
          top.key.clear();
        } else {
          top.container.as_array().push_back(std::move(current));
        }
        skip_ws();
        if (at_end()) return std::nullopt;
        char next = s_[pos_++];
        if (next == ',') {
          skip_ws();
          if (is_object && !read_member_name(top.key)) return std::nullopt;
          skip_ws();
          break;  // read the next value
        }
        if (next != (is_object ? '}' : ']')) return std::nullopt;
        // Taken out before pop_back destroys the frame; `top` must not be used after that. The
        // closed container is now the finished value for the next turn of this loop.
        current = std::move(top.container);
        stack.pop_back();
        // Done once as the object closes, when all its members are known. Inner objects close
        // first and so are already merged.
        if (current.is_object() && !options_.keep_duplicate_members) {
          merge_duplicate_members(current.as_object());
        }
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Moves pos_ only on a match. Near the end of the text substr gives a shorter piece, which
  // simply does not match.
  bool consume(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // "name" then white space and a colon.
  bool read_member_name(std::string& key) {
    if (at_end() || s_[pos_] != '"') return false;
    if (!read_string(key)) return false;
    skip_ws();
    if (at_end() || s_[pos_] != ':') return false;
    ++pos_;
    skip_ws();
    return true;
  }

  // Must be called with pos_ inside the text: the first character is read unchecked.
  bool read_scalar(Value& out) {
    char c = s_[pos_];
    if (c == '"') {
      std::string text;
      if (!read_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    // What follows the word is not looked at here. In truex the x is refused by run(), which
    // expects a comma, a closing bracket or the end.
    if (consume("true")) {
      out = Value(true);
      return true;
    }
    if (consume("false")) {
      out = Value(false);
      return true;
    }
    if (consume("null")) {
      out = Value(nullptr);
      return true;
    }
    if (options_.allow_nonfinite) {
      if (consume("NaN")) {
        out = Value(std::numeric_limits<double>::quiet_NaN());
        return true;
      }
      if (consume("Infinity")) {
        out = Value(std::numeric_limits<double>::infinity());
        return true;
      }
      // Has to come before the number check below, where the minus sign would lead into
      // read_number and fail on the I.
      if (consume("-Infinity")) {
        out = Value(-std::numeric_limits<double>::infinity());
        return true;
      }
    }
    if (c == '-' || is_digit(c)) return read_number(out);
    return false;
  }

  bool read_number(Value& out) {
    std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (at_end()) return false;
    // A leading 0 stands alone: for 01 the number ends after the 0, and run() then refuses the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (is_digit(s_[pos_])) {
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    } else {
      return false;
    }
    bool whole = true;
    if (!at_end() && s_[pos_] == '.') {
      whole = false;
      ++pos_;
      // At least one digit must follow the point, so 1. is refused.
      if (at_end() || !is_digit(s_[pos_])) return false;
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      // An exponent makes the number a Double even when its value is whole: 1e5 is not an Integer.
      whole = false;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(s_[pos_])) return false;
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (whole) {
      // The digits are kept as written, so a whole number of any length loses nothing, and -0
      // keeps its sign.
      out = Value(Integer{std::string(text)});
    } else {
      out = Value(text_to_double(text));
    }
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool read_hex4(char32_t& out) {
    // pos_ is never beyond the end, so the unsigned subtraction cannot wrap.
    if (s_.size() - pos_ < 4) return false;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(s_[pos_ + k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    pos_ += 4;
    out = v;
    return true;
  }

  // Must be called with pos_ at the opening quote. On success pos_ is just past the closing one
  // and `out`, emptied first, holds the unescaped text.
  bool read_string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    for (;;) {
      if (at_end()) return false;
      // Unsigned, because a plain char may be negative for bytes from 0x80 up, and those would
      // pass for control characters below.
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (at_end()) return false;
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            char32_t cp;
            if (!read_hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // low half alone
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              char32_t low;
              if (!consume("\\u") || !read_hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return false;
              // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      if (c < 0x80) {
        // Copy a run of plain ASCII at once.
        std::size_t run = pos_;
        // The byte at pos_ has passed all the checks above, so the run is at least one byte long
        // and the outer loop moves on.
        while (run < s_.size()) {
          unsigned char r = static_cast<unsigned char>(s_[run]);
          if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
          ++run;
        }
        out.append(s_.substr(pos_, run - pos_));
        pos_ = run;
        continue;
      }
      const text::Utf8Char sequence = text::decode_utf8(s_, pos_);
      if (!sequence.valid) return false;
      out.append(s_.substr(pos_, sequence.length));
      pos_ += sequence.length;
    }
  }

  std::string_view s_;
  const ParseOptions& options_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Value> parse(std::string_view text, const ParseOptions& options) {
  return Reader(text, options).run();
}

// ---------------------------------------------------------------------------
// Numbers

std::string format_double(double value) {
  // These two spellings are not JSON; write_scalar deals with such values before it calls this.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form: "-1.2345e+17".
  std::array<char, 64> buf{};
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // longest result is 24 characters, so the buffer always suffices.
  auto result =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));

  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  // Splits the text into bare digits and an exponent: 1.2345e+17 becomes 12345 and 17. The first
  // digit's place is the exponent, and all layouts below follow from these two.
  std::string digits;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Exponents from -4 to 15 are written without one: 0.0001 stays as it is while 0.00001 becomes
  // 1e-05, and 1e15 is written in full while 1e16 becomes 1e+16.
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    // For 0.00125 the digits are 125 and the exponent is -3, so two zeros go after the point.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
  // All digits lie before the point: 1500 has digits 15 and exponent 3, so two zeros fill up the
  // four places. The .0 makes the reader take the number for a Double again, not an Integer.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls within the digits: 12.5 has digits 125 and exponent 1, so two go before it.
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the low 16 bits only; a code point above 0xFFFF must be split into surrogates by the
// caller.
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Returns false and leaves `out` alone when there is no short form. The slash is not escaped,
// though the reader accepts it escaped.
bool append_short_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      return false;
  }
}

// Writes a quoted string. Bytes that are not valid UTF-8 are written as
// U+FFFD, so the output is always valid JSON.
void write_string(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const text::Utf8Char c = text::decode_utf8(s, i);
    const char32_t cp = c.valid ? c.code : 0xFFFD;
    const std::size_t length = c.length;
    if (append_short_escape(out, cp)) {
      // done
    } else if (cp < 0x20 || cp == 0x7F) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (ascii_only) {
      if (cp >= 0x10000) {
        // The reverse of the reader's sum: 0x1F600 leaves 0xF600, whose upper 10 bits give D83D
        // and lower 10 bits DE00.
        char32_t v = cp - 0x10000;
        append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
        append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Line and paragraph separators end a line in older script engines.
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (!c.valid) {
      text::append_utf8(out, cp);  // the replacement character for a bad byte
    } else {
      out.append(s.substr(i, length));
    }
    // For a bad byte too, this length must be at least 1, or the loop would not end.
    i += length;
  }
  out += '"';
}

// `pretty` decides more than layout: it also restricts strings to ASCII and spells out non-finite
// numbers, which parse() accepts only with allow_nonfinite. Compact output writes those as null,
// so they do not survive being read back.
void write_scalar(std::string& out, const Value& value, bool pretty) {
  switch (value.type()) {
    case Type::Null:
      out += "null";
      break;
    case Type::Bool:
      out += value.as_bool() ? "true" : "false";
      break;
    case Type::Integer:
      // Written exactly as stored, without a detour through a double that could round it.
      out += value.as_integer().text;
      break;
    case Type::Double: {
      double d = value.as_double();
      if (std::isnan(d)) {
        out += pretty ? "NaN" : "null";
      } else if (std::isinf(d)) {
        out += pretty ? (d < 0 ? "-Infinity" : "Infinity") : "null";
      } else {
        out += format_double(d);
      }
      break;
    }
    case Type::String:
      write_string(out, value.as_string(), pretty);
      break;
    case Type::Array:
    case Type::Object:
      break;  // handled by the caller
  }
}

void new_line(std::string& out, bool pretty, std::size_t depth) {
  if (!pretty) return;
  out += "\r\n";
  out.append(depth * 2, ' ');
}

// Iterative like the reader, so a deep value cannot exhaust the stack.
std::string write(const Value& root, bool pretty) {
  // A container being written and the index of its next element. The stack points into `root`,
  // which must not change meanwhile.
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::string out;
  std::vector<Open> stack;
  const Value* value = &root;
  for (;;) {
    // Write `value` (or open it).
    if (value->is_array() && !value->as_array().empty()) {
      out += '[';
      // Nothing inside is written yet: the loop below finds index 0 and picks the first element.
      stack.push_back({value, 0});
    } else if (value->is_object() && !value->as_object().empty()) {
      out += '{';
      stack.push_back({value, 0});
    } else if (value->is_array()) {
      out += "[]";
    } else if (value->is_object()) {
      out += "{}";
    } else {
      write_scalar(out, *value, pretty);
    }
    // Find the next value to write, closing finished containers.
    value = nullptr;
    while (!stack.empty()) {
      Open& top = stack.back();
      // Copied out, because the closing bracket is chosen after pop_back has destroyed `top`.
      bool is_object = top.container->is_object();
      std::size_t size =
          is_object ? top.container->as_object().size() : top.container->as_array().size();
      if (top.next < size) {
        if (top.next > 0) out += ',';
        // The stack includes this container, so its elements are indented one level deeper than
        // its brackets. The closing bracket uses the size after pop_back and so lines up with the
        // line that opened it.
        new_line(out, pretty, stack.size());
        if (is_object) {
          const auto& member = top.container->as_object()[top.next];
          write_string(out, member.first, pretty);
          out += pretty ? ": " : ":";
          value = &member.second;
        } else {
          value = &top.container->as_array()[top.next];
        }
        // Advanced before the element is written, so that coming back after a nested container
        // goes on with the one after it.
        ++top.next;
        break;
      }
      stack.pop_back();
      new_line(out, pretty, stack.size());
      out += is_object ? '}' : ']';
    }
    // Still null only when the stack has run empty, that is, when the root is complete.
    if (!value) return out;
  }
}

}  // namespace

bool truthy(const Value& value) {
  switch (value.type()) {
    case Type::Null:
      return false;
    case Type::Bool:
      return value.as_bool();
    case Type::Integer: {
      // Integer text is an optional sign and digits: zero when every digit is 0.
      std::string_view digits = value.as_integer().text;
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
      // Judged on the text, so a number of any length works without conversion: -0 and 000 are
      // false, and so is an empty text.
      return digits.find_first_not_of('0') != std::string_view::npos;
    }
    case Type::Double:
      return value.as_double() != 0.0;  // NaN is true
    case Type::String:
      return !value.as_string().empty();
    case Type::Array:
      return !value.as_array().empty();
    case Type::Object:
      return !value.as_object().empty();
  }
  return false;
}

std::string write_compact(const Value& value) { return write(value, false); }

std::string write_pretty(const Value& value) { return write(value, true); }

}  // namespace vz::json
