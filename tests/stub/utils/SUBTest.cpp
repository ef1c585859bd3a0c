/*
 * Tests SUB, helpers for list strings whose first character is the delimiter and whose items each
 * end with that delimiter, as in "|a||c|". Readers return a caller-given default for empty or
 * missing items, and builders pick a delimiter that no item contains. How an unterminated list or
 * an embedded NUL is read is pinned case by case. The last test round-trips random items through
 * FromArray, Count, Item and Items.
 */
#include "stub/utils/SUB.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace std::string_literals;

TEST(SUBTest, CountAndItem)
{
    struct Case {
        std::string list;
        int count;
    } counts[] = {{"", 0}, {"|", 0}, {"a", 0}, {"|a|b", 0}, {"||", 1}, {"|a||c|", 3},
                  {"|a|\0|b|"s, 1}, {"|a|\0b|"s, 1}, {"\0"s, 0}, {"*a*b*", 2}};
    // Any first character is the delimiter: "a" has none after it and counts 0, "*a*b*" counts 2,
    // and the NUL in "|a|\0|b|" ends the list after one item.
    for (const auto& c : counts)
        EXPECT_EQ(SUB::Count(c.list), c.count) << c.list;

    struct ItemCase {
        std::string list;
        int index;
        std::string want;
    } items[] = {
        {"|a||c|", 0, "a"}, {"|a||c|", 1, "D"},  {"|a||c|", 2, "c"}, {"|a||c|", -1, "c"},
        {"|a||c|", 3, "D"}, {"|a||c|", -2, "D"}, {"|a|b", 0, "a"},   {"|a|b", 1, "D"},
        {"|a|b", -1, "D"},  {"", 0, "D"},        {"\0"s, 0, "D"},    {"|a|\0b|"s, 0, "a"},
        {"|a|\0b|"s, 1, "D"}, {"||", 0, "D"},
    };
    // Index -1 picks the last item, while -2 and past-the-end indexes give the default, as does an
    // empty item such as index 1 of "|a||c|".
    for (const auto& c : items)
        EXPECT_EQ(SUB::Item(c.list, c.index, "D"), c.want) << c.list << " " << c.index;

    // Non-numeric and overflowing items give the default 7, while INT64_MIN itself parses.
    EXPECT_EQ(SUB::ItemInt64("|12|x|-9223372036854775808|99999999999999999999|", 0, 7), 12);
    EXPECT_EQ(SUB::ItemInt64("|12|x|-9223372036854775808|99999999999999999999|", 1, 7), 7);
    EXPECT_EQ(SUB::ItemInt64("|12|x|-9223372036854775808|99999999999999999999|", 2, 7), INT64_MIN);
    EXPECT_EQ(SUB::ItemInt64("|12|x|-9223372036854775808|99999999999999999999|", 3, 7), 7);
}

TEST(SUBTest, SearchingAndValues)
{
    const std::string list = " |Alpha|Beta| ";
    // Matching ignores case and surrounding spaces; the third argument allows a partial match, so
    // "be" finds Beta only with true, and an empty key never matches.
    EXPECT_EQ(SUB::IndexOf(list, "beta", false, -1), 1);
    EXPECT_EQ(SUB::IndexOf(list, "be", false, -1), -1);
    EXPECT_EQ(SUB::IndexOf(list, "be", true, -1), 1);
    EXPECT_EQ(SUB::IndexOf(list, " beta", false, -1), 1);
    EXPECT_EQ(SUB::IndexOf(list, "ALPHA", false, -1), 0);
    EXPECT_EQ(SUB::IndexOf(list, "", false, -1), -1);
    EXPECT_EQ(SUB::IndexOf("", "a", false, -1), -1);

    // The third argument ignores case and the fourth trims spaces from both list and key.
    EXPECT_TRUE(SUB::Contains("|a|B|", "b", true, false));
    EXPECT_FALSE(SUB::Contains("|a|B|", "b", false, false));
    EXPECT_TRUE(SUB::Contains(" |a|B| ", " B ", false, true));
    EXPECT_FALSE(SUB::Contains("|a|B|", "", true, true));

    struct Case {
        std::string list, key, want;
    } values[] = {
        {"| Name =x|name2=y|", "NAME", "x"},
        {"| Name =x|name2=y|", "name2=", "y"},
        {"| Name =x|name2=y|", "other", "D"},
        {"|k=|", "k", ""},
        {"|  k=v|", "k", "D"},
        {"|==x|", "=", "x"},
        {"|k=v", "k", "D"},
        {"||", "k", "D"},
        {"|a=1|k=a b |", "K", "a b "},
        {"|k=1|k=2|", "k", "1"},
        {"|a=1|\0k=2|"s, "k", "D"},
    };
    // Keys ignore case and may carry a trailing '='; the first match wins, values keep trailing
    // spaces, and an unterminated list or a NUL before the key gives the default.
    for (const auto& c : values)
        EXPECT_EQ(SUB::ValueOf(c.list, c.key, "D", ""), c.want) << c.list << " " << c.key;
    // An empty value yields the fourth argument rather than the default.
    EXPECT_EQ(SUB::ValueOf("|k=|", "k", "D", "E"), "E");

    // An item without '=' gives an empty name and value, and values split at the first '=', so
    // "c=3=4" gives "3=4"; an unterminated list gives "".
    EXPECT_EQ(SUB::Names("|a=1|b|c=3=4|"), "|a||c|");
    EXPECT_EQ(SUB::Values("|a=1|b|c=3=4|"), "|1||3=4|");
    EXPECT_EQ(SUB::Names("|a=1"), "");
    EXPECT_EQ(SUB::Values("|a=x|y=|a|b"), "");
    EXPECT_EQ(SUB::Values("|a=x|y=|"), "|x||");
}

