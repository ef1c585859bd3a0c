/*
 * Checks the comma-text helpers. Value matches keys in any case, the first match wins ("C=1"
 * before "c=2"), and an empty or absent value gives "". EndsWithLoose ignores case and accepts
 * texts shorter than the suffix.
 */
#include "Z5Controls/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommaText, KeyedValuesAndLooseEndings)
{
    const std::vector<std::string> fields = {"", "C=1", "c=2", "X=", "P=-3"};
    EXPECT_EQ(z5::commatext::Value(fields, "c"), "1");
    EXPECT_EQ(z5::commatext::Value(fields, "X"), "");
    EXPECT_EQ(z5::commatext::Value(fields, "Q"), "");
    EXPECT_EQ(z5::commatext::Value(fields, "P"), "-3");

    EXPECT_TRUE(z5::commatext::EndsWithLoose("$SDDBT", "DBT"));
    EXPECT_TRUE(z5::commatext::EndsWithLoose("$sddbt", "DBT"));
    EXPECT_TRUE(z5::commatext::EndsWithLoose("X", "DBT"));
    EXPECT_TRUE(z5::commatext::EndsWithLoose("XY", "DBT"));
    EXPECT_FALSE(z5::commatext::EndsWithLoose("XYZ", "DBT"));
    EXPECT_FALSE(z5::commatext::EndsWithLoose("$GPRMC", "DBT"));
}
