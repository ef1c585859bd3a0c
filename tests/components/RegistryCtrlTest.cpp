/*
 * Exercises the registry component against the default store: how key names resolve into full
 * paths and update LastKey, how typed values are stored and read back, which stored types and
 * sizes each reader accepts, how writes behave when keys may not be created or a hive cannot be
 * used, and export to REGEDIT4 text. Values written through the component are checked again
 * through the raw store and through a second component, so the stored form is fixed and not only
 * the round trip. Debug output is captured through the debug hook to count reports and to list
 * processed keys, and each hook is reset to empty afterwards.
 */
#include "components/RegistryCtrl.h"

#include "TestSupport.h"
#include "platform/Debug.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

namespace reg = platform::registry;

// Shortcut to the default store, used to seed raw values the component did not write and to
// inspect what it did write.
reg::Store& Store() { return reg::DefaultStore(); }

TEST(RegistryCtrl, KeyResolutionSequence)
{
    // Each row of the table below depends on the LastKey left by the rows before it, so their
    // order matters.
    TRegistryCtrl ctrl;
    EXPECT_EQ(ctrl.RegPath(), "\\SOFTWARE\\Brenlowe\\");
    EXPECT_EQ(ctrl.RegRoot(), rpCurrentUser);
    EXPECT_TRUE(ctrl.CanCreate());
    // key given -> full path, LastKey afterwards
    const struct {
        const char* key;
        const char* path;
        const char* lastKey;
    } steps[] = {
        {"", "\\SOFTWARE\\Brenlowe\\Default", ""},
        {"#ROOT", "\\SOFTWARE\\Brenlowe\\", ""},
        {"  ", "\\SOFTWARE\\Brenlowe\\Default", ""},
        {"Comms\\", "\\SOFTWARE\\Brenlowe\\Comms", "Comms"},
        {"", "\\SOFTWARE\\Brenlowe\\Comms", "Comms"},
        {" Settings\t", "\\SOFTWARE\\Brenlowe\\Settings", "Settings"},
        {" #ROOT", "\\SOFTWARE\\Brenlowe\\#ROOT", "#ROOT"},
        {"#root", "\\SOFTWARE\\Brenlowe\\#root", "#root"},
        {"\\SOFTWARE\\Other", "\\SOFTWARE\\Other", "\\SOFTWARE\\Other"},
        {"", "\\SOFTWARE\\Other", "\\SOFTWARE\\Other"},
        {"\\", "\\SOFTWARE\\Brenlowe\\", ""},
        {"A\\B\\\\", "\\SOFTWARE\\Brenlowe\\A\\B\\", "A\\B\\"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(ctrl.FullKeyPath(s.key), s.path) << '"' << s.key << '"';
        EXPECT_EQ(ctrl.LastKey(), s.lastKey) << '"' << s.key << '"';
    }
    // SetRegPath trims surrounding blanks, and joining puts a single backslash between path and
    // key whether or not the path ends in one.
    ctrl.SetRegPath("  \\SOFTWARE\\X  ");
    EXPECT_EQ(ctrl.RegPath(), "\\SOFTWARE\\X");
    EXPECT_EQ(ctrl.FullKeyPath("Settings"), "\\SOFTWARE\\X\\Settings");
}

TEST(RegistryCtrl, TypedValuesRoundTrip)
{
    TRegistryCtrl ctrl;
    ctrl.SetRegPath("\\SOFTWARE\\Dovrane\\Test");
    // These values, infinities and a tiny positive included, must come back exactly equal, because
    // the checks compare with plain equality.
    const double floats[] = {0.0, -1.5, 1475.0, 1e-300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double f : floats) {
        ctrl.WriteFloat("Settings", "F", f);
        EXPECT_EQ(ctrl.ReadFloat("Settings", "F", 7.0), f);
    }
    // NaN is checked with isnan because it never compares equal to itself.
    ctrl.WriteFloat("Settings", "NaN", std::nan(""));
    EXPECT_TRUE(std::isnan(ctrl.ReadFloat("Settings", "NaN", 7.0)));
    for (std::int32_t i : {0, -1, 200, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        ctrl.WriteInteger("Settings", "I", i);
        EXPECT_EQ(ctrl.ReadInteger("Settings", "I", 7), i);
    }
    ctrl.WriteString("Settings", "S", "caf\xC3\xA9 \"q\" C:\\x");
    EXPECT_EQ(ctrl.ReadString("Settings", "S", "d"), "caf\xC3\xA9 \"q\" C:\\x");
    // An empty string is a stored value, so it reads back as empty rather than as the default.
    ctrl.WriteString("Settings", "Empty", "");
    EXPECT_EQ(ctrl.ReadString("Settings", "Empty", "d"), "");
    // Negative fields must survive, so the rectangle is stored as signed data.
    const TRect rect{-50, 10, 1920, -7};
    ctrl.WriteRect("Apps\\Altimeter", "Position", rect);
    EXPECT_EQ(ctrl.ReadRect("Apps\\Altimeter", "Position", TRect{1, 2, 3, 4}), rect);
    ctrl.WriteByte("Settings", "B", 255);
    EXPECT_EQ(ctrl.ReadByte("Settings", "B", 7), 255);
    ctrl.WriteBool("Settings", "Flag", true);
    EXPECT_TRUE(ctrl.ReadBool("Settings", "Flag", false));
    ctrl.WriteBool("Settings", "Flag", false);
    EXPECT_FALSE(ctrl.ReadBool("Settings", "Flag", true));
    ctrl.WriteWindowState("Settings", "WS", wsMaximized);
    EXPECT_EQ(ctrl.ReadWindowState("Settings", "WS", wsNormal), wsMaximized);

    // The registry forms the rest of the system relies on.
    const auto i = Store().GetValue(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Test\\Settings", "I");
    // Integers are stored as a REG_DWORD of four bytes, and the empty string as a REG_SZ holding
    // just its terminating NUL.
    EXPECT_EQ(i->type, reg::REG_DWORD);
    EXPECT_EQ(i->data.size(), 4u);
    const auto s = Store().GetValue(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Test\\Settings", "Empty");
    EXPECT_EQ(s->type, reg::REG_SZ);
    EXPECT_EQ(s->data, std::string(1, '\0'));
    const auto r = Store().GetValue(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Test\\Apps\\Altimeter", "Position");
    EXPECT_EQ(r->type, reg::REG_BINARY);
    // Sixteen bytes: the four rectangle fields in order, four bytes each with the low byte first,
    // so 10 appears as 0A 00 00 00.
    EXPECT_EQ(r->data, std::string("\xCE\xFF\xFF\xFF\x0A\0\0\0\x80\x07\0\0\xF9\xFF\xFF\xFF", 16));
    // Floats are stored as eight raw bytes.
    EXPECT_EQ(Store().GetValue(reg::HKEY_CURRENT_USER, "SOFTWARE\\Dovrane\\Test\\Settings", "F")->data.size(), 8u);

    // A new component (as after a restart) reads the same; missing values give the defaults.
    TRegistryCtrl again;
    again.SetRegPath("\\SOFTWARE\\Dovrane\\Test\\");
    // The path given here with a trailing backslash resolves to the same key as before.
    EXPECT_EQ(again.ReadInteger("Settings", "I", 7), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(again.ReadInteger("Settings", "Missing", 7), 7);
    EXPECT_EQ(again.ReadInteger("NoSuchKey", "I", 7), 7);
    EXPECT_EQ(again.ReadString("settings", "s", "d"), "caf\xC3\xA9 \"q\" C:\\x");  // names without case
}

TEST(RegistryCtrl, WrongTypesAndSizesGiveTheDefault)
{
    // Raw values are written straight into the store, past the component, to see how each reader
    // treats types and sizes it did not write itself.
    const std::string path = "SOFTWARE\\Brenlowe\\Types";
    const struct {
        const char* name;
        std::uint32_t type;
        std::string data;
    } stored[] = {
        {"dword", reg::REG_DWORD, std::string("\x05\0\0\0", 4)},
        {"short dword", reg::REG_DWORD, std::string("\x05\0", 2)},
        {"sz", reg::REG_SZ, std::string("12\0", 3)},
        {"expand", reg::REG_EXPAND_SZ, std::string("%X%\0", 4)},
        {"byte", reg::REG_BINARY, std::string("\x09", 1)},
        {"double", reg::REG_BINARY, std::string("\0\0\0\0\0\0\xF0\x3F", 8)},
        {"rect", reg::REG_BINARY, std::string(16, '\x01')},
        {"long", reg::REG_BINARY, std::string(20, '\x02')},
        {"empty", reg::REG_BINARY, ""},
        {"none1", reg::REG_NONE, std::string("\x04", 1)},
        {"multi", reg::REG_MULTI_SZ, std::string("a\0\0", 3)},
    };
    for (const auto& v : stored)
        Store().SetValue(reg::HKEY_CURRENT_USER, path, v.name, v.type, v.data, true);
    TRegistryCtrl ctrl;
    const TRect def{-1, -1, -1, -1};
    // Sixteen 0x01 bytes read as a rectangle give 0x01010101 in every field.
    const TRect ones{0x01010101, 0x01010101, 0x01010101, 0x01010101};
    // name -> ReadInteger, ReadFloat, ReadString, ReadByte, ReadRect is the default?
    const struct {
        const char* name;
        std::int32_t integer;
        double real;
        const char* text;
        int byte;
        bool rectIsOnes;
    } reads[] = {
        {"dword", 5, -2.0, "d", 77, false},      {"short dword", -9, -2.0, "d", 77, false},
        {"sz", -9, -2.0, "12", 77, false},       {"expand", -9, -2.0, "%X%", 77, false},
        {"byte", -9, -2.0, "d", 9, false},       {"double", -9, 1.0, "d", 77, false},
        {"rect", -9, -2.0, "d", 77, true},       {"long", -9, -2.0, "d", 77, false},
        {"empty", -9, -2.0, "d", 77, false},     {"none1", -9, -2.0, "d", 4, false},
        {"multi", -9, -2.0, "d", 77, false},     {"missing", -9, -2.0, "d", 77, false},
    };
    std::vector<std::string> debug;
    platform::SetDebugHook([&](std::string_view, std::string_view text) { debug.emplace_back(text); });
    // Going by the table, ReadInteger takes only a four-byte REG_DWORD, ReadFloat only eight bytes
    // of binary, and ReadString REG_SZ and REG_EXPAND_SZ, the latter returned unexpanded. ReadByte
    // takes a single byte of binary or REG_NONE, and ReadRect only sixteen bytes. Anything else, a
    // missing name included, yields the default.
    for (const auto& r : reads) {
        EXPECT_EQ(ctrl.ReadInteger("Types", r.name, -9), r.integer) << r.name;
        EXPECT_EQ(ctrl.ReadFloat("Types", r.name, -2.0), r.real) << r.name;
        EXPECT_EQ(ctrl.ReadString("Types", r.name, "d"), r.text) << r.name;
        EXPECT_EQ(ctrl.ReadByte("Types", r.name, 77), r.byte) << r.name;
        EXPECT_EQ(ctrl.ReadRect("Types", r.name, def), r.rectIsOnes ? ones : def) << r.name;
    }
    platform::SetDebugHook({});
    // Oversize binary data for a byte or rectangle read is reported, not raised.
    int oversize = 0;
    // Short data, mismatched REG_SZ, REG_EXPAND_SZ or REG_DWORD values, and missing names fall
    // back without adding a line.
    for (const auto& line : debug)
        oversize += line.find("default used") != std::string::npos;
    EXPECT_EQ(oversize, 5);  // "rect", "long", "double", "multi" read as a byte, "long" as a rectangle
}

TEST(RegistryCtrl, WritesWithoutCreateAndExistenceChecks)
{
    TRegistryCtrl ctrl;
    // With creation off, a write to a missing key raises RegistryError and leaves the store
    // without that key.
    ctrl.SetCanCreate(false);
    EXPECT_THROW(ctrl.WriteInteger("Settings", "X", 1), components::RegistryError);
    EXPECT_FALSE(Store().KeyExists(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe\\Settings"));
    // KeyExists takes a parent key, resolved like any other key, and the name of a subkey under
    // it; subkey names match regardless of case.
    EXPECT_FALSE(ctrl.KeyExists("#ROOT", "Settings"));

    Store().CreateKey(reg::HKEY_CURRENT_USER, "SOFTWARE\\Brenlowe\\Settings");
    // CanCreate matters only for missing keys, so writing into an existing key still succeeds.
    ctrl.WriteInteger("Settings", "X", 1);  // the key exists now
    EXPECT_TRUE(ctrl.ValueExists("Settings", "x"));
    EXPECT_FALSE(ctrl.ValueExists("Settings", "y"));
    EXPECT_TRUE(ctrl.KeyExists("#ROOT", "settings"));
    EXPECT_TRUE(ctrl.KeyExists("\\SOFTWARE", "Brenlowe"));
    // The parent given to KeyExists becomes LastKey, just as with reads and writes.
    EXPECT_EQ(ctrl.LastKey(), "\\SOFTWARE");

    ctrl.SetRegRoot(rpUsers);  // a hive we do not keep: nothing exists, nothing can be written
    EXPECT_FALSE(ctrl.ValueExists("Settings", "X"));
    EXPECT_THROW(ctrl.WriteInteger("Settings", "X", 1), components::RegistryError);
    // RootHKey follows the chosen root even when that hive cannot be used.
    EXPECT_EQ(ctrl.RootHKey(), reg::HKEY_USERS);

    EXPECT_EQ(RegistryCtrl::RootKeyToHKey(rpLocalMachine), reg::HKEY_LOCAL_MACHINE);
    // Root indices out of range, above or below, map to 0, and a handle that has no known name
    // gives an empty name.
    EXPECT_EQ(RegistryCtrl::RootKeyToHKey(6), 0u);
    EXPECT_EQ(RegistryCtrl::RootKeyToHKey(-1), 0u);
    EXPECT_EQ(RegistryCtrl::RootKeyName(reg::HKEY_DYN_DATA), "HKEY_DYN_DATA");
    EXPECT_EQ(RegistryCtrl::RootKeyName(0x80000004u), "");
}

TEST(RegistryCtrl, ReadOnlyRegistryReadsDefaultsAndWritesRaise)
{
    // A hive we may not write (here: one that cannot even be read) counts as missing.
    TRegistryCtrl ctrl;
    // The value exists under the current user first, so the later default read shows that the
    // other root is really consulted.
    ctrl.WriteInteger("Settings", "X", 5);
    EXPECT_EQ(ctrl.ReadInteger("Settings", "X", 7), 5);
    ctrl.SetRegRoot(rpLocalMachine);
    const std::string lm = platform::RegistryDir() + "/HKEY_LOCAL_MACHINE.reg";
    // A directory in place of the hive file makes that hive unreadable, which the component treats
    // as missing: defaults on read and RegistryError on write.
    ASSERT_TRUE(platform::MakePath(lm, 0700));  // a folder in place of the hive file
    EXPECT_EQ(ctrl.ReadInteger("Settings", "X", 7), 7);
    EXPECT_FALSE(ctrl.ValueExists("Settings", "X"));
    EXPECT_THROW(ctrl.WriteInteger("Settings", "X", 1), components::RegistryError);
}

TEST(RegistryCtrl, ExportWritesRegedit4Text)
{
    const std::string key = "SOFTWARE\\X";
    // Seeds values of each kind straight into the store, under the key exported below.
    const auto set = [&](const std::string& sub, const std::string& name, std::uint32_t type, const std::string& data) {
        Store().SetValue(reg::HKEY_CURRENT_USER, key + sub, name, type, data, true);
    };
    std::string bytes;
    // Thirty bytes, enough to make the hex line wrap.
    for (int i = 0; i < 30; ++i)
        bytes.push_back(static_cast<char>(i));
    set("", "", reg::REG_SZ, std::string("top\0", 4));
    set("", "S", reg::REG_SZ, std::string("C:\\Temp\\a\"b\0", 12));
    set("", "D", reg::REG_DWORD, std::string("\xFF\0\0\0", 4));
    set("", "B", reg::REG_BINARY, bytes);
    set("", "M", reg::REG_MULTI_SZ, std::string("a\0\0", 3));
    set("", "E", reg::REG_EXPAND_SZ, std::string("%X%\0", 4));
    // A subkey with no values still gets its own section in the export.
    Store().CreateKey(reg::HKEY_CURRENT_USER, key + "\\b");
    set("\\A", "v", reg::REG_DWORD, std::string("\x01\0\0\0", 4));
    Store().CreateKey(reg::HKEY_CURRENT_USER, key + "\\c\\d");

    testsupport::TempDir dir;
    TRegistryCtrl ctrl;
    // Sets LastKey to Settings, so the later check shows that the export, given its own key,
    // leaves LastKey alone.
    ctrl.ReadInteger("Settings", "x", 0);
    std::vector<std::string> debug;
    platform::SetDebugHook([&](std::string_view, std::string_view text) { debug.emplace_back(text); });
    // The key's leading and trailing backslashes are dropped in the section header.
    ASSERT_TRUE(ctrl.ExportRegFile("\\SOFTWARE\\X\\", dir.file("x.reg")));
    platform::SetDebugHook({});
    EXPECT_EQ(ctrl.LastKey(), "Settings");
    // Lines end in CR LF and a blank line comes before each section. The unnamed value is written
    // as @, strings have backslash and quote escaped, DWORDs are eight upper-case hex digits, and
    // binary wraps after 22 bytes with a trailing backslash and a two-space indent. Subkeys follow
    // the values, each subtree in full before the next sibling.
    const std::string expected =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\X]\r\n"
        "@=\"top\"\r\n"
        "\"S\"=\"C:\\\\Temp\\\\a\\\"b\"\r\n"
        "\"D\"=dword:000000FF\r\n"
        "\"B\"=hex:00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F,10,11,12,13,14,15,\\\r\n"
        "  16,17,18,19,1A,1B,1C,1D\r\n"
        "\"M\"=\"\"\r\n"
        "\"E\"=\"%X%\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\X\\A]\r\n"
        "\"v\"=dword:00000001\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\X\\b]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\X\\c]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\X\\c\\d]\r\n";
    EXPECT_EQ(testsupport::ReadFile(dir.file("x.reg")), expected);
    // One Processing line per key, in the same order as the sections.
    EXPECT_EQ(debug, (std::vector<std::string>{"Processing : SOFTWARE\\X", "Processing : SOFTWARE\\X\\A",
                                               "Processing : SOFTWARE\\X\\b", "Processing : SOFTWARE\\X\\c",
                                               "Processing : SOFTWARE\\X\\c\\d"}));

    // It imports back: texts, numbers and byte lists are the same.
    testsupport::TempDir other;
    // A separate store in another folder, so the import cannot find the values already held by the
    // default store.
    reg::Store fresh(other.path());
    const reg::ImportResult r = fresh.ImportRegFile(dir.file("x.reg"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.failedLines, 0);
    // Only these four names are compared between the imported data and the original.
    for (const char* name : {"", "S", "D", "B"})
        EXPECT_EQ(fresh.GetValue(reg::HKEY_CURRENT_USER, key, name)->data, Store().GetValue(reg::HKEY_CURRENT_USER, key, name)->data)
            << name;
    EXPECT_TRUE(fresh.KeyExists(reg::HKEY_CURRENT_USER, key + "\\c\\d"));
}

TEST(RegistryCtrl, ExportOfMissingKeysAndUnusableNames)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("x.reg");
    // A key that does not exist still yields a file holding only its header, and the call returns
    // true.
    EXPECT_TRUE(RegistryCtrl::ExportRegFile(reg::HKEY_CURRENT_USER, "\\SOFTWARE\\Nope", file));
    EXPECT_EQ(testsupport::ReadFile(file), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Nope]\r\n");
    EXPECT_FALSE(Store().KeyExists(reg::HKEY_CURRENT_USER, "SOFTWARE\\Nope"));  // not created by the export

    // Keys that resolve to the whole hive are refused before any file is opened, so none is left
    // behind.
    for (const char* key : {"", "\\", "\\\\"}) {
        EXPECT_FALSE(RegistryCtrl::ExportRegFile(reg::HKEY_CURRENT_USER, key, dir.file("whole.reg"))) << key;
        EXPECT_FALSE(std::filesystem::exists(dir.file("whole.reg")));
    }
    // An unusable destination fails without creating the missing folders.
    EXPECT_FALSE(RegistryCtrl::ExportRegFile(reg::HKEY_CURRENT_USER, "SOFTWARE", dir.file("no/such/folder.reg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
    EXPECT_EQ(RegistryCtrl::EscapeRegString("a\\b\"c"), "a\\\\b\\\"c");
}

TEST(RegistryCtrl, ExtractResourceToFile)
{
    testsupport::TempDir dir;
    // The resource source maps a name to its bytes or to nullopt; Data holds an embedded NUL and a
    // 0xFF byte, twelve bytes in all.
    RegistryCtrl::SetResourceSource([](const std::string& name) -> std::optional<std::string> {
        if (name == "Data")
            return std::string("REGEDIT4\r\n\0\xFF", 12);
        if (name == "Empty")
            return std::string();
        return std::nullopt;
    });
    TRegistryCtrl ctrl;
    testsupport::WriteFile(dir.file("old"), "previous content that is longer");
    // Extraction replaces a longer existing file completely, leaving exactly the resource bytes
    // and nothing of the old tail.
    EXPECT_TRUE(ctrl.ExtractResourceToFile("Data", dir.file("old")));
    EXPECT_EQ(testsupport::ReadFile(dir.file("old")), std::string("REGEDIT4\r\n\0\xFF", 12));
    // An empty or unknown resource name, an empty resource, an empty file name and a folder that
    // does not exist all fail without creating the file.
    const struct {
        const char* res;
        std::string file;
    } failing[] = {
        {"", dir.file("a")}, {"Missing", dir.file("a")}, {"Empty", dir.file("a")}, {"Data", ""},
        {"Data", dir.file("no/such/a")},
    };
    for (const auto& f : failing) {
        EXPECT_FALSE(ctrl.ExtractResourceToFile(f.res, f.file)) << f.res << " " << f.file;
        EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    }
    // Resetting the source falls back to the default lookup.
    RegistryCtrl::SetResourceSource({});
    EXPECT_FALSE(ctrl.ExtractResourceToFile("Z5Registry", dir.file("a")));  // not built into the tests
}

}  // namespace
