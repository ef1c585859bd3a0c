/*
 * Pins down the Utils text helpers with gtest cases. Most tests are tables that pair a call's
 * result with the expected text or number, and a loop names the index of any failing row. The
 * cases go after edges: empty patterns, start positions out of range, INT64 limits, text that will
 * not parse, and a replacement that keeps making its own pattern. Two tests change process-wide
 * settings. The decimal separator and the clock source are set back at the end, but the date and
 * time separators stay as the last test set them.
 */
#include "stub/utils/UtilsText.h"

#include "platform/DateTime.h"
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

using namespace Utils;

TEST(UtilsTextTest, ChoosingAndLimiting)
{
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    // The fallback passes through unchanged even at INT64_MIN.
    EXPECT_EQ(IfThenInt64(false, 1, INT64_MIN), INT64_MIN);
    // The argument order is value, minimum, maximum: 5 is below 10 and is raised to 10, and 25 is
    // above 20 and is lowered to 20.
    EXPECT_EQ(EnsureRangeInt64(5, 10, 20), 10);
    EXPECT_EQ(EnsureRangeInt64(25, 10, 20), 20);
    EXPECT_EQ(EnsureRangeInt64(5, 30, 20), 20);  // the maximum wins
    EXPECT_EQ(BoolToText(true), "TRUE");
    EXPECT_EQ(BoolToChar(false), '0');
    // A leading space and a trailing tab are trimmed, then case is ignored.
    EXPECT_TRUE(SameTextTrim(" abc\t", "ABC"));
    EXPECT_FALSE(SameTextTrim("\xE9", "\xC9"));  // only ASCII letters fold
}

