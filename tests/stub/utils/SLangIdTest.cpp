/*
 * Tests the lookup from numeric language ids to names (LangIdToName) and from locale strings to
 * ids (LanguageIdOfLocale). The first test parses LanguageTable's "|NAME = id|" rows, checks that
 * each id maps back to its row's name, then probes ids that must name nothing; the second maps
 * locales to ids and names the masked result.
 */
#include "stub/utils/SLangId.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Seeding "stale" shows that a lookup of an unknown id clears the output rather than leaving it
// untouched.
std::string Name(int id)
{
    std::string name = "stale";
    LangIdToName(id, name);
    return name;
}

TEST(SLangId, EveryRowNamesItsOwnIdAndNothingElseMatches)
{
    // Walk the table itself: each row's id gives its name, except the second row of 26.
    const std::string table = LanguageTable;
    int rows = 0;
    // Starts past the leading '|'; each row runs up to the next '|'.
    for (size_t pos = 1; pos < table.size();) {
        const size_t end = table.find('|', pos);
        const std::string row = table.substr(pos, end - pos);
        const size_t eq = row.find("= ");
        ASSERT_NE(eq, std::string::npos) << row;
        // The name is the text before the first space, so "SERBIAN(CYRILIC)     = 3098" yields
        // "SERBIAN(CYRILIC)" and only the plain SERBIAN row is remapped.
        const std::string name = row.substr(0, row.find(' '));
        const int id = std::stoi(row.substr(eq + 2));
        EXPECT_EQ(Name(id), name == "SERBIAN" ? "CROATIAN" : name) << row;
        ++rows;
        pos = end + 1;
    }
    EXPECT_EQ(rows, 51);
    EXPECT_EQ(table.rfind("|AFRIKAANS    = 54|ALBANIAN     = 28|", 0), 0u);
    EXPECT_EQ(table.substr(table.size() - 29), "|SERBIAN(CYRILIC)     = 3098|");

    const struct {
        int id;
        const char* name;
    } cases[] = {
        {9, "ENGLISH"}, {26, "CROATIAN"}, {12, "FRENCH"}, {0, ""}, {2052, "CHINESE(SIMPLIFIED)"},
        {1028, "CHINESE(TRADITIONAL)"}, {3098, "SERBIAN(CYRILIC)"},
        // Ids that only occur inside longer ids name no language.
        {43, ""}, {67, ""}, {70, ""}, {74, ""}, {52, ""}, {46, ""}, {1033, ""}, {-1, ""}, {205, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Name(c.id), c.name) << c.id;
}

TEST(SLangId, LocaleGivesTheLanguage)
{
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {
        {"de_DE.UTF-8", "GERMAN"}, {"pt_BR", "PORTUGUESE"}, {"zh_CN", "CHINESE"}, {"sr_RS@latin", "CROATIAN"},
        {"C", "ENGLISH"}, {"POSIX", "ENGLISH"}, {"C.UTF-8", "ENGLISH"}, {"", "ENGLISH"}, {"xx_YY", ""},
        {"nb_NO.UTF-8", "NORWEGIAN"}, {"EN_us", "ENGLISH"}, {"fr", "FRENCH"}, {"hy_AM", ""},
    };
    for (const auto& c : cases) {
        std::string name;
        // Masking with 0x3FF keeps only the low ten bits, e.g. 2052 becomes 4, so a locale's id is
        // named without its higher bits.
        LangIdToName(LanguageIdOfLocale(c.locale) & 0x3FF, name);
        EXPECT_EQ(name, c.name) << c.locale;
    }
}

}  // namespace
