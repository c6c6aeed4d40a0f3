// libFuzzer target for the JSON reader. Every accepted text must survive both
// writers: what they write reads back to the same value (NaN aside, which the
// compact writer turns into null and which never equals itself).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"

namespace {

bool has_nan(const vz::json::Value& value) {
  switch (value.type()) {
    case vz::json::Type::Double:
      return std::isnan(value.as_double());
    case vz::json::Type::Array:
      for (const auto& item : value.as_array()) {
        if (has_nan(item)) return true;
      }
      return false;
    case vz::json::Type::Object:
      for (const auto& member : value.as_object()) {
        if (has_nan(member.second)) return true;
      }
      return false;
    default:
      return false;
  }
}

bool has_nonfinite(const vz::json::Value& value) {
  switch (value.type()) {
    case vz::json::Type::Double:
      return !std::isfinite(value.as_double());
    case vz::json::Type::Array:
      for (const auto& item : value.as_array()) {
        if (has_nonfinite(item)) return true;
      }
      return false;
    case vz::json::Type::Object:
      for (const auto& member : value.as_object()) {
        if (has_nonfinite(member.second)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the reading mode, so both are explored.
  vz::json::ParseOptions options;
  if (!text.empty()) {
    options.allow_nonfinite = (text.front() & 1) != 0;
    text.remove_prefix(1);
  }
  auto value = vz::json::parse(text, options);
  if (!value) return 0;

  vz::json::ParseOptions relaxed;
  relaxed.allow_nonfinite = true;
  auto pretty = vz::json::parse(vz::json::write_pretty(*value), relaxed);
  if (!pretty) std::abort();
  if (!has_nan(*value) && !(*pretty == *value)) std::abort();

  auto compact = vz::json::parse(vz::json::write_compact(*value));
  if (!compact) std::abort();
  if (!has_nonfinite(*value) && !(*compact == *value)) std::abort();
  return 0;
}
