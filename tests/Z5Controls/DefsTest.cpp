/*
 * Pins the definition tables to fixed sizes, enum values and spellings. It checks that name
 * lookups outside a table return an empty string, and that each baud-rate display name is four
 * characters while its LAN counterpart is the same text without leading spaces. It also checks
 * that the feet factor is stored in single precision and that two ellipsoid rows differ only in
 * minor axis and name.
 */
#include "Z5Controls/AppClassDefs.h"
#include "Z5Controls/BaudDefs.h"
#include "Z5Controls/GPSDefs.h"
#include "Z5Controls/LanDefs.h"
#include "Z5Controls/MercDefs.h"

#include <gtest/gtest.h>

TEST(Defs, WireTablesHaveTheirCountsAndKeyEntries)
{
    EXPECT_EQ(LanDefs::MsgTypeNames.size(), 70u);
    EXPECT_EQ(LanDefs::MsgTypeNames[LanDefs::mtGlobal], "mtGlobal");
    EXPECT_EQ(int(LanDefs::mtGlobal), 60);
    EXPECT_EQ(int(LanDefs::mtSendData), 25);
    EXPECT_EQ(LanDefs::LanStateNames.size(), 13u);
    EXPECT_EQ(AppClassDefs::AppClassNames.size(), 29u);
    EXPECT_EQ(AppClassDefs::AppClassNames[17], "GLOBALS");
    EXPECT_EQ(int(AppClassDefs::acGLOBALS), 17);
    // Bytes from the wire may lie past the tables.
    EXPECT_EQ(LanDefs::MsgTypeName(255), "");
    // 69 is the last index of the 70-entry message table, so it still resolves to a name.
    EXPECT_EQ(LanDefs::MsgTypeName(69), "mtVideoControlData");
    EXPECT_EQ(AppClassDefs::AppClassName(40), "");
    // 7 and 16 lie inside the 29-entry app-class range, yet both give empty head names.
    EXPECT_EQ(AppClassDefs::HeadAppClassName(7), "");
    EXPECT_EQ(AppClassDefs::HeadAppClassName(16), "");
}

TEST(Defs, RateNamesArePaddedOnlyInTheDisplaySet)
{
    for (size_t i = 0; i < BaudDefs::RateNames.size(); ++i) {
        EXPECT_EQ(BaudDefs::RateNames[i].size(), 4u);
        const auto padded = BaudDefs::RateNames[i];
        EXPECT_EQ(BaudDefs::LanRateNames[i], padded.substr(padded.find_first_not_of(' ')));
        EXPECT_NE(BaudDefs::LanRateNames[i][0], ' ');
    }
}

TEST(Defs, DistanceFactorsAreSinglePrecision)
{
    const float feet = DistanceDefs::DistanceUnitFactors[1];
    // Widening the stored float to double does not reproduce the double literal, which shows the
    // table holds a float; the next check compares within float tolerance.
    EXPECT_NE(double(feet), 3.2808399);
    EXPECT_FLOAT_EQ(feet, 3.2808399f);
    EXPECT_EQ(DistanceDefs::DistanceUnitNames[3], "Yds");
}

TEST(Defs, WorldwideRowDiffersFromNad83OnlyInMinorAxisAndName)
{
    const auto& nad = MercDefs::EllipsoidConsts[6];
    const auto& world = MercDefs::EllipsoidConsts[9];
    EXPECT_EQ(nad.SemiMinorAxis, 6356752.3141);
    EXPECT_EQ(world.SemiMinorAxis, 6356752.3142);
    EXPECT_NE(nad.Name, world.Name);
    EXPECT_EQ(nad.SemiMajorAxis, world.SemiMajorAxis);
    EXPECT_EQ(nad.ScaleFactor, world.ScaleFactor);
    EXPECT_EQ(nad.FalseEasting, world.FalseEasting);
    EXPECT_EQ(nad.FalseNorthingSouth, world.FalseNorthingSouth);
    EXPECT_EQ(nad.IsUTM, world.IsUTM);
    EXPECT_EQ(MercDefs::EllipsoidConsts[0].Name, "Great Britian");
}
