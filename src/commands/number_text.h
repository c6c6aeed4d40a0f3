// Reading a number typed as text, as set_timing accepts it.
#pragma once

#include <optional>
#include <string_view>

namespace vz {

// Reads one decimal floating-point number from UTF-8 text: Unicode white
// space around it, an optional sign, digits with an optional decimal point
// (".5" and "5." count), single underscores between digits, an optional
// exponent; or "inf", "infinity", "nan" in any letter case with an optional
// sign. Anything else (empty text, hexadecimal, trailing characters) gives
// nullopt. A number beyond a double's range reads as an infinity; one too
// small for it reads as zero.
std::optional<double> parse_number_text(std::string_view text);

}  // namespace vz
