/*
 * Table-driven GoogleTest checks of the strict number parsers. Each case passes a text to
 * ParseStrictFloat, ParseStrictInt or ParseStrictHex, then checks whether a value came back and,
 * if so, which one. The float grammar takes a separator chosen by the caller and allows
 * surrounding spaces, but not tabs or newlines. It rejects hex, inf, nan and overflow, while
 * underflow comes back as zero. HexDigitValue is checked separately against every byte value.
 */
#include "platform/StrictNumbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One float case holds the text, the only decimal separator the parser may accept for it, whether
// parsing must succeed, and the expected value, which is read only when ok is true.
struct FloatCase {
    const char* text;
    char separator;
    bool ok;
    double value;
};

TEST(StrictNumbers, FloatGrammar)
{
    // The separator is exclusive: "12.3" fails when ',' is given and "1,5" fails when '.' is
    // given. "1e-400" underflows to 0 and passes, while "1e999" overflows and fails. A bare sign,
    // a bare point, a dangling exponent and an empty or blank text all fail.
    const FloatCase cases[] = {
        {"12.3", '.', true, 12.3},     {" 12.3 ", '.', true, 12.3},   {"+1", '.', true, 1},
        {"-1.5", '.', true, -1.5},     {"1e3", '.', true, 1000},      {"1E+3", '.', true, 1000},
        {"2.5e-1", '.', true, 0.25},   {".5", '.', true, 0.5},        {"5.", '.', true, 5},
        {"12,3", ',', true, 12.3},     {"1e-400", '.', true, 0},      {"0", '.', true, 0},
        {"1e", '.', false, 0},         {"1.2.3", '.', false, 0},      {"\t1", '.', false, 0},
        {"1,5", '.', false, 0},        {"12.3", ',', false, 0},       {"inf", '.', false, 0},
        {"nan", '.', false, 0},        {"0x10", '.', false, 0},       {"1e999", '.', false, 0},
        {"", '.', false, 0},           {" ", '.', false, 0},          {".", '.', false, 0},
        {"+", '.', false, 0},          {"1 2", '.', false, 0},        {"1e+", '.', false, 0},
        {"--1", '.', false, 0},        {"1\n", '.', false, 0},        {"e5", '.', false, 0},
    };
    for (const auto& c : cases) {
        const auto result = platform::ParseStrictFloat(c.text, c.separator);
        EXPECT_EQ(result.has_value(), c.ok) << '"' << c.text << '"';
        // The value is compared only when both sides agree on success, so a text accepted or
        // rejected wrongly reports one failure, not two.
        if (result && c.ok) {
            EXPECT_DOUBLE_EQ(*result, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(StrictNumbers, IntGrammar)
{
    // These cases pin both ends of int64_t: INT64_MIN parses, and one past INT64_MAX must fail
    // rather than wrap. Spaces around the number are allowed, but a space between the sign and the
    // digits is not.
    struct { const char* text; bool ok; int64_t value; } cases[] = {
        {"0", true, 0}, {" 42 ", true, 42}, {"-7", true, -7}, {"+7", true, 7},
        {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0}, {"", false, 0}, {"1.0", false, 0}, {"0x1", false, 0},
        {"- 1", false, 0}, {"1a", false, 0},
    };
    for (const auto& c : cases) {
        const auto result = platform::ParseStrictInt(c.text);
        EXPECT_EQ(result.has_value(), c.ok) << '"' << c.text << '"';
        if (result && c.ok) {
            EXPECT_EQ(*result, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(StrictNumbers, HexGrammar)
{
    // Unlike the int parser, the hex parser accepts no spaces, sign or 0x prefix. Leading zeros do
    // not count toward the width, so twelve digits ending in 1 still fit, but a ninth significant
    // digit ("100000000") exceeds uint32_t.
    struct { const char* text; bool ok; uint32_t value; } cases[] = {
        {"0", true, 0}, {"7f", true, 0x7F}, {"7F", true, 0x7F}, {"aBcD", true, 0xABCD},
        {"FFFFFFFF", true, 0xFFFFFFFF}, {"000000000001", true, 1}, {"100000000", false, 0},
        {"", false, 0}, {" 1", false, 0}, {"1 ", false, 0}, {"0x1", false, 0}, {"-1", false, 0},
        {"g", false, 0}, {"1G", false, 0},
    };
    for (const auto& c : cases) {
        const auto result = platform::ParseStrictHex(c.text);
        EXPECT_EQ(result.has_value(), c.ok) << '"' << c.text << '"';
        if (result && c.ok) {
            EXPECT_EQ(*result, c.value) << '"' << c.text << '"';
        }
    }
    // Every char value from 0 to 255 is checked, including the upper half, which becomes negative
    // when char is signed. The expected value is worked out independently. The string_view holds
    // exactly ten characters, so char 0 is not found in it and must give -1.
    for (int c = 0; c < 256; ++c) {
        const char ch = char(c);
        const int expected = std::string_view("0123456789").find(ch) != std::string_view::npos ? c - '0'
                             : (ch >= 'a' && ch <= 'f')                                         ? c - 'a' + 10
                             : (ch >= 'A' && ch <= 'F')                                         ? c - 'A' + 10
                                                                                                : -1;
        EXPECT_EQ(platform::HexDigitValue(ch), expected) << c;
    }
}

}  // namespace
