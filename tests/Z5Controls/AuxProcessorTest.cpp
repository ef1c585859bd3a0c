/*
 * Tests of TAuxProcessor: each case feeds one text to ParseString, or raw bytes to ProcessMsg, and
 * compares the three valid flags, the Flags bitmask and the three values with what is expected.
 * Every test first sets the decimal separator, because number reading follows it, and the test
 * that switches to ',' sets '.' again at its end.
 */
#include "Z5Controls/AuxProcessor.h"

#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected outcome. The defaults mean nothing valid and every value 0, so a short initialiser
// such as {true, 3.7} sets only the altitude.
struct Expect {
    bool altitude = false;
    double altitudeValue = 0;
    bool course = false;
    double courseValue = 0;
    bool pressure = false;
    double pressureValue = 0;
};

void Check(const TAuxProcessor& p, const Expect& e, const std::string& line)
{
    SCOPED_TRACE(line);
    EXPECT_EQ(p.AltitudeValid, e.altitude);
    EXPECT_EQ(p.CourseValid, e.course);
    EXPECT_EQ(p.PressureValid, e.pressure);
    // Flags must equal the OR of altitude 1, course 2 and pressure 4; a course alone gives 2,
    // altitude with pressure gives 5.
    EXPECT_EQ(p.Flags, (e.altitude ? 1 : 0) | (e.course ? 2 : 0) | (e.pressure ? 4 : 0));
    EXPECT_DOUBLE_EQ(p.Altitude, e.altitudeValue);
    EXPECT_DOUBLE_EQ(p.Course, e.courseValue);
    EXPECT_DOUBLE_EQ(p.Pressure, e.pressureValue);
}

}  // namespace

TEST(AuxProcessor, LinesGiveTheirValues)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        std::string line;
        Expect expect;
    };
    // The BAR case expects 1.0132 times 14.5037681, worked in long double and rounded to double
    // once, so EXPECT_DOUBLE_EQ compares like with like.
    const double bar = double(1.0132L * 14.5037681L);
    const std::vector<Case> cases = {
        {"$SDDBT,12.3,f,3.7,M,2.0,F*1C", {true, 3.7}},
        {"$GPRMC,120000,A,5000.00,N,00200.00,W,5.0,234.5,010101,,*1A", {false, 0, true, 234.5}},
        {"$GPRMC,120000,A,5000.00,N,00200.00,W,5.0,234.5,010101,,,*1A", {}},  // 13 fields
        {"12.5M", {true, 12.5}},
        {"12.5m", {true, 12.5}},
        {"5M", {}},                                                            // two characters before M needed
        {"*000114.6923", {false, 0, false, 0, true, 14.6923}},
        {"*00011.0132BAR", {false, 0, false, 0, true, bar}},
        {"123456789.5M", {false, 0, false, 0, false, 0}},                    // too long for an altitude, no *00
        {"*0001234.5M", {false, 0, false, 0, true, 234.5}},                  // 11 characters ending M: pressure
        {"*00AB", {}},                                                         // no digits after the prefix: 0
        {"X,1,M", {true, 1}},                                                  // short first field counts as DBT
        {"$SDDBT,inf,M", {}},                                                  // strict numbers only
        {"$SDDBT,M,1", {}},                                                    // the field before "M" is no number
    };
    // A fresh processor per case, so no value left over from an earlier line can meet the
    // expectation by chance.
    for (const auto& c : cases) {
        TAuxProcessor p;
        p.ParseString(c.line);
        Check(p, c.expect, c.line);
    }
}

TEST(AuxProcessor, ValuesKeepTheirLastReadingWhileFlagsFollowTheLine)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    TAuxProcessor p;
    p.ParseString("$SDDBT,12.3,f,3.7,M,2.0,F*1C");
    p.ParseString("*000114.6923");
    // The pressure line clears the altitude flag, yet the altitude keeps its last reading, 3.7.
    Check(p, {false, 3.7, false, 0, true, 14.6923}, "value kept");
    p.ParseString("");  // empty: nothing changes at all
    EXPECT_TRUE(p.PressureValid);
    p.ParseString("$SDDBT,abc,f,x,M");  // unreadable: value 0, flags stay clear
    // The failed line zeroes the altitude, while the pressure value read earlier survives with its
    // flag cleared.
    Check(p, {false, 0, false, 0, false, 14.6923}, "failed conversion");
}

TEST(AuxProcessor, UsesTheLocaleDecimalSeparator)
{
    platform::NumberFormat::SetDecimalSeparator(',');
    TAuxProcessor p;
    p.ParseString("$SDDBT,12.3,f,3.7,M");
    // With ',' as the separator, "3.7" does not read, so the altitude stays invalid and 0.
    EXPECT_FALSE(p.AltitudeValid);
    EXPECT_EQ(p.Altitude, 0);
    platform::NumberFormat::SetDecimalSeparator('.');
}

TEST(AuxProcessor, ProcessMsgReadsOnlyTheBytesPresent)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        std::string bytes;
        bool valid;
        double altitude;
    };
    // The first two bytes give the text length, low byte first. "\x04\x00" proves the order: as
    // 1024 it would reach the M and parse. A length past the end is cut to the bytes present, and
    // a lone byte carries no text at all.
    const std::vector<Case> cases = {
        {std::string("\x05\x00", 2) + "12.5M", true, 12.5},
        {std::string("\x40\x00", 2) + "12.5M", true, 12.5},    // length past the message
        {std::string("\x04\x00", 2) + "12.5M", false, 0},      // "12.5" only
        {std::string("\x05", 1), false, 0},
    };
    for (const auto& c : cases) {
        TAuxProcessor p;
        p.ProcessMsg(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(p.AltitudeValid, c.valid);
        EXPECT_DOUBLE_EQ(p.Altitude, c.altitude);
    }
}
