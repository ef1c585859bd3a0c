/*
 * Converts text to a double, a signed 64-bit integer or a 32-bit unsigned value under fixed
 * grammars, without the C locale. The float parser checks the grammar while copying the number
 * into a local buffer with '.' as separator, then lets std::from_chars convert it. The integer
 * parser converts an unsigned magnitude and applies the sign itself.
 */
#include "StrictNumbers.h"

#include <charconv>
#include <cmath>

namespace platform {

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> ParseStrictFloat(std::string_view s, char sep)
{
    size_t i = 0;
    const size_t n = s.size();
    // Only spaces are trimmed; a tab stays and makes the grammar check fail.
    while (i < n && s[i] == ' ')
        ++i;
    size_t end = n;
    while (end > i && s[end - 1] == ' ')
        --end;
    if (i == end)
        return std::nullopt;

    // Copy the number into a small buffer with '.' as separator, checking the grammar.
    char buf[128];
    size_t len = 0;
    // Numbers longer than the 128-byte buffer are rejected, not cut short.
    auto put = [&](char c) {
        if (len >= sizeof buf)
            return false;
        buf[len++] = c;
        return true;
    };
    bool negative = false;
    // The sign is kept aside and applied at the end, since from_chars does not accept a leading
    // '+'.
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    bool sawSeparator = false;
    // A second separator ends the loop, so "1.2.3" fails the end check below.
    for (; i < end; ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            ++mantissaDigits;
            if (!put(c))
                return std::nullopt;
        } else if (c == sep && !sawSeparator) {
            sawSeparator = true;
            if (!put('.'))
                return std::nullopt;
        } else {
            break;
        }
    }
    // A separator alone, as in "." or "-.e5", has no mantissa digit and is rejected, while ".5" is
    // accepted.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        if (!put('e'))
            return std::nullopt;
        ++i;
        if (i < end && (s[i] == '+' || s[i] == '-')) {
            if (!put(s[i]))
                return std::nullopt;
            ++i;
        }
        size_t expDigits = 0;
        for (; i < end && IsDigit(s[i]); ++i) {
            ++expDigits;
            if (!put(s[i]))
                return std::nullopt;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;

    double value = 0;
    const auto [ptr, ec] = std::from_chars(buf, buf + len, value, std::chars_format::general);
    if (ptr != buf + len)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow is rejected; a value too small to represent is taken as zero.
        bool nonZeroDigit = false;
        bool hugeExponent = false;
        // Out of range is taken as overflow only when a mantissa digit is non-zero and the
        // exponent is not negative: "1e400" gives nothing, "1e-400" gives 0.
        size_t k = 0;
        for (; k < len && buf[k] != 'e'; ++k)
            nonZeroDigit |= (buf[k] >= '1' && buf[k] <= '9');
        if (k < len)
            hugeExponent = buf[k + 1] != '-';
        if (!nonZeroDigit || !hugeExponent)
            value = 0;
        else
            return std::nullopt;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<int64_t> ParseStrictInt(std::string_view s)
{
    size_t i = 0;
    size_t end = s.size();
    while (i < end && s[i] == ' ')
        ++i;
    while (end > i && s[end - 1] == ' ')
        --end;
    if (i == end)
        return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    // A sign must be followed directly by a digit, so "-", "+-5" and "- 5" are rejected.
    if (i == end || !IsDigit(s[i]))
        return std::nullopt;
    uint64_t magnitude = 0;
    // Reading the magnitude unsigned lets 9223372036854775808 fit for INT64_MIN; anything above
    // 2^64-1 comes back out of range and gives nothing.
    const auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + end, magnitude, 10);
    if (ec != std::errc() || ptr != s.data() + end)
        return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        // Negating int64_t(magnitude) would overflow at 2^63, so INT64_MIN is returned directly.
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(magnitude);
}

std::optional<uint32_t> ParseStrictHex(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | uint64_t(digit);
        // Checked after every digit, so the 64-bit sum never overflows: "100000000" fails at its
        // ninth digit, while leading zeros never raise the value.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return uint32_t(value);
}

}  // namespace platform
