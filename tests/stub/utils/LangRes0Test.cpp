/*
 * Tests the language-file reader against a file written into a temporary program folder, which the
 * fixture installs before each test and clears afterwards. ReadLanguageIni and GetLangString must
 * agree on every key. GetLangStringParam fills placeholders in either the file's text or the given
 * default.
 */
#include "stub/utils/LangRes0.h"

#include "TestSupport.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

namespace {

class LangRes0 : public ::testing::Test {
protected:
    void SetUp() override { langres::SetProgramFolder(dir.path()); }
    void TearDown() override { langres::SetProgramFolder(""); }
    // Creates the HELP/English folder first, since the file must sit at the path
    // GetLanguageIniName reports.
    void WriteLanguageFile(const std::string& content)
    {
        platform::MakePath(dir.path() + "/HELP/English");
        testsupport::WriteFile(dir.path() + "/HELP/English/Pakvin.language.ini", content);
    }
    testsupport::TempDir dir;
};

TEST_F(LangRes0, FileNameIsInTheHelpFolder)
{
    std::string name;
    GetLanguageIniName(name);
    EXPECT_EQ(name, dir.path() + "/HELP/English/Pakvin.language.ini");
}

// Section and key names match in any case, and the first of duplicate keys wins. A value is
// trimmed, then one pair of bars around it is removed, so ' | a |' keeps its inner spaces. An
// empty result, as from '|' or '||', gives the default, while '|x' is left whole. value starts as
// 'stale' to show each read overwrites it.
TEST_F(LangRes0, ValuesUnwrapOnceAndEmptyGivesTheDefault)
{
    WriteLanguageFile(
        "[Other]\r\nbar=wrong section\r\n"
        "[strings]\r\n"
        "bar=|\r\nwrapped = | a |\r\ntwo=||\r\nopen=|x\r\nempty=\r\nplain=  text  \r\n"
        "dup=first\r\ndup=second\r\nquoted=\"q\"\r\n");
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"bar", "default"}, {"wrapped", " a "}, {"two", "default"}, {"open", "|x"}, {"empty", "default"},
        {"plain", "text"}, {"PLAIN", "text"}, {"dup", "first"}, {"quoted", "q"}, {"missing", "default"},
    };
    for (const auto& c : cases) {
        std::string value = "stale";
        ReadLanguageIni("STRINGS", c.key, "default", value);
        EXPECT_EQ(value, c.expected) << c.key;
        std::string text;
        GetLangString(c.key, "default", text);
        EXPECT_EQ(text, c.expected) << c.key;
    }
}

TEST_F(LangRes0, ParameterReplacesEveryPlaceholder)
{
    const std::string def = "RunTimeDir (<?>)<P><P>Not Found!";
    std::string text;
    GetLangStringParam("RunTimeDir_01", def, "Tools", text);
    EXPECT_EQ(text, "RunTimeDir (Tools)<P><P>Not Found!");

    // Lines end in LF only here. Every exact '<?>' is replaced, while '<!?>' and a bare '<?' are
    // not placeholders, and a parameter equal to '<?>' is not replaced again.
    WriteLanguageFile("[STRINGS]\nRunTimeDir_01=<?> fehlt, <?>!\nCase=<?> <!?> <?\n");
    GetLangStringParam("RunTimeDir_01", def, "Tools", text);
    EXPECT_EQ(text, "Tools fehlt, Tools!");
    GetLangStringParam("Case", def, "<?>", text);  // a parameter holding the placeholder stays as it is
    EXPECT_EQ(text, "<?> <!?> <?");
    // A missing key falls back to the default, and the empty parameter gives '()'.
    GetLangStringParam("Missing", def, "", text);
    EXPECT_EQ(text, "RunTimeDir ()<P><P>Not Found!");
}

}  // namespace
