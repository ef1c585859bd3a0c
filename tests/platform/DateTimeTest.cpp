/*
 * Tests for date handling, where a date is a day count from 1899-12-30 plus the time of day as a
 * fraction. They cover encoding and decoding, formatting, Unix millisecond conversion and a
 * replaceable clock. They also check the text helpers and the system error messages.
 */
#include "platform/DateTime.h"
#include "platform/SysError.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(DateTime, EncodeDecodeRoundTrip)
{
    EXPECT_DOUBLE_EQ(platform::EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(platform::EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(platform::EncodeDateTime(2000, 1, 1, 12), 36526.5);
    const platform::TDateTime t = platform::EncodeDateTime(2026, 12, 14, 23, 59, 59, 999);
    const auto p = platform::DecodeDateTime(t);
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 14);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
    EXPECT_EQ(p.dayOfWeek, 1);  // a Monday
    // In the format string, nn stands for minutes and zzz for milliseconds.
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t), "2026-12-14 23:59:59.999");
}

TEST(DateTime, UnixTimeRoundTripAndInjectedClock)
{
    const int64_t ms = 1781437530123;
    EXPECT_EQ(platform::ToUnixMs(platform::FromUnixMs(ms)), ms);
    platform::SetNowSource([] { return 42.25; });
    EXPECT_DOUBLE_EQ(platform::Now(), 42.25);
    // An empty source restores the real clock, so later tests do not see 42.25. The check against
    // 2020 confirms this.
    platform::SetNowSource({});
    EXPECT_GT(platform::Now(), platform::EncodeDateTime(2020, 1, 1));
}

TEST(Text, TrimCaseAndSystemErrors)
{
    // The control byte \x01 is trimmed along with spaces, CR and LF.
    EXPECT_EQ(platform::text::Trim(std::string("\x01 ab \r\n", 7)), "ab");
    // Only ASCII letters change case; the byte \xe4 passes through unchanged.
    EXPECT_EQ(platform::text::UpperCase("a\xe4z"), "A\xe4Z");
    EXPECT_TRUE(platform::text::SameText("Settings", "SETTINGS"));
    EXPECT_FALSE(platform::text::SameText("Setting", "SETTINGS"));
    EXPECT_LT(platform::text::CompareText("abc", "ABD"), 0);
    EXPECT_EQ(platform::SysErrorText(ENOENT), "No such file or directory");
}

}  // namespace
