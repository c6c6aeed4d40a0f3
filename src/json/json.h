// JSON values, the reader and the two writers.
//
// Why our own: the settings file needs, all at once, the literals NaN, Infinity
// and -Infinity on reading, whole numbers of any length kept exactly as they
// were written, duplicate members where the last one counts, and a writer whose
// output is fixed to the byte (two-space indent, CRLF, ASCII-only escapes,
// shortest round-trip doubles). No JSON library packaged for Debian gives all
// of these together, and the same small value type serves the bridge and the
// update manifest. Apart from those literals (off unless asked for) the reader
// is strict RFC 8259: it validates UTF-8, refuses a byte-order mark and
// trailing content, and limits nesting depth.
//
// Thread safety: a Value is a plain value type; distinct values may be used
// from different threads, one value must not be written while read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vz::json {

// The kind of a Value (declared before the aliases of the same names).
enum class Type { Null, Bool, Integer, Double, String, Array, Object };

class Value;
using Array = std::vector<Value>;
// Members in document order. Lookups and set() treat the last member of a
// name as the one that counts.
using Object = std::vector<std::pair<std::string, Value>>;

// A whole number kept exactly as it was written ("-250", "123456789012345678901234567890").
struct Integer {
  std::string text;
  bool operator==(const Integer&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(Integer{std::to_string(i)}) {}
  Value(long i) : v_(Integer{std::to_string(i)}) {}
  Value(long long i) : v_(Integer{std::to_string(i)}) {}
  Value(unsigned i) : v_(Integer{std::to_string(i)}) {}
  Value(unsigned long i) : v_(Integer{std::to_string(i)}) {}
  Value(unsigned long long i) : v_(Integer{std::to_string(i)}) {}
  Value(Integer i) : v_(std::move(i)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_integer() const { return type() == Type::Integer; }
  bool is_double() const { return type() == Type::Double; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors; calling one for the wrong type throws std::bad_variant_access.
  bool as_bool() const { return std::get<bool>(v_); }
  // Integer or Double as a double (an integer beyond a double's range gives +-inf).
  double as_double() const;
  const Integer& as_integer() const { return std::get<Integer>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object helpers. find() returns the last member of that name, or nullptr
  // when this is not an object or has no such member. set() replaces the last
  // member of that name or appends one.
  const Value* find(std::string_view key) const;
  Value& set(std::string key, Value value);

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object> v_;
};

struct ParseOptions {
  // Accept NaN, Infinity and -Infinity as numbers (the settings file does).
  bool allow_nonfinite = false;
  // Deepest nesting of arrays and objects accepted. Reading is iterative,
  // but copying, comparing and destroying a Value recurse, so keep this to a
  // few thousand at most.
  std::size_t max_depth = 256;
  // Keep every member of an object as written, duplicates included, in
  // their order (so the caller can tell), rather than one per name.
  bool keep_duplicate_members = false;
};

// Parses one JSON text. Returns nullopt on any error (invalid UTF-8, a
// byte-order mark, trailing content, too deep, a lone surrogate in a \u
// escape, ...). Numbers without fraction or exponent become Integer (text
// kept as written), all others double (+-inf or +-0 beyond a double's range).
// Of members with the same name the object keeps one, at the first place,
// with the last value (unless options.keep_duplicate_members).
std::optional<Value> parse(std::string_view text, const ParseOptions& options = {});

// The truth of a value, where the page or a file may give any type for a
// yes/no: false, null, 0 (0.0, -0), "", [] and {} are false; everything else,
// NaN included, is true.
bool truthy(const Value& value);

// Compact form for the bridge and page scripts: no spaces, UTF-8 kept as is,
// control characters, 0x7F, U+2028 and U+2029 escaped (so the text is safe
// inside a script). Non-finite doubles are written as null. In both writers
// bytes of a string that are not valid UTF-8 are written as U+FFFD.
std::string write_compact(const Value& value);

// The settings-file form: two-space indent, CRLF line ends, no line end after
// the last closing bracket, ": " between name and value, ASCII only (\u escapes
// with lower-case hex, surrogate pairs beyond the basic plane), doubles as
// format_double. Non-finite doubles are written as NaN / Infinity / -Infinity.
std::string write_pretty(const Value& value);

// Shortest text that reads back to the same double, ".0" on whole values,
// exponent form ("1e+16", "1e-05") when the decimal exponent is below -4 or at
// least 16. "nan", "inf" and "-inf" for non-finite values.
std::string format_double(double value);

}  // namespace vz::json