TEST(SUBTest, Builders)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {SUB::FromArray({"a|b", "c"}, false), "*a|b*c*"},
        {SUB::FromArray({"x", "x"}, true), "|x|"},
        {SUB::FromArray({""}, false), "||"},
        {SUB::FromArray({}, false), ""},
        {SUB::SetItem("", 2, "x"), "|||x|"},
        {SUB::SetItem("|a|", 0, "p|q"), "*p|q*"},
        {SUB::SetItem("|a|b|", 1, "c"), "|a|c|"},
        {SUB::SetItem("|a|b|", -1, "c"), "|a|b|"},
        {SUB::SetItem("|a|b|", INT_MAX, "c"), "|a|b|"},
        {SUB::SetItem("", int(SUB::kMaxItems), "c"), ""},
        {SUB::Delete("|a|", 0), "|"},
        {SUB::Delete("|a|b|c|", 1), "|a|c|"},
        {SUB::Delete("|a|b|", 5), "|a|b|"},
        {SUB::Delete("|a|b|", -1), "|a|b|"},
        {SUB::Delete("", 0), ""},
        {SUB::Reverse("|a|b|c|"), "|c|b|a|"},
        {SUB::Reverse("|a"), "|"},
        {SUB::Reverse(""), ""},
        {SUB::TrimEmptyItems("||a||", true, true), "|a|"},
        {SUB::TrimEmptyItems("||a||", true, false), "||a|"},
        {SUB::TrimEmptyItems("||a||", false, true), "|a||"},
        {SUB::TrimEmptyItems("|||", true, true), ""},
        {SUB::RemoveDuplicates("|a| A||b|a|"), "|a|b|"},
        {SUB::RemoveDuplicates("| a|a|"), "| a|a|"},
        {SUB::RemoveDuplicates("*a*a|b*"), "*a*a|b*"},
        {SUB::RemoveDuplicates("|||"), ""},
        {SUB::JoinNamesValues("|a|b|", "|x|", false), "|a=x|b=|"},
        {SUB::JoinNamesValues("|a|b||", "|x|||", true), "|a=x|b=|"},
        {SUB::JoinNamesValues("", "", false), ""},
        {SUB::AddArray("|a|", {"b", "c"}, false), "|a|b|c|"},
        {SUB::AddArray("|a|", {"b|c"}, false), "*a*b|c*"},
        {SUB::AddArray("|a|", {"A", "b"}, true), "|a|b|"},
        {SUB::AddArray("", {"x"}, false), "|x|"},
        {SUB::ChangeDelimiter("|a|b|", '*'), "*a*b*"},
        {SUB::ChooseDelimiter("|a*b|"), "|a*b|"},
        {SUB::ChooseDelimiter("|"), ""},
        {SUB::ChooseDelimiter("|a|*~^!@#$&\xFF|"), "|a|*~^!@#$&\xFF|"},
        {SUB::FromArray({"a|*~^!@#$&\xFF"}, false), "\x01" "a|*~^!@#$&\xFF\x01"},
    };
    // Builders keep '|' unless an item contains it, as in "*a|b*c*"; SetItem pads with empty
    // items, while negative, huge or kMaxItems indexes leave the list alone; RemoveDuplicates
    // ignores case and drops empty items but keeps " a" apart from "a"; a list with no non-empty
    // items comes back empty.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

    // Items holding every byte but NUL leave no delimiter free: the result is empty.
    std::string every;
    for (int c = 1; c < 256; ++c)
        every.push_back(char(c));
    EXPECT_EQ(SUB::FromArray({every}, false), "");
}

TEST(SUBTest, FromArrayKeepsEveryItem)
{
    // The fixed seed makes the 300 rounds identical on every run.
    std::mt19937 gen(12345);
    // The alphabet mixes '|' with the other delimiters seen above, high bytes, spaces and '=', so
    // FromArray often has to switch delimiter.
    const std::string alphabet = "ab|*~^!@#$&\x80\xFF =";
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> items(gen() % 6 + 1);
        for (auto& item : items)
            for (unsigned n = gen() % 5; n > 0; --n)
                item.push_back(alphabet[gen() % alphabet.size()]);
        const std::string list = SUB::FromArray(items, false);
        ASSERT_EQ(SUB::Count(list), int(items.size())) << list;
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(SUB::Item(list, int(i), "<none>"), items[i].empty() ? "<none>" : items[i]);
        // Items returns empty items too, since the vector compared includes them.
        EXPECT_EQ(SUB::Items(list), items);
    }
}
