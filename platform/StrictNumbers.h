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

// The program's one hexadecimal digit decoder: '0'-'9', 'A'-'F', 'a'-'f' give 0 to 15,
// any other byte -1.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Hexadecimal digits only (no blanks, sign or "0x"), at least one, leading zeros allowed;
// the value must fit in 32 bits.
std::optional<uint32_t> ParseStrictHex(std::string_view text);

}  // namespace platform
