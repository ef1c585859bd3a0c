#include "Z5Controls/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommaText, SplitsLikeTheSensorParsersExpect)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string line;
        V fields;
    };
    const std::vector<Case> cases = {
        {"a,b,c", {"a", "b", "c"}},
        {"  a , b ,c", {"a", "b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},             // comma as the last character: one more empty field
        {"a,  ", {"a"}},               // blanks behind the final comma: none
        {"a b", {"a", "b"}},           // a blank ends a field
        {"\"x, y\",z", {"x, y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open", {"open"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"a\r\n", {"a"}},
        {std::string("a,b\0c,d", 7), {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {",", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commatext::Split(c.line), c.fields) << '"' << c.line << '"';
}

TEST(CommaText, KeyedValuesAndLooseEndings)
{
    const std::vector<std::string> fields = {"", "C=1", "c=2", "X=", "P=-3"};
    EXPECT_EQ(commatext::Value(fields, "c"), "1");
    EXPECT_EQ(commatext::Value(fields, "X"), "");
    EXPECT_EQ(commatext::Value(fields, "Q"), "");
    EXPECT_EQ(commatext::Value(fields, "P"), "-3");

    EXPECT_TRUE(commatext::EndsWithLoose("$SDDBT", "DBT"));
    EXPECT_TRUE(commatext::EndsWithLoose("$sddbt", "DBT"));
    EXPECT_TRUE(commatext::EndsWithLoose("X", "DBT"));
    EXPECT_TRUE(commatext::EndsWithLoose("XY", "DBT"));
    EXPECT_FALSE(commatext::EndsWithLoose("XYZ", "DBT"));
    EXPECT_FALSE(commatext::EndsWithLoose("$GPRMC", "DBT"));
}
