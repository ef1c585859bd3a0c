/*
 * Tests registry path parsing, ReadRegString over values written straight into the default store,
 * shell-folder and owner lookups, and INI reading and writing. Values read back as text in a form
 * that depends on their type, and missing, oversized or unparsable entries yield the caller's
 * default.
 */
#include "stub/utils/UtilsRegIni.h"

#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPaths.h"

#include "platform/Folders.h"
#include "platform/RegistryStore.h"

#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Utils;
using namespace platform::registry;
using namespace std::string_literals;

TEST(UtilsRegIniTest, RootsAndPaths)
{
    struct Root {
        std::string name;
        HKEY key;
    } roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {"hkcr", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER}, {"HKCU", HKEY_CURRENT_USER},
        {"hkey_local_machine", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},               {"HKU", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},         {"HKDD", HKEY_DYN_DATA},
        {"HKXX", HKEY_CURRENT_USER},              {"", HKEY_CURRENT_USER},
    };
    for (const auto& r : roots)
        EXPECT_EQ(GetRootKey(r.name), r.key) << r.name;

    struct Split {
        std::string path;
        HKEY root;
        std::string subKey;
    } splits[] = {
        {" hklm\\Software\\A ", HKEY_LOCAL_MACHINE, "Software\\A"},
        {"Software\\A", HKEY_CURRENT_USER, "Software\\A"},
        {"HKCU", HKEY_CURRENT_USER, ""},
        {"HKXX\\A", HKEY_CURRENT_USER, "A"},
        {"hkey_local_machine\\x", HKEY_LOCAL_MACHINE, "x"},
        {"HKLM\\", HKEY_LOCAL_MACHINE, ""},
        {"HKU", HKEY_USERS, ""},
    };
    for (const auto& s : splits) {
        HKEY root = 0;
        std::string sub = "?";
        // Spaces around the path are trimmed; a path with no root prefix lies under
        // HKEY_CURRENT_USER whole, an unknown prefix such as HKXX is dropped in favour of that
        // root, and a bare root or trailing '\' leaves an empty sub-key.
        SplitRegPath(s.path, root, sub);
        EXPECT_EQ(root, s.root) << s.path;
        EXPECT_EQ(sub, s.subKey) << s.path;
    }
    EXPECT_FALSE(UseRegistry64());
}

