#pragma once
// Strict number parsing of plain decimal text, and nothing else.
//
// Accepted: surrounding ASCII whitespace (space, \t \n \v \f \r), one sign, decimal digits
// (leading zeros fine). Not accepted (std::nullopt): empty or blank text, trailing or embedded
// garbage, underscores between digits ("1_000"), non-ASCII
// digits or whitespace.

#include <cstdint>
#include <optional>
#include <string_view>

namespace framework {

// int(text) in base 10: "42", " -7 ", "+007". Refuses "1.0", "1e3", "0x10" and values outside
// int64_t.
std::optional<std::int64_t> parseInt(std::string_view text);

// float(text): "1", "-.5", "1.", "1e-5", "2.5E+3", "inf", "-Infinity", "nan" (case-insensitive).
// Correctly rounded. A value beyond the double range gives +-inf ("1e400") and a
// tiny one +-0.0; refuses hexadecimal, "nan(...)", "1e", "." and the like.
std::optional<double> parseFloat(std::string_view text);

}  // namespace framework