// Positions count from 1, and 0 means no match.
TEST(UtilsTextTest, Positions)
{
    struct Case {
        int64_t got, want;
    } cases[] = {
        {RPos("\\", "C:\\a\\b.txt"), 5},
        {RPos("/", "/a/b.txt"), 3},
        {RPos("aa", "aaa"), 2},
        {RPos("", "abc"), 0},
        {PosNoCase("B", "abcb"), 2},
        {PosNoCase("x", "abc"), 0},
        {PosFrom("a", "abca", 0, false), 1},
        {PosFrom("a", "abca", 2, false), 4},
        {PosFrom("a", "abca", 5, false), 0},
        {PosFrom("A", "abca", 4, false), 0},
        {PosFromNoCase("A", "abca", 4), 4},
        {RevPosNoCase("TXT", "a.txt"), 1},
        {RevPosNoCase("a", "a.txt"), 5},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

    // The affix comes first and the text second, and an empty suffix matches while an empty prefix
    // does not.
    EXPECT_TRUE(EndsWithText("", "abc", false));
    EXPECT_FALSE(StartsWithText("", "abc", false));
    EXPECT_FALSE(EndsWithText("xabc", "abc", false));
    // A true third argument ignores case.
    EXPECT_TRUE(StartsWithText("AB", "abc", true));
    EXPECT_FALSE(StartsWithText("AB", "abc", false));
    EXPECT_TRUE(EndsWithText("BC", "abc", true));
    EXPECT_EQ(TextBefore("key=value", "=", "d", false), "key");
    // When the separator is missing, the default is returned, and the trim flag trims the default
    // too.
    EXPECT_EQ(TextBefore("novalue", "=", " d ", true), "d");
    EXPECT_EQ(TextAfter("key = value ", "=", "d", true), "value");
    EXPECT_EQ(TextAfter("novalue", "=", "d", false), "d");
}

TEST(UtilsTextTest, Replacing)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {ReplaceText("a.b.c", ".", ".."), "a..b..c"},
        {ReplaceAllText("a.b.c", ".", ".."), "a.b.c"},
        {ReplaceText("x1x2x3", "x", "yy", false, 2, 0), "x1yy2x3"},
        {ReplaceText("x1x2x3", "x", "yy", false, 2, 3), "x1yy2yy3"},
        {ReplaceText("x1x2x3", "x", "yy", false, 0, 0), "yy1yy2yy3"},
        {ReplaceText("x1x2x3", "x", "yy", false, 1, 0), "yy1yy2yy3"},
        {ReplaceText("x1x2x3", "x", "yy", false, 0, 2), "yy1yy2x3"},
        {ReplaceText("x1x2x3", "x", "x", false, 0, 0), "x1x2x3"},
        {ReplaceText("aaaa", "aa", "b"), "bb"},
        {ReplaceText("abc", "", "x"), "abc"},
        {ReplaceText("abc", "z", "x"), "abc"},
        {ReplaceText(" a ", "a", "b", true), "b"},
        {ReplaceTextNoCase("Abc abc", "ABC", "d"), "d d"},
        {ReplaceTextNoCase("Abc abc", "ABC", "d", false, 2, 0), "Abc d"},
        {ReplaceAllText("a   =b", " =", "="), "a=b"},
        {ReplaceAllText("aab", "ab", "b"), "b"},
        {ReplaceAllText("abab", "ab", "ba"), "bbaa"},
        {ReplaceAllText("xaabby", "ab", ""), "xy"},
        {ReplaceAllText("a  = b  =c", " =", "="), "a= b=c"},
        {ReplaceChar("a.b", '.', '/'), "a/b"},
        {ExpandEscapes("a\\\\nb\\\\tc<p>d<T>e\\\\N"), "a\r\nb\tc\r\nd\te\\\\N"},
        {FilterChars("a1b2", "", "12"), "ab"},
        {FilterChars("a1b2", "ab1", "1"), "ab"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// A replacement that recreates its own pattern never runs out of matches: the routine stops
// at its bounds, and does so in work proportional to the text, not to its square.
TEST(UtilsTextTest, SelfRecreatingReplacementStopsAtItsBounds)
{
    std::string big(30'000'000, 'a');  // "aab" repeated
    for (size_t i = 2; i < big.size(); i += 3)
        big[i] = 'b';
    // Each pass turns "ab" into "bbaa", and that output sits against new "a"s that start the
    // pattern again.
    const std::string out = ReplaceAllText(big, "ab", "bbaa");
    // The result ends at most one replacement's length (the 4 characters of "bbaa") past
    // kTextLimit.
    EXPECT_LE(out.size(), kTextLimit + 4);
    EXPECT_GT(out.size(), big.size());
    // A match that is still there shows that the bound stopped the loop, not a lack of matches.
    EXPECT_NE(out.find("ab"), std::string::npos);
    EXPECT_EQ(out.substr(0, 8), "bbbbbbbb");
}

TEST(UtilsTextTest, QuotingAndWidths)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {UnquoteText("\"a\"", '"', false, false), "a"},
        {UnquoteText("\"", '"', false, false), ""},
        {UnquoteText("\"a", '"', false, false), "\"a"},
        {UnquoteText("\"a", '"', true, false), "a"},
        {UnquoteText("\"\"a\"\"", '"', false, true), "\"a\""},
        {UnquoteText("\"\"a\"\"", '"', false, false), "a"},
        {QuoteText("  \"\"a b\"\"  "), "\"a b\""},
        {QuoteText("a"), "\"a\""},
        {EncloseText("'x'", '\'', true), "'x'"},
        {EncloseText("'x'", '\'', false), "''x''"},
        {TrimTrailingZeros("10.500"), "10.5"},
        {TrimTrailingZeros("10.00"), "10"},
        {TrimTrailingZeros("0.50"), ".5"},
        {TrimTrailingZeros("0.00"), "."},
        {TrimTrailingZeros("100"), "100"},
        {TrimTrailingZeros("1,50"), "1,50"},
        {ReverseText("abc"), "cba"},
        {PadText("abcdef", -4, '*'), "abc."},
        {PadText("abcdef", 8, '*'), "**abcdef"},
        {PadText("abc", -1, '*'), "abc"},
        {PadText("abc", -2, '*'), "abc"},
        {PadText("ab", -4, '*'), "**ab"},
        {PadText("abc", 2, '*'), "abc"},
        {PadText("abc", INT_MIN, '*'), "abc"},
        {PadText("abc", INT_MAX, '*'), "abc"},
        {ZeroPadText("7", 3), "007"},
        {IntToStrZero(-7, 4), "00-7"},
        {IntToStrZero(123, 2), "123"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(UtilsTextTest, NumbersAndSizes)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {InsertThousandSeparators("1234567"), "1,234,567"},
        {InsertThousandSeparators("1234.5"), "1,234.5"},
        {InsertThousandSeparators("123"), "123"},
        {InsertThousandSeparators("1234"), "1,234"},
        {InsertThousandSeparators(".5"), ".5"},
        {SizeToText(true, 0, 1048577, 1024), "1,025"},
        {SizeToText(true, 1, 1048577, 1024), "1,024.0"},
        {SizeToText(false, 3, 1048577, 1024), "1024.0"},
        {DivCeil(0, 5), "0"},
        {DivCeil(10, 5), "2"},
        {DivCeil(11, 5), "3"},
        {DivCeil(-11, 5), "-2"},
        {DivCeil(5, 0), "0"},
        {DivCeil(INT64_MIN, -1), "9223372036854775808"},
        {DivToDecimalText(5, 4), "1.3"},  // 1.25: halves away from zero
        {DivToDecimalText(-5, 4), "-1.3"},
        {DivToDecimalText(0, 4), "0.0"},
        {DivToDecimalText(4, 0), "0.0"},
        {DivToDecimalText(9223372036854775806, 1), "9223372036854775806.0"},
        {DivToDecimalText(4611686018427387805, 1), "4611686018427387805.0"},
        {DivToDecimalText(INT64_MAX, 2), "4611686018427387903.5"},
        {DivToDecimalText(INT64_MIN, 1), "-9223372036854775808.0"},
        {DivToDecimalText(INT64_MIN, -1), "9223372036854775808.0"},
        {DivToDecimalText(INT64_MAX, INT64_MIN), "-1.0"},
        {DivToDecimalText(1, 20), "0.1"},
        {DivToDecimalText(-1, 100), "-0.0"},
        {BytesToKBText(true, 1, INT64_MAX), "9,007,199,254,740,992.0"},
        {BytesToMBText(true, 1, 9223372036854775806), "8,796,093,022,208.0"},
        {BytesToKBText(false, 0, 1), "1"},
        {BytesToMBText(true, 1, 1048576LL * 1500), "1,500.0"},
        {TextToHex("ABCDEFGHIJ", true, false), "41 42 43 44 45 46 47 48  49 4A "},
        {TextToHex("\x01\xFF", false, false), "01FF"},
        {TextToHex("AB", true, true), "0x41 0x42 "},
        {HexToText("41"), "A"},
        {HexToText("4"), "\x04"},
        {HexToText("F"), "\x0F"},
        {HexToText("414"), "A"},
        {HexToText("4142"), "AB"},
        {HexToText("ZZ"), "\xFF"},
        {HexToText(""), "\xFF"},
        {RandomRangeText(7, 7), "7"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

    struct IntCase {
        int64_t got, want;
    } ints[] = {
        {StrToInt64Base("ff", 16, -9), 255},
        {StrToInt64Base("-1", 10, -9), -9},
        {StrToInt64Base("", 10, -9), 0},
        {StrToInt64Base(" 1a ", 16, -9), 26},
        {StrToInt64Base("19", 8, -9), 17},
        {StrToInt64Base("FFFFFFFFFFFFFFFFF", 16, -9), -1},  // 17 digits wrap, no overflow
        {StrToInt64Base("1g", 16, -9), -9},
        {HexToInt64("0x1F", 0), 31},
        {HexToInt64("0X1f", 0), 31},
        {HexToInt64("x1F", 0), 0},
        {StrToInt64Def("-9223372036854775808", 1), INT64_MIN},
        {StrToInt64Def("9223372036854775808", 1), 1},
        {StrToInt64Def(" 5", 1), 1},
        {StrToInt64Def("+5", 1), 5},
        {StrToInt64Def("-", 1), 1},
        {StrToInt64Def("", 1), 1},
    };
    for (size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(ints[i].got, ints[i].want) << "int case " << i;

    // A lone comma is read as the decimal point, but a comma before a dot is a thousands
    // separator.
    EXPECT_DOUBLE_EQ(StrToFloatLocale("1,5", -1), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloatLocale("1,234.5", -1), 1234.5);
    EXPECT_DOUBLE_EQ(StrToFloatLocale("1,234", -1), 1.234);
    EXPECT_DOUBLE_EQ(StrToFloatLocale("abc", -1), -1);
    // Infinity is refused and gives the fallback.
    EXPECT_DOUBLE_EQ(StrToFloatLocale("inf", -1), -1);
}

TEST(UtilsTextTest, FloatToTextFollowsTheDecimalSeparator)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    // Arguments are decimals, trim and value, and trimming also drops the leading zero.
    EXPECT_EQ(FloatToTextTrim(2, true, 0.5), ".5");
    EXPECT_EQ(FloatToTextTrim(2, true, 0), "0");
    EXPECT_EQ(FloatToTextTrim(2, true, 12), "12");
    EXPECT_EQ(FloatToTextTrim(2, false, 12), "12.00");
    // With no decimals, 2.5 prints as "2".
    EXPECT_EQ(FloatToTextTrim(0, true, 2.5), "2");
    platform::NumberFormat::SetDecimalSeparator(',');
    EXPECT_EQ(FloatToTextTrim(2, false, 0.5), "0,50");
    EXPECT_EQ(FloatToTextTrim(2, true, 0.5), "0,50");  // only "." is trimmed
    // Setting "." back keeps later tests off the comma.
    platform::NumberFormat::SetDecimalSeparator('.');
}

TEST(UtilsTextTest, RandomRangeStaysInBounds)
{
    std::set<int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const int64_t v = RandomRangeInt64(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(RandomRangeInt64(9, 9), 9);
    EXPECT_EQ(RandomRangeInt64(9, 2), 9);                  // empty range: the lowest
    EXPECT_EQ(RandomRangeInt64(INT64_MIN, INT64_MAX), INT64_MIN);  // count 0 as 32 bits
    EXPECT_GT(PointsToPixels(72), 0);
    EXPECT_EQ(PointsToPixels(0), 0);
}

TEST(UtilsTextTest, DateTexts)
{
    // The pair is the date separator and the time separator, and the month text uses "-" whatever
    // the date separator is.
    SetDateTimeSeparators({'.', '-'});
    const auto when = platform::EncodeDateTime(2024, 3, 5, 9, 7, 3);
    EXPECT_EQ(FormatDateDMY(when), "05-MAR-2024");
    EXPECT_EQ(FormatDateDMY(platform::EncodeDateTime(1999, 12, 31)), "31-DEC-1999");
    EXPECT_EQ(FormatDateTimeText(" ", when), "05-MAR-2024 09-07-03");
    // False gives a two-digit year and true a four-digit year.
    EXPECT_EQ(FormatTimeStamp(false, when), "05.03.24 09-07-03");
    EXPECT_EQ(FormatTimeStamp(true, when), "05.03.2024 09-07-03");

    // Replacing the clock makes -1, meaning now, give a known moment.
    platform::SetNowSource([] { return platform::EncodeDateTime(2001, 2, 3, 4, 5, 6); });
    SetDateTimeSeparators({'/', ':'});
    EXPECT_EQ(FormatTimeStamp(true, -1), "03/02/2001 04:05:06");
    EXPECT_EQ(FormatDateDMY(-1), "03-FEB-2001");
    EXPECT_EQ(FormatDateTimeText("|", -1), "03-FEB-2001|04:05:06");
    // An empty function brings back the real clock.
    platform::SetNowSource({});
}

TEST(UtilsTextTest, ScramblerRoundTrips)
{
    // This covers every byte value, NUL included.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    const std::string texts[] = {"a", "hello world", all, all + all + "tail"};
    for (const std::string& t : texts) {
        for (bool hex : {false, true}) {
            const std::string s = ScrambleText(t, true, hex);
            ASSERT_NE(s, t);
            if (!hex) {
                // Scrambled output starts with the 12-character marker, then one key byte, then
                // one byte per input byte, which gives the size of input plus 13.
                EXPECT_EQ(s.compare(0, 12, kScrambleMarker), 0);
                EXPECT_EQ(s.size(), t.size() + 13);
                const int key = static_cast<unsigned char>(s[12]);
                EXPECT_GE(key, kScrambleKeyLow);
                EXPECT_LE(key, kScrambleKeyHigh);
                // Scrambling text that already has the marker leaves it unchanged.
                EXPECT_EQ(ScrambleText(s, true, false), s);  // already scrambled
            }
            EXPECT_EQ(ScrambleText(s, false, hex), t);
        }
    }
    // A known vector pins the byte stream: key 'A' (65), bytes XOR (i + k), k flipping sign.
    const std::string known = std::string(kScrambleMarker) + "A" + char('x' ^ 66) + char('y' ^ ((2 - 65) & 0xFF));
    EXPECT_EQ(ScrambleText(known, false, false), "xy");

    EXPECT_EQ(ScrambleText("", true, false), "");
    // Without the marker, unscrambling returns the input as it is, and the marker alone gives
    // empty text.
    EXPECT_EQ(ScrambleText("plain text", false, false), "plain text");
    EXPECT_EQ(ScrambleText("414243", false, true), "414243");
    EXPECT_EQ(ScrambleText(kScrambleMarker, false, false), "");
}