TEST(UtilsRegIniTest, ReadRegStringTextForms)
{
    Store& store = DefaultStore();
    const std::string key = "Software\\Dovrane\\Test";
    // Raw bytes are stored as given, so each case below shows how ReadRegString renders one value
    // type.
    store.SetValue(HKEY_CURRENT_USER, key, "dw", REG_DWORD, "\xFF\xFF\xFF\xFF"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "dw8", REG_DWORD, "AB\0\0\0\0\0\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "qw", REG_QWORD, "\x41\0\0\0\0\0\0\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "multi", REG_MULTI_SZ, "a\0b\0\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "multi2", REG_MULTI_SZ, "\0\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "sz", REG_SZ, "ab\0cd\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "exp", REG_EXPAND_SZ, "%HOME%\0"s, true);
    store.SetValue(HKEY_CURRENT_USER, key, "", REG_SZ, "default\0"s, true);
    // 10241 bytes read back whole, while 10242 give the default.
    store.SetValue(HKEY_CURRENT_USER, key, "big", REG_BINARY, std::string(10241, 'x'), true);
    store.SetValue(HKEY_CURRENT_USER, key, "bigger", REG_BINARY, std::string(10242, 'x'), true);
    store.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "RegisteredOwner", REG_SZ,
                   "  Jane Doe \0"s, true);

    struct Case {
        std::string path, name, want;
    } cases[] = {
        {"HKCU\\" + key, "dw", "4294967295"},
        {"HKEY_CURRENT_USER\\" + key, "DW8", "AB"},
        {key, "qw", "A"},
        {key, "multi", "a<0>b"},
        {key, "multi2", ""},
        {key, "sz", "ab"},
        {key, "exp", "%HOME%"},
        {key, "", "default"},
        {key, "big", std::string(10241, 'x')},
        {key, "bigger", "D"},
        {key, "missing", "D"},
        {key + "\\Missing", "dw", "D"},
        {"HKCR\\" + key, "dw", "D"},
        {"HKLM\\" + key, "dw", "D"},
    };
    for (const auto& c : cases) {
        // A DWORD prints as unsigned decimal, an eight-byte DWORD and the QWORD as text up to the
        // first NUL, multi-strings with "<0>" between items, strings up to their first NUL, and
        // REG_EXPAND_SZ unexpanded; value names ignore case, another root does not see these
        // values, and both settings of the last argument agree.
        EXPECT_EQ(ReadRegString(c.path, c.name, "D", false), c.want) << c.path << " " << c.name;
        EXPECT_EQ(ReadRegString(c.path, c.name, "D", true), c.want) << c.path << " " << c.name;
    }

    // Windows folders that setups ask for by name have Linux answers, never stored.
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    // Key paths match ignoring case, and Start Menu and Fonts land under XDG_DATA_HOME.
    EXPECT_EQ(ReadRegString("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "", false), "/opt");
    EXPECT_EQ(ReadRegString("HKLM\\software\\microsoft\\windows\\currentversion", "CommonFilesDir", "", false),
              "/usr/local/share");
    EXPECT_EQ(ReadRegString("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "Start Menu", "", false),
              dataHome + "/applications");
    EXPECT_EQ(ReadRegString("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Fonts",
                            "", false),
              dataHome + "/fonts");
    EXPECT_FALSE(store.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));

    EXPECT_EQ(GetCurrentVersionKey(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    // The stored owner comes back with surrounding spaces trimmed.
    EXPECT_EQ(GetRegisteredOwner(), "Jane Doe");
    EXPECT_EQ(GetRegisteredOrganization(), "");
    store.DeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "RegisteredOwner");
    // With no stored owner, the current user's name is used.
    EXPECT_EQ(GetRegisteredOwner(), GetCurrentUserName());
}

TEST(UtilsRegIniTest, IniAccessors)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.ini");
    // CRLF line ends and a value longer than 10240 characters exercise the reader's edge cases.
    testsupport::WriteFile(file, "[Update]\r\nName=\r\nPadded=  x  \r\nQuoted=\"x y\"\r\nn=42\r\nneg= -7 \r\n"
                                 "bad=12abc\r\nhuge=99999999999999999999\r\nlong=" + std::string(10300, 'L') + "\r\n");
    struct Case {
        std::string section, key, def, want;
    } cases[] = {
        {"Update", "Name", "D", "D"},
        {"Update", "Padded", "D", "x"},
        {"update", "QUOTED", "D", "x y"},
        {"Update", "missing", "D", "D"},
        {"Update", "missing", "D  ", "D"},
        {"Update", "missing", "", ""},
        {"", "Name", "D", "D"},
        {"Update", "", "D", "D"},
        {"Update", "long", "D", std::string(10240, 'L')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadIniString(file, c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(ReadIniString(dir.file("missing.ini"), "Update", "Name", "D"), "D");

    struct IntCase {
        std::string key;
        int64_t want;
    } ints[] = {{"n", 42}, {"neg", -7}, {"bad", 5}, {"huge", 5}, {"missing", 5}, {"Name", 5}};
    for (const auto& c : ints)
        EXPECT_EQ(ReadIniInt64(file, "Update", c.key, 5), c.want) << c.key;

    EXPECT_FALSE(WriteIniString(dir.file("new.ini"), "", "k", "v"));
    EXPECT_FALSE(WriteIniString(dir.file("new.ini"), "s", "", "v"));
    EXPECT_FALSE(WriteIniString("", "s", "k", "v"));
    // Refused writes leave no file behind.
    EXPECT_NE(access(dir.file("new.ini").c_str(), F_OK), 0);
    // Writing to a missing file creates it.
    EXPECT_TRUE(WriteIniInt64(dir.file("new.ini"), "s", "k", -9));
    EXPECT_EQ(ReadIniInt64(dir.file("new.ini"), "s", "k", 0), -9);
    EXPECT_TRUE(WriteIniString(file, "Update", "n", "43"));
    EXPECT_EQ(ReadIniInt64(file, "Update", "n", 0), 43);
    // The lines up to the rewritten key keep their text and CRLF endings.
    EXPECT_EQ(testsupport::ReadFile(file).rfind("[Update]\r\nName=\r\nPadded=  x  \r\nQuoted=\"x y\"\r\nn=43\r\n", 0), 0u);
}
