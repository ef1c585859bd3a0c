/*
 * Tests for the comma-separated splitter, which trims blanks, honours quotes with doubled quotes
 * inside them, and treats a trailing comma as one more empty field. The splitter has two NUL
 * modes: a NUL either ends the line or counts as a blank. The tests check SplitCommaText in both
 * modes and ForEachCommaField, whose visitor can stop the walk early.
 */
#include "platform/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::NulByte;
using V = std::vector<std::string>;

// Both uses split the same way; they differ only in what a NUL byte is.
TEST(CommaText, SplitsEveryField)
{
    const struct {
        std::string line;
        V fields;
    } cases[] = {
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
        {"\t$SDDBT,12.5,M\x01", {"$SDDBT", "12.5", "M"}},
        {"", {}},
        {"   ", {}},
        {",", {"", ""}},
        {"\"\",\"\"", {"", ""}},
    };
    // None of these lines contain a NUL, so both modes must give identical fields.
    for (const auto& c : cases)
        for (const NulByte nul : {NulByte::EndsLine, NulByte::Blank})
            EXPECT_EQ(platform::SplitCommaText(c.line, nul), c.fields)
                << '"' << c.line << "\" nul " << (nul == NulByte::Blank ? "blank" : "ends line");
}

TEST(CommaText, NulEitherEndsTheLineOrIsABlank)
{
    // For each line, the fields expected when NUL ends the line and when it is a blank. For
    // example, "a,\0" gives {"a",""} when NUL ends the line, because the comma is then last, but
    // {"a"} when NUL is a blank, because blanks behind the final comma add nothing.
    const struct {
        std::string line;
        V endsLine;
        V blank;
    } cases[] = {
        {std::string("a,b\0c,d", 7), {"a", "b"}, {"a", "b", "c", "d"}},
        {std::string("\0a", 2), {}, {"a"}},
        {std::string("a,\0", 3), {"a", ""}, {"a"}},
        {std::string("\"x\0y\"", 5), {"x"}, {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        // PrintToString makes embedded NULs visible in failure messages.
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(platform::SplitCommaText(c.line, NulByte::EndsLine), c.endsLine);
        EXPECT_EQ(platform::SplitCommaText(c.line, NulByte::Blank), c.blank);
    }
}

// A visitor that answers true stops the walk at that field.
TEST(CommaText, VisitorStopsTheWalk)
{
    V seen;
    // The visitor gets a zero-based index and the field text. Returning true on "M" skips "C" and
    // makes the call return true.
    const bool stopped = platform::ForEachCommaField("A,B,M,C", NulByte::Blank, [&](size_t index, std::string_view f) {
        seen.emplace_back(std::to_string(index) + ":" + std::string(f));
        return f == "M";
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seen, (V{"0:A", "1:B", "2:M"}));
    // A visitor that never stops lets the walk finish, and the call returns false.
    EXPECT_FALSE(platform::ForEachCommaField("A,B", NulByte::Blank, [](size_t, std::string_view) { return false; }));
    seen.clear();
    // The trailing comma yields an empty field at index 1, and the visitor does see it.
    EXPECT_TRUE(platform::ForEachCommaField("A,", NulByte::Blank, [&](size_t index, std::string_view f) {
        seen.emplace_back(std::to_string(index) + ":" + std::string(f));
        return index == 1;
    }));
    EXPECT_EQ(seen, (V{"0:A", "1:"}));
}

}  // namespace
