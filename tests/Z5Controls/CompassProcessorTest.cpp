/*
 * Checks that the compass processor turns each supported line format into heading, pitch, roll,
 * temperature, acceleration and magnetic values. From the cases, Flags sets 0x01 for heading, 0x02
 * pitch, 0x04 roll, 0x08 temperature, 0x10 magnetic field and 0x20 acceleration. It also checks
 * rounding of key E and that WrapAngle folds angles into range.
 */
#include "Z5Controls/CompassProcessor.h"

#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CompassProcessor, LinesGiveTheirValues)
{
    // The lines use a dot, and the separator is a global setting, so each test sets it first.
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        std::string line;
        uint8_t flags;
        double heading, pitch, roll;
        double temperature = 0, acceleration = 0;
    };
    // Worked cases: HDG 350 plus 15 E gives 365, wrapped to 5; 350 minus 15 W gives 335; 10 with
    // deviation 20 W gives -10, wrapped to 350. PTRO and PTRH negate a value when its letter is
    // "P" or starts with "B". PTRH acceleration is 0.5 times 9.80665, negative for O and positive
    // for U.
    const std::vector<Case> cases = {
        {"$C234.5P1.2R3.4T20*5A", 0x0F, 234.5, 1.2, 3.4, 20},
        {"$C234.5P1.2R3.4T20", 0x00, 0, 0, 0},  // no terminator: nothing set
        {"H2345P-56R78\r", 0x07, 234.5, -5.6, 7.8},
        {"H2345P-56R78", 0x07, 234.5, -5.6, 0.7},  // the last character is never looked at
        {"H234.5P1.5R2.5\r", 0x07, 234.5, 1.5, 2.5},
        {"$HCHDG,350.0,,,15.0,E", 0x01, 5.0, 0, 0},
        {"$HCHDG,350.0,,,15.0,W", 0x01, 335.0, 0, 0},
        {"$HCHDG,10.0,20.0,W,,", 0x01, 350.0, 0, 0},  // deviation only
        {"$HCHDG,,,,15.0,E", 0x00, 0, 0, 0},
        {"$HCHDT,-1.0", 0x00, 0, 0, 0},  // exactly -1 is missing
        {"$HCHDT,123.4", 0x01, 123.4, 0, 0},
        {"$HCHDM,12", 0x01, 12, 0, 0},
        {"$PTRO,2.5,P,1.5,B", 0x06, 0, -2.5, -1.5},
        {"$PTRO,2.5,PX,1.5,BX", 0x06, 0, 2.5, -1.5},  // P must be equal, B only begin
        {"$PTRH,2.5,M,1.5,BX,0.5,O", 0x26, 0, 2.5, 1.5, 0, -0.5 * 9.80665},
        {"$PTRH,2.5,P,1.5,B,0.5,U", 0x26, 0, -2.5, -1.5, 0, 0.5 * 9.80665},
        {"$HCHDT,inf", 0x00, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TCompassProcessor p;
        p.ParseString(c.line);
        EXPECT_EQ(p.Flags, c.flags);
        EXPECT_NEAR(p.Heading, c.heading, 1e-9);
        EXPECT_NEAR(p.Pitch, c.pitch, 1e-9);
        EXPECT_NEAR(p.Roll, c.roll, 1e-9);
        EXPECT_NEAR(p.Temperature, c.temperature, 1e-9);
        EXPECT_NEAR(p.Acceleration, c.acceleration, 1e-9);
    }
}

TEST(CompassProcessor, MagneticFieldNeedsXYZInTurn)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    TCompassProcessor p;
    p.ParseString("$C10X1Y2Z3*00");
    EXPECT_EQ(p.Flags, 0x11);
    EXPECT_EQ(p.MagX, 1);
    EXPECT_EQ(p.MagY, 2);
    EXPECT_EQ(p.MagZ, 3);
    // Y is missing, so MagX takes 4 but MagZ keeps 3 and the 0x10 flag is not set.
    p.ParseString("$C10X4Z5*00");
    EXPECT_EQ(p.Flags, 0x01);
    EXPECT_EQ(p.MagX, 4);
    EXPECT_EQ(p.MagZ, 3);  // not read: Y was missing
    p.ParseString("$C10Xq*00");  // lower case is copied into the value: not a number
    EXPECT_EQ(p.MagX, 0);
    EXPECT_EQ(p.Flags, 0x01);
}

TEST(CompassProcessor, KeyEIsRoundedHalfToEven)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        const char* line;
        int32_t e;
    };
    // Half-to-even rounding: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Values out of 32-bit
    // range or not numeric leave the earlier 7.
    const Case cases[] = {
        {"$E2.5*0", 2},  {"$E3.5*0", 4}, {"$E-2.5*0", -2}, {"$E2.4*0", 2}, {"$E2.6*0", 3},
        {"$E1E3*0", 1},          // splits into two keys E: the first one wins
        {"$E5000000000*0", 7},   // past 32 bits: not taken
        {"$Ex*0", 7},            // not a number
    };
    for (const auto& c : cases) {
        TCompassProcessor p;
        p.EValue = 7;
        p.ParseString(c.line);
        EXPECT_EQ(p.EValue, c.e) << c.line;
    }
    TCompassProcessor p;
    p.ParseString("$C1E3*0");  // "1E3" is read as key C = 1 and key E = 3
    EXPECT_EQ(p.Heading, 1);
    EXPECT_EQ(p.EValue, 3);
}

TEST(CompassProcessor, WrapAngle)
{
    struct Case {
        double a, expected;
    };
    // The range is [0, 360), shifted by one step only: -10 becomes 350 and 365 becomes 5, but 720
    // comes back as 360.
    const Case cases[] = {{-10, 350}, {360, 0}, {365, 5}, {720, 360}, {0, 0}, {359.5, 359.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TCompassProcessor::WrapAngle(c.a, 360, 0), c.expected) << c.a;
}
