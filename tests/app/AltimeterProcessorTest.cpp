/*
 * Checks the altimeter reply parser and its helpers. Parse takes one received line, returns
 * whether it was accepted and sets Alt, Node, Flags and Kind, which the tests read back after
 * every call. Numbers are read with the current decimal separator, which the cases switch between
 * full stop and comma; TearDown puts the full stop back. One processor is reused across the cases,
 * so each expectation also shows that a call overwrites what the previous line left.
 */
#include "app/AltimeterProcessor.h"
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Restores the full stop as decimal separator after each test.
class AltimeterProcessorTest : public ::testing::Test {
protected:
    void TearDown() override { platform::NumberFormat::SetDecimalSeparator('.'); }
};

// result is what Parse returns; the other fields are the values expected after the call, rejected
// lines included.
struct ParseCase {
    std::string line;
    char separator;
    bool result;
    double alt;
    uint8_t node;
    uint8_t flags;
    TAltReplyKind kind;
};

TEST_F(AltimeterProcessorTest, ParsesEveryReplyForm)
{
    using std::string_literals::operator""s;
    // Rejected lines shaped as node replies still report their node and flags 2, as with "B-1.5M".
    // Where a space, a NUL or a comma separator splits the depth field, the table expects 4 or 3,
    // not 12.3. "T00A3B2\n" is accepted with altitude 0.
    const ParseCase cases[] = {
        // node replies
        {"A12.3M\r\n", '.', true, 12.3, 0, 3, rkNode},
        {"a12.3m\r\n", '.', true, 12.3, 0, 3, rkNode},
        {"E5M\r\n", '.', true, 5, 4, 3, rkNode},
        {"H 12.3 M\r\n", '.', true, 12.3, 7, 3, rkNode},
        {"AM\r\n", '.', false, 0, 0, 2, rkFreeRun},
        {"A M\r\n", '.', false, 0, 0, 2, rkFreeRun},
        {"B-1.5M\r\n", '.', false, 0, 1, 2, rkFreeRun},
        {"C12.3M 45.6M\r\n", '.', true, 12.3, 2, 3, rkNode},
        {"D12,3M\r\n", ',', true, 12.3, 3, 3, rkNode},
        {"D12.3M\r\n", ',', false, 0, 3, 2, rkFreeRun},
        {"A12.3M\n", '.', false, 0, 0, 0, rkFreeRun},
        {"Ainf M\r\n", '.', false, 0, 0, 2, rkFreeRun},
        // free-running replies
        {"12.3M\r\n", '.', true, 12.3, 0, 1, rkFreeRun},
        {" 12.3 M\r\n", '.', true, 12.3, 0, 1, rkFreeRun},
        {"12.3M 45.6M\r\n", '.', true, 12.3, 0, 1, rkFreeRun},
        {"12,3M\r\n", ',', true, 12.3, 0, 1, rkFreeRun},
        {"12.3M\r\n", ',', false, 0, 0, 0, rkFreeRun},
        {"12.3M\n", '.', false, 0, 0, 0, rkFreeRun},
        {"12.3M", '.', false, 0, 0, 0, rkFreeRun},
        {"M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"MM\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"-1M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"1e999M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"NANM\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"0x10M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"\t12M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"0M\r\n", '.', true, 0, 0, 1, rkFreeRun},
        // depth sentences
        {"$SDDBT,40.4,f,12.3,M,6.7,F*3A\r\n", '.', true, 12.3, 0, 1, rkDBT},
        {"$sddbt,40.4,f,12.3,m,6.7,F*3A\r\n", '.', true, 12.3, 0, 1, rkDBT},
        {"$SDDBT,,f,,M,,F*3A\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"$SDDBT,12.3,M\r\n", '.', true, 12.3, 0, 1, rkDBT},
        {"$SDDBT,M,12.3\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"$GPGGA,1,M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"$SDDBT,\"12.3\",M\r\n", '.', true, 12.3, 0, 1, rkDBT},
        {"$SDDBT, 12.3 ,M", '.', true, 12.3, 0, 1, rkDBT},
        {"$SDDBT,12.3 4,M", '.', true, 4, 0, 1, rkDBT},
        {"$SDDBT,12.3,X", '.', false, 0, 0, 0, rkFreeRun},
        {"$SDDBT,-2,M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"$SDDBT,12\0003,M"s, '.', true, 3, 0, 1, rkDBT},
        {"$12M\r\n", '.', false, 0, 0, 0, rkFreeRun},
        {"$SDDBT,12,3,M\r\n", ',', true, 3, 0, 1, rkDBT},
        // travel-time frames
        {"T00A3B2", '.', true, 6.181135, 0, 1, rkTime},
        {"T00A3B2\r\n", '.', true, 6.181135, 0, 1, rkTime},
        {"t00a3b2", '.', true, 6.181135, 0, 1, rkTime},
        {"TZZZZZZ", '.', true, 0, 0, 1, rkTime},
        {"TFFFFFF", '.', true, 2474.639, 0, 1, rkTime},
        {"T80000000", '.', false, 0, 0, 0, rkFreeRun},
        {"T00A3B2\n", '.', true, 0, 0, 1, rkTime},
        // too short or nothing recognisable
        {"A1M", '.', false, 0, 0, 0, rkFreeRun},
        {"", '.', false, 0, 0, 0, rkFreeRun},
        {"hello world", '.', false, 0, 0, 0, rkFreeRun},
    };
    // One processor for all rows, so any field a row fails to reset would show up in the next row.
    TAltProcessor p;
    for (const auto& c : cases) {
        platform::NumberFormat::SetDecimalSeparator(c.separator);
        SCOPED_TRACE(testing::Message() << "line \"" << c.line << "\" separator '" << c.separator << "'");
        EXPECT_EQ(p.Parse(c.line), c.result);
        // A tolerance of 1e-3 because the table's altitudes, such as 6.181135, are rounded.
        EXPECT_NEAR(p.Alt, c.alt, 1e-3);
        EXPECT_EQ(p.Node, c.node);
        EXPECT_EQ(p.Flags, c.flags);
        EXPECT_EQ(p.Kind, c.kind);
    }
}

TEST_F(AltimeterProcessorTest, TravelTimeUsesSpeedOfSoundExactly)
{
    TAltProcessor p;
    EXPECT_DOUBLE_EQ(p.VOS, 1475.0);
    ASSERT_TRUE(p.Parse("T00A3B2"));
    // Hex 00A3B2 is 41906, and 41906 × 200e-9 × 1475 / 2 = 6.181135, the travel-time value in the
    // table.
    EXPECT_NEAR(p.Alt, 41906 * 200e-9 * 1475.0 / 2, 1e-12);
    // VOS is a public field read at each parse, so changing it changes the next result.
    p.VOS = 1500;
    ASSERT_TRUE(p.Parse("TFFFFFF"));
    EXPECT_NEAR(p.Alt, 16777215 * 200e-9 * 1500.0 / 2, 1e-9);
    // 7FFFFFFF is the largest positive 32-bit count; the table shows T80000000 rejected.
    ASSERT_TRUE(p.Parse("T7FFFFFFF"));
    EXPECT_NEAR(p.Alt, 2147483647.0 * 200e-9 * 1500.0 / 2, 1e-6);
}

TEST_F(AltimeterProcessorTest, RejectedLineAfterValidOneClearsEverything)
{
    TAltProcessor p;
    ASSERT_TRUE(p.Parse("C12.3M\r\n"));
    EXPECT_EQ(p.Flags, 3);
    // The rejected line resets Alt, Node and Flags to zero, not to the previous reply's values.
    EXPECT_FALSE(p.Parse("garbage"));
    EXPECT_EQ(p.Flags, 0);
    EXPECT_EQ(p.Alt, 0);
    EXPECT_EQ(p.Node, 0);
    ASSERT_TRUE(p.Parse("12.5M\r\n"));
    // "G-1M" is rejected, yet it keeps the node-reply flag and G's index, 6.
    EXPECT_FALSE(p.Parse("G-1M\r\n"));
    EXPECT_EQ(p.Flags, TAltProcessor::kNodeReply);
    EXPECT_EQ(p.Node, 6);
}

TEST_F(AltimeterProcessorTest, SafeStrToFloatFollowsTheLocaleSeparator)
{
    // Every rejected text gives -1. Accepted texts may carry spaces at either end, a sign, an
    // exponent, or a point at either end. A comma is a decimal point only when it is the current
    // separator.
    struct { const char* text; char separator; double value; } cases[] = {
        {" 12.3 ", '.', 12.3}, {"+1", '.', 1}, {"1e3", '.', 1000}, {"1E+3", '.', 1000},
        {".5", '.', 0.5}, {"5.", '.', 5}, {"1,5", ',', 1.5},
        {"1e", '.', -1}, {"1.2.3", '.', -1}, {"\t1", '.', -1}, {"1,5", '.', -1}, {"inf", '.', -1},
        {"nan", '.', -1}, {"0x10", '.', -1}, {"1e999", '.', -1}, {"", '.', -1}, {" ", '.', -1},
    };
    for (const auto& c : cases) {
        platform::NumberFormat::SetDecimalSeparator(c.separator);
        EXPECT_DOUBLE_EQ(AltimeterProcessor::SafeStrToFloat(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST_F(AltimeterProcessorTest, HexToIntAndNodeIds)
{
    // Eight digits wrap to a signed 32-bit value, so 80000000 gives INT32_MIN and FFFFFFFF gives
    // -1. Empty text, a space, a sign, a 0x prefix or a non-hex letter gives 0.
    struct { const char* text; int32_t value; } cases[] = {
        {"", 0}, {"0", 0}, {"a3B2", 0xA3B2}, {"7FFFFFFF", INT32_MAX}, {"80000000", INT32_MIN},
        {"FFFFFFFF", -1}, {"100000000", 0}, {"00000000A", 10}, {" 1", 0}, {"-1", 0}, {"0x1", 0}, {"g", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AltimeterProcessor::HexToInt(c.text), c.value) << '"' << c.text << '"';

    // Upper-case A to H map to 0 to 7. Lower-case and other letters give 0, the same as A, so
    // IsNodeId is what tells them apart.
    EXPECT_EQ(AltimeterProcessor::NodeIndex("A"), 0);
    EXPECT_EQ(AltimeterProcessor::NodeIndex("H"), 7);
    EXPECT_EQ(AltimeterProcessor::NodeIndex("h"), 0);
    EXPECT_EQ(AltimeterProcessor::NodeIndex("Z"), 0);
    EXPECT_TRUE(AltimeterProcessor::IsNodeId("C"));
    EXPECT_FALSE(AltimeterProcessor::IsNodeId("c"));
    EXPECT_FALSE(AltimeterProcessor::IsNodeId("AB"));
}

}  // namespace
