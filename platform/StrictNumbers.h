#pragma once
// Strict text-to-number conversions. Unlike strtod and friends they accept no "inf",
// "nan", hex floats, tabs or partial parses, and never depend on the C locale.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Blanks (spaces only) may stand before and after; an optional sign; digits with at
// most one decimal separator; an optional exponent ("E"/"e", optional sign, digits);
// at least one mantissa digit. The result is finite, or nothing.
std::optional<double> ParseStrictFloat(std::string_view text, char decimalSeparator);

// Optional blanks, optional sign, decimal digits, optional blanks; must fit in 64 bits.
std::optional<int64_t> ParseStrictInt(std::string_view text);

}  // namespace platform
