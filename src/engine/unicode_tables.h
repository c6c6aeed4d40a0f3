// Unicode tables for key names and labels, generated at build time from the
// Unicode data files (tools/gen_unicode_tables.py). Private to the engine.
#pragma once

#include <cstdint>
#include <span>

namespace vz::unicode_tables {

// One code point and the one to three code points it maps to.
struct CaseMapping {
  char32_t from;
  std::uint8_t count;
  char32_t to[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Sorted by `from`; code points not listed map to themselves.
std::span<const CaseMapping> lower_mappings();
std::span<const CaseMapping> upper_mappings();
// Sorted, disjoint ranges of the White_Space, Cased and Case_Ignorable
// properties.
std::span<const CodeRange> white_space_ranges();
std::span<const CodeRange> cased_ranges();
std::span<const CodeRange> case_ignorable_ranges();

}  // namespace vz::unicode_tables
