/*
 * Tests the profile-string reader and writer in platform::ini. Reads match sections and keys
 * regardless of case and surrounding blanks. Writes change one line in place and keep every other
 * byte of the file. The tests also cover refused writes, bare file names resolved into the config
 * folder, writes through a symbolic link, and several processes writing the same file at once.
 * Each test builds its files in a fresh TempDir and compares exact file text, line ends included.
 */
#include "platform/IniFile.h"

#include "platform/Folders.h"

#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform::ini;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(IniFileTest, ReadsLikeTheProfileApi)
{
    // One file holds every read rule at once: CRLF and LF lines mixed, a line before any section,
    // a comment, a second "[main]" in other case, an unclosed "[Broken" header, and a last line
    // with no line end.
    testsupport::TempDir dir;
    const std::string file = dir.file("a.ini");
    WriteFile(file,
              "top=outside\r\n"
              "; comment=no\r\n"
              "[Main]\r\n"
              "  Name  =  x  \r\n"
              "Quoted=\"x y\"\r\n"
              "Single=' z '\r\n"
              "Mismatch=\"a'\r\n"
              "Inner=a \"b\" c\r\n"
              "Empty=\r\n"
              "Bare\r\n"
              "Eq=a=b\r\n"
              "dup=first\r\n"
              "DUP=second\r\n"
              "High=\xC3\xA9\x80\r\n"
              "[ other ]\n"
              "k=lf only\n"
              "[main]\n"
              "later=ignored\n"
              "[Broken\n"
              "b=1");
    // Every read passes "DEF" as the default, so "DEF" proves the key was not found. For example,
    // "Empty" gives "" (found, empty) while "later" gives "DEF" (its section is the second [main],
    // which is ignored).
    struct Case {
        std::string section, key, want;
    } cases[] = {
        {"Main", "Name", "x"},
        {"MAIN", "name", "x"},
        {" main ", " NAME ", "x"},
        {"Main", "Quoted", "x y"},
        {"Main", "Single", " z "},
        {"Main", "Mismatch", "\"a'"},
        {"Main", "Inner", "a \"b\" c"},
        {"Main", "Empty", ""},
        {"Main", "Bare", ""},
        {"Main", "Eq", "a=b"},
        {"Main", "dup", "first"},
        {"Main", "High", "\xC3\xA9\x80"},
        {"Main", "later", "DEF"},     // only the first [Main] counts
        {"Main", "top", "DEF"},       // lines before any section belong to none
        {"Main", "; comment", "DEF"},
        {"other", "k", "lf only"},
        {"Broken", "b", "1"},
        {"Missing", "Name", "DEF"},
        {"Main", "Missing", "DEF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadProfileString(file, c.section, c.key, "DEF"), c.want) << c.section << "/" << c.key;
    // Only the trailing blanks of a default are dropped: " d e  " comes back as " d e". A missing
    // file trims its default the same way ("d " gives "d").
    EXPECT_EQ(ReadProfileString(file, "Main", "Missing", " d e  "), " d e");
    EXPECT_EQ(ReadProfileString(dir.file("none.ini"), "Main", "Name", "d "), "d");
    EXPECT_EQ(ReadProfileString(dir.path(), "Main", "Name", "d"), "d");  // a folder reads as missing
}

TEST(IniFileTest, WritesKeepEverythingElse)
{
    testsupport::TempDir dir;
    // Each case gives the file text before the write, an empty text meaning the file is not
    // created. It then gives the section, key and value to write, and the exact text expected
    // after. Sections and keys match regardless of case, so "main"/"NAME" finds "[Main]"/"Name".
    struct Case {
        std::string before, section, key, value, after;
    } cases[] = {
        // replace, keeping the key's spelling and spacing, comments and line ends
        {"; top\r\n[Main]\r\nName = old\r\n; c\r\nOther=1\r\n", "main", "NAME", "new",
         "; top\r\n[Main]\r\nName = new\r\n; c\r\nOther=1\r\n"},
        // only the first matching key changes
        {"[s]\nk=1\nk=2\n", "s", "k", "3", "[s]\nk=3\nk=2\n"},
        // a new key goes after the section's last line, before blank lines
        {"[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "9", "[a]\nx=1\nz=9\n\n[b]\ny=2\n"},
        // a new section goes at the end, in the file's line-end style
        {"[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        // a last line without its line end
        {"[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
        {"[a]\r\nx=1", "b", "y", "2", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
        {"[a]\nx=1", "a", "x", "5", "[a]\nx=5"},
        // a key line without "="
        {"[a]\nbare\n", "a", "bare", "v", "[a]\nbare=v\n"},
        // an empty value is written as such
        {"[a]\nx=1\n", "a", "x", "", "[a]\nx=\n"},
        // bytes pass unchanged
        {"", "S", "k", "\xE9\x80 \"q\"", "[S]\nk=\xE9\x80 \"q\"\n"},
    };
    // n gives each case its own file, so no case sees another's edits. The tenth case (index 9)
    // starts from no file, which is why w9.ini is read back below.
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir.file("w" + std::to_string(n++) + ".ini");
        // When the file does not exist, the write must create it. Case 9 shows a new file gets LF
        // line ends, since there is no existing style to copy.
        if (!c.before.empty())
            WriteFile(file, c.before);
        ASSERT_TRUE(WriteProfileString(file, c.section, c.key, c.value)) << c.before;
        EXPECT_EQ(ReadFile(file), c.after) << c.before;
    }
    // What was written reads back (trimmed, one pair of quotes off).
    const std::string file = dir.file("w9.ini");
    // The key is looked up as "K" against the written "k". The quotes inside the value are not one
    // surrounding pair, so they come back unchanged.
    EXPECT_EQ(ReadProfileString(file, "s", "K", ""), "\xE9\x80 \"q\"");
}

TEST(IniFileTest, RefusedWritesChangeNothing)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("r.ini");
    // Each case would corrupt the line format or has nothing to write to: an empty file name, an
    // empty or blank section or key, a CR or LF in section or value, or a ']' in a section. Keys
    // containing '=' or starting with '[' or ';' are refused too, because they would read back as
    // something else.
    struct Case {
        std::string file, section, key, value;
    } cases[] = {
        {"", "s", "k", "v"},       {file, "", "k", "v"},        {file, "s", "", "v"},
        {file, "s", " ", "v"},     {file, "s", "k", "a\nb"},    {file, "s", "k", "a\rb"},
        {file, "s]", "k", "v"},    {file, "s\n", "k", "v"},     {file, "s", "k=x", "v"},
        {file, "s", "[k", "v"},    {file, "s", ";k", "v"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(WriteProfileString(c.file, c.section, c.key, c.value)) << c.section << "/" << c.key;
    // None of the refused writes may have created r.ini.
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    // A folder in the way of the file: the write fails, nothing is lost.
    ASSERT_EQ(mkdir(dir.file("d.ini").c_str(), 0700), 0);
    // A directory where the file should be makes the write fail instead of replacing the
    // directory.
    EXPECT_FALSE(WriteProfileString(dir.file("d.ini"), "s", "k", "v"));
}

TEST(IniFileTest, BareNamesLinksAndModes)
{
    // A name with no folder part resolves under ConfigDir, while an absolute path is used as
    // given. The write below therefore touches the real config folder.
    EXPECT_EQ(ResolveIniPath("agent.ini"), platform::ConfigDir() + "/agent.ini");
    EXPECT_EQ(ResolveIniPath("/x/agent.ini"), "/x/agent.ini");
    ASSERT_TRUE(WriteProfileString("agent.ini", "s", "k", "v"));
    EXPECT_EQ(ReadFile(platform::ConfigDir() + "/agent.ini"), "[s]\nk=v\n");
    EXPECT_EQ(ReadProfileString("agent.ini", "s", "k", ""), "v");

    testsupport::TempDir dir;
    WriteFile(dir.file("real.ini"), "[s]\nk=1\n");
    chmod(dir.file("real.ini").c_str(), 0640);
    // Writing through a symbolic link edits the file it points to. The link stays a link, and the
    // target keeps its 0640 mode.
    ASSERT_EQ(symlink(dir.file("real.ini").c_str(), dir.file("link.ini").c_str()), 0);
    ASSERT_TRUE(WriteProfileString(dir.file("link.ini"), "s", "k", "2"));
    EXPECT_EQ(ReadFile(dir.file("real.ini")), "[s]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFileTest, ConcurrentWritersLoseNothing)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("shared.ini");
    WriteFile(file, "; settings\n[keep]\nx=1\n");
    // Two helper processes each write 40 keys into section s while this process writes 40 keys
    // into t. Every one of the 120 keys must survive, so no writer's read-modify-write may
    // overwrite another's result.
    QProcess a, b;
    const QString tool = QString::fromStdString(testsupport::ToolPath("wndpeer"));
    a.start(tool, {"iniwrite", QString::fromStdString(file), "s", "a", "40"});
    b.start(tool, {"iniwrite", QString::fromStdString(file), "s", "b", "40"});
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(WriteProfileString(file, "t", "c" + std::to_string(i), std::to_string(i)));
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ReadProfileString(file, "s", "a" + std::to_string(i), "-"), std::to_string(i));
        EXPECT_EQ(ReadProfileString(file, "s", "b" + std::to_string(i), "-"), std::to_string(i));
        EXPECT_EQ(ReadProfileString(file, "t", "c" + std::to_string(i), "-"), std::to_string(i));
    }
    // rfind with position 0 checks that the file still starts with its original text.
    EXPECT_EQ(ReadFile(file).rfind("; settings\n[keep]\nx=1\n", 0), 0u);
}
