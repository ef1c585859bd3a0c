/*
 * Tests the registry Store on temporary folders: names that ignore case, checks on paths and
 * hives, export and import giving the same tree, lenient loading of a damaged hive, refusing
 * writes where the folder or hive cannot be used, batched saves, and several writer processes at
 * once. Spawn and WaitExit run the regwriter tool with its standard output on a pipe, so a test
 * can follow each save the tool reports. ParseHive reads a hive file straight through
 * ParseRegText, so checks see what is on disk and not what a Store holds in memory. Each test
 * makes its own TempDir, so no test sees another's files.
 */
#include "platform/RegistryStore.h"

#include "TestSupport.h"
#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so that posix_spawn can hand the test's own environment to the tool.
extern char** environ;

namespace {

using namespace platform::registry;
using testsupport::TempDir;

// REG_SZ data are kept with their terminating NUL, so Sz("kept") is five bytes: k, e, p, t, '\0'.
std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }

// Names starting with '.' are left out, which drops "." and ".."; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// A started tool with its standard output on a pipe.
struct Child {
    // Both stay -1 until Spawn fills them in.
    pid_t pid = -1;
    int out = -1;
};

// Starts args[0] as a path, with no search of PATH, and its standard output on the write end of a
// new pipe. Failures are recorded with EXPECT and do not stop the test, so the caller gets a Child
// whose fields may still be -1.
Child Spawn(const std::vector<std::string>& args)
{
    int fds[2];
    // Both ends are close-on-exec, so the tool inherits neither; it gets the pipe only as fd 1,
    // which the dup2 action creates without that flag.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    // The environment is passed through, so the tool gets the same variables as the test.
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reads on child.out would never see end of file after
    // the tool exits or is killed.
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reaps the child and closes its pipe, then gives the exit code, or 128 plus the signal number as
// a shell does; a child killed by SIGKILL (9) gives 137.
int WaitExit(Child& child)
{
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every value of every key of a hive file, as "path|name" -> (type, data); the bad-line count.
struct HiveContent {
    // Keys such as "App|good" join the key path and value name, so the same name under two keys
    // does not collide; a later SetValue line for the same pair overwrites the earlier one.
    std::map<std::string, std::pair<std::uint32_t, std::string>> values;
    // The number of lines ParseRegText could not take; zero means the file is whole.
    std::size_t badLines = 0;
    bool headerOk = false;
};
// Only SetValue operations are kept, so empty keys and deletions in the text do not show up in
// values.
HiveContent ParseHive(const std::string& file)
{
    HiveContent c;
    const RegParse p = ParseRegText(testsupport::ReadFile(file));
    c.headerOk = p.headerOk;
    c.badLines = p.badLines.size();
    for (const auto& op : p.ops)
        if (op.kind == RegOp::SetValue)
            c.values[op.path + "|" + op.name] = {op.type, op.data};
    return c;
}

TEST(RegistryStore, NamesIgnoreCaseKeepFirstSpellingAndEnumerateInOrder)
{
    TempDir dir;
    Store store(dir.path());
    // Leading and trailing backslashes are accepted and name the same key as "SOFTWARE\\MAKER" on
    // the next line.
    store.SetValue(HKEY_CURRENT_USER, "\\Software\\Maker\\", "Zeta", REG_SZ, Sz("1"), true);
    store.SetValue(HKEY_CURRENT_USER, "SOFTWARE\\MAKER", "alpha", REG_SZ, Sz("2"), true);
    store.SetValue(HKEY_CURRENT_USER, "software\\maker", "ZETA", REG_SZ, Sz("3"), true);  // replaces in place
    store.CreateKey(HKEY_CURRENT_USER, "Software\\Maker\\b");
    store.CreateKey(HKEY_CURRENT_USER, "Software\\Maker\\C");
    store.CreateKey(HKEY_CURRENT_USER, "Software\\Maker\\a\\deep\\er");
    store.CreateKey(HKEY_CURRENT_USER, "Software\\Maker\\_under");

    // Values keep the order in which they were first added, not sorted order. The replacing write
    // keeps both the place and the first spelling "Zeta".
    EXPECT_EQ(store.ValueNames(HKEY_CURRENT_USER, "Software\\Maker"), (std::vector<std::string>{"Zeta", "alpha"}));
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "software\\MAKER", "zeta")->data, Sz("3"));
    // Sorted by upper-cased name, as '_' (0x5F) sorts after the letters.
    EXPECT_EQ(store.SubKeyNames(HKEY_CURRENT_USER, "Software\\Maker"),
              (std::vector<std::string>{"a", "b", "C", "_under"}));
    EXPECT_TRUE(store.KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\maker\\A\\Deep"));
    // The empty path is the hive's top key, and only "Software" lies directly below it.
    EXPECT_EQ(store.SubKeyNames(HKEY_CURRENT_USER, ""), std::vector<std::string>{"Software"});

    // The first spelling is what the file keeps; a new store on the folder sees everything.
    const std::string file = testsupport::ReadFile(dir.file("HKEY_CURRENT_USER.reg"));
    // rfind from position 0 returns 0 only when the file begins with the header.
    EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Maker\\a\\deep\\er]\n"), std::string::npos);
    EXPECT_NE(file.find("\"Zeta\"=\"3\"\n"), std::string::npos);
    Store again(dir.path());
    EXPECT_TRUE(again.KeyExists(HKEY_CURRENT_USER, "Software\\Maker\\a\\deep\\er"));  // empty keys survive
    EXPECT_EQ(again.ValueNames(HKEY_CURRENT_USER, "Software\\Maker"), (std::vector<std::string>{"Zeta", "alpha"}));

    struct stat st {};
    ASSERT_EQ(stat(dir.file("HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    // The hive file is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RegistryStore, InvalidPathsMissingKeysAndOtherHives)
{
    TempDir dir;
    // The folder does not exist yet. Reads on it find nothing, and the first real write creates it
    // with mode 0700, as checked further down.
    Store store(dir.path() + "/sub/folder");
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "A"));
    EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "A", "x"));
    EXPECT_TRUE(store.KeyExists(HKEY_CURRENT_USER, ""));  // the hive's top key always exists

    // With the last argument false and key A missing, the write throws and creates nothing, as the
    // next check confirms.
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "A\\B", "x", REG_DWORD, "1234", false), Error);
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "A"));
    // The cases are an empty path part, a path of nothing but separators, and a control character
    // in a key name.
    for (const char* bad : {"A\\\\B", "\\\\\\", "A\\B\x01"})
        EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, bad, "x", REG_DWORD, "1234", true), Error) << bad;
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "A", "bad\nname", REG_DWORD, "1234", true), Error);
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "A", "big", REG_BINARY, std::string(kMaxValueSize + 1, 'x'), true),
                 Error);
    // HKEY_USERS has no hive here. Writes throw, it is not writable, and even its top key does not
    // exist, unlike HKEY_CURRENT_USER above.
    EXPECT_THROW(store.SetValue(HKEY_USERS, "A", "x", REG_DWORD, "1234", true), Error);
    EXPECT_FALSE(store.IsWritable(HKEY_USERS));
    EXPECT_FALSE(store.KeyExists(HKEY_USERS, ""));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "A"));

    store.SetValue(HKEY_LOCAL_MACHINE, "M", "x", REG_DWORD, "1234", true);
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "M"));
    EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "M"));
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/sub/folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Key and value names match without case. Deleting the last value leaves its key in place, and
    // a second delete reports false.
    EXPECT_TRUE(store.DeleteValue(HKEY_LOCAL_MACHINE, "m", "X"));
    EXPECT_FALSE(store.DeleteValue(HKEY_LOCAL_MACHINE, "m", "X"));
    EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "M"));
    store.CreateKey(HKEY_LOCAL_MACHINE, "M\\N\\O");
    EXPECT_TRUE(store.DeleteKeyTree(HKEY_LOCAL_MACHINE, "m"));
    EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, "M\\N"));
    EXPECT_FALSE(store.DeleteKeyTree(HKEY_LOCAL_MACHINE, "m"));
    store.CreateKey(HKEY_LOCAL_MACHINE, "Kept");
    // A path of only a separator names the top key, which DeleteKeyTree refuses with false,
    // leaving "Kept" in place.
    EXPECT_FALSE(store.DeleteKeyTree(HKEY_LOCAL_MACHINE, "\\"));
    EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "Kept"));
}

TEST(RegistryStore, WritesOfOneStoreAreSeenAtOnceByAnother)
{
    TempDir dir;
    Store a(dir.path());
    Store b(dir.path());
    // b reads once before a writes, so a stale copy in b would fail the checks below.
    EXPECT_FALSE(b.GetValue(HKEY_CURRENT_USER, "K", "v"));  // b has looked, and caches
    for (int i = 0; i < 20; ++i) {
        // Each round writes four bytes equal to i, so a reader that kept the previous round's data
        // fails the check at once.
        a.SetValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, std::string(4, static_cast<char>(i)), true);
        ASSERT_EQ(b.GetValue(HKEY_CURRENT_USER, "K", "v")->data, std::string(4, static_cast<char>(i)));
        b.SetValue(HKEY_CURRENT_USER, "K", "w" + std::to_string(i), REG_DWORD, "abcd", true);
        ASSERT_TRUE(a.GetValue(HKEY_CURRENT_USER, "K", "w" + std::to_string(i)));
    }
    // One "v" value plus twenty "w" values gives 21.
    EXPECT_EQ(a.ValueNames(HKEY_CURRENT_USER, "K").size(), 21u);
    // A write of a to one hive does not hide what b wrote to the other one just before.
    EXPECT_FALSE(a.GetValue(HKEY_LOCAL_MACHINE, "K", "m"));
    // Each round b writes LOCAL_MACHINE, then a writes CURRENT_USER, then a reads b's value. The
    // data change every round, so a stale LOCAL_MACHINE copy in a would fail.
    for (int i = 0; i < 5; ++i) {
        const std::string data(4, static_cast<char>(i));
        b.SetValue(HKEY_LOCAL_MACHINE, "K", "m", REG_DWORD, data, true);
        a.SetValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, data, true);
        const auto seen = a.GetValue(HKEY_LOCAL_MACHINE, "K", "m");
        ASSERT_TRUE(seen && seen->data == data) << "write " << i;
    }
    // No temporary file stays behind.
    for (const auto& name : FilesIn(dir.path()))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

TEST(RegistryStore, ExportThenImportGivesTheSameTree)
{
    TempDir dir;
    Store store(dir.path());
    // Byte i*13 for i from 0 to 999: since 13 is odd, any 256 steps in a row give every byte value
    // once, NUL included.
    std::string big;
    for (int i = 0; i < 1000; ++i)
        big.push_back(static_cast<char>(i * 13));
    // The cases cover quotes and backslashes in names and data, UTF-8 and stray high bytes,
    // control characters, each value type, empty data, and brackets and non-ASCII text in key
    // names.
    const struct {
        const char* key;
        std::string name;
        std::uint32_t type;
        std::string data;
    } values[] = {
        {"Root", "", REG_SZ, Sz("default")},
        {"Root", "quote\"and\\back", REG_SZ, Sz("C:\\Temp\\a\"b")},
        {"Root", "utf8", REG_SZ, Sz("caf\xC3\xA9 \xFF\x80")},
        {"Root", "controls", REG_SZ, Sz("a\r\nb\tc")},
        {"Root", "expand", REG_EXPAND_SZ, Sz("%HOME%/x")},
        {"Root", "dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
        {"Root", "bigendian", REG_DWORD_BIG_ENDIAN, std::string("\x01\x02\x03\x04", 4)},
        {"Root", "binary", REG_BINARY, big},
        {"Root", "empty", REG_BINARY, ""},
        {"Root", "link", REG_LINK, "xy"},
        {"Root", "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"Root", "qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"Root", "none", REG_NONE, ""},
        {"Root\\Sub [1]", "n", REG_SZ, Sz("]")},
        {"Root\\Sub [1]\\x\xC3\xA9", "n", REG_DWORD, "\0\0\0\0"},
    };
    for (const auto& v : values)
        store.SetValue(HKEY_CURRENT_USER, std::string("Software\\") + v.key, v.name, v.type, v.data, true);
    // A key with no values must also come through the export and import.
    store.CreateKey(HKEY_CURRENT_USER, "Software\\Root\\Empty");
    // The path is asked for in lower case, yet the header line checked next uses the stored
    // spelling "Software\\Root".
    const std::string text = store.ExportText(HKEY_CURRENT_USER, "software\\root");
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Root]\n", 0), 0u);

    TempDir other;
    Store fresh(other.path());
    const ImportResult r = fresh.ImportRegText(text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.failedLines, 0);
    // Importing and exporting again gives back the same text, byte for byte.
    EXPECT_EQ(fresh.ExportText(HKEY_CURRENT_USER, "Software\\Root"), text);
    for (const auto& v : values) {
        const auto got = fresh.GetValue(HKEY_CURRENT_USER, std::string("Software\\") + v.key, v.name);
        ASSERT_TRUE(got) << v.name;
        EXPECT_EQ(got->type, v.type) << v.name;
        EXPECT_EQ(got->data, v.data) << v.name;
    }
    EXPECT_TRUE(fresh.KeyExists(HKEY_CURRENT_USER, "Software\\Root\\Empty"));
    EXPECT_EQ(fresh.ValueNames(HKEY_CURRENT_USER, "Software\\Root"), store.ValueNames(HKEY_CURRENT_USER, "Software\\Root"));
}

TEST(RegistryStore, ImportAppliesDeletionsAndCountsWhatFailed)
{
    TempDir dir;
    Store store(dir.path());
    store.SetValue(HKEY_CURRENT_USER, "App\\Old\\Deeper", "x", REG_DWORD, "1234", true);
    store.SetValue(HKEY_CURRENT_USER, "App", "drop", REG_DWORD, "1234", true);
    store.SetValue(HKEY_CURRENT_USER, "App", "keep", REG_DWORD, "1234", true);
    // One text mixes a key-tree deletion, a value deletion, a new value, an unreadable line, a
    // hive that has no file, a second real hive, and an attempt to delete a whole hive.
    const std::string text = "REGEDIT4\n"
                             "[-HKEY_CURRENT_USER\\App\\Old]\n"
                             "[HKEY_CURRENT_USER\\App]\n"
                             "\"drop\"=-\n"
                             "\"new\"=\"v\"\n"
                             "garbage\n"
                             "[HKEY_USERS\\Elsewhere]\n"
                             "\"u\"=dword:1\n"
                             "[HKEY_LOCAL_MACHINE\\Sys]\n"
                             "\"s\"=dword:00000002\n"
                             "[-HKEY_CURRENT_USER]\n";
    const ImportResult r = store.ImportRegText(text);
    // Lines that fail are counted in failedLines while ok stays true; the two cases below show
    // what makes ok false.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.failedLines, 4);  // garbage, the HKEY_USERS key and its value, deleting the hive
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "App\\Old"));
    EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", "drop"));
    EXPECT_TRUE(store.GetValue(HKEY_CURRENT_USER, "App", "keep"));
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "new")->data, Sz("v"));
    EXPECT_EQ(store.GetValue(HKEY_LOCAL_MACHINE, "Sys", "s")->data, std::string("\x02\0\0\0", 4));

    const ImportResult notReg = store.ImportRegText("hello\n");
    EXPECT_FALSE(notReg.ok);
    // A file that does not exist gives ok false, with errorNumber holding ENOENT.
    const ImportResult missing = store.ImportRegFile(dir.file("missing.reg"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errorNumber, ENOENT);
}

TEST(RegistryStore, DamagedHiveLoadsLenientlyAndIsCopiedAsideOnce)
{
    TempDir dir;
    const std::string hive = dir.file("HKEY_CURRENT_USER.reg");
    // "bad" has digits that are not hex. The key line for B lacks its closing bracket, so B and
    // its "orphan" value are lost, while C after it loads again.
    const std::string damaged = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"good\"=dword:00000001\n\"bad\"=dword:zz\n"
                                "[HKEY_CURRENT_USER\\B\n\"orphan\"=\"x\"\n[HKEY_CURRENT_USER\\C]\n\"also\"=\"y\"\n";
    testsupport::WriteFile(hive, damaged);
    std::vector<std::string> debug;
    // The hook holds a reference to the local vector, so it is taken away again before the first
    // ASSERT, which could leave the test early.
    platform::SetDebugHook([&](std::string_view category, std::string_view text) {
        if (category == "registry")
            debug.emplace_back(text);
    });
    Store store(dir.path());
    EXPECT_TRUE(store.GetValue(HKEY_CURRENT_USER, "A", "good"));
    EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "A", "bad"));
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "C", "also")->data, Sz("y"));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "B"));
    Store second(dir.path());
    EXPECT_TRUE(second.KeyExists(HKEY_CURRENT_USER, "C"));  // same file: copied aside once only

    std::vector<std::string> copies;
    for (const auto& name : FilesIn(dir.path()))
        if (name.find(".corrupt-") != std::string::npos)
            copies.push_back(name);
    platform::SetDebugHook({});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(dir.file(copies[0])), damaged);
    EXPECT_FALSE(debug.empty());

    // The next write saves a clean hive that keeps what could be read.
    store.SetValue(HKEY_CURRENT_USER, "A", "more", REG_DWORD, "1234", true);
    // Read from the file itself, after the write has saved it.
    const HiveContent after = ParseHive(hive);
    EXPECT_EQ(after.badLines, 0u);
    EXPECT_EQ(after.values.count("A|good"), 1u);
    EXPECT_EQ(after.values.count("C|also"), 1u);

    // A file that is not a registry text at all reads as empty and is kept aside too.
    TempDir other;
    // Nine bytes, two control bytes then text, with no REGEDIT4 header.
    testsupport::WriteFile(other.file("HKEY_CURRENT_USER.reg"), std::string("\x00\x01garbage", 9));
    Store third(other.path());
    EXPECT_FALSE(third.KeyExists(HKEY_CURRENT_USER, "A"));
    // Two names are expected: the hive and one copy of it.
    EXPECT_EQ(FilesIn(other.path()).size(), 2u);
}

TEST(RegistryStore, UnwritableFolderAndUnreadableHiveRefuseWrites)
{
    TempDir dir;
    // A folder below a regular file can never be made.
    testsupport::WriteFile(dir.file("plainfile"), "x");
    // The folder can never be made because a regular file stands where its parent should be, so
    // reads find nothing and every write throws.
    Store blocked(dir.file("plainfile") + "/registry");
    EXPECT_FALSE(blocked.IsWritable(HKEY_CURRENT_USER));
    EXPECT_FALSE(blocked.KeyExists(HKEY_CURRENT_USER, "A"));
    EXPECT_THROW(blocked.SetValue(HKEY_CURRENT_USER, "A", "x", REG_DWORD, "1234", true), Error);
    EXPECT_THROW(blocked.CreateKey(HKEY_CURRENT_USER, "A"), Error);

    // A hive that exists but cannot be read is never overwritten.
    TempDir other;
    // A folder takes the hive's name. It stays a folder after the refused write, and the other
    // hive can still be written.
    ASSERT_EQ(mkdir(other.file("HKEY_CURRENT_USER.reg").c_str(), 0700), 0);
    Store store(other.path());
    EXPECT_FALSE(store.IsWritable(HKEY_CURRENT_USER));
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "A", "x", REG_DWORD, "1234", true), Error);
    struct stat st {};
    ASSERT_EQ(stat(other.file("HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The other hive is not affected.
    store.SetValue(HKEY_LOCAL_MACHINE, "A", "x", REG_DWORD, "1234", true);
    EXPECT_TRUE(store.GetValue(HKEY_LOCAL_MACHINE, "A", "x"));
}

TEST(RegistryStore, BatchSavesOnceAtTheEnd)
{
    TempDir dir;
    Store store(dir.path());
    store.SetValue(HKEY_CURRENT_USER, "K", "first", REG_DWORD, "0000", true);
    struct stat before {};
    // The test takes an unchanged inode number to mean no save has replaced the file.
    ASSERT_EQ(stat(dir.file("HKEY_CURRENT_USER.reg").c_str(), &before), 0);
    {
        Store::Batch batch(store);
        for (int i = 0; i < 50; ++i)
            store.SetValue(HKEY_CURRENT_USER, "K", "v" + std::to_string(i), REG_DWORD, "abcd", true);
        EXPECT_TRUE(store.GetValue(HKEY_CURRENT_USER, "K", "v49"));  // this store sees its batch
        struct stat during {};
        ASSERT_EQ(stat(dir.file("HKEY_CURRENT_USER.reg").c_str(), &during), 0);
        EXPECT_EQ(during.st_ino, before.st_ino);  // nothing saved yet
    }
    // Leaving the scope ended the batch, and its one save made all 51 values (first plus fifty)
    // visible to a new store and in the file.
    Store other(dir.path());
    EXPECT_EQ(other.ValueNames(HKEY_CURRENT_USER, "K").size(), 51u);
    EXPECT_EQ(ParseHive(dir.file("HKEY_CURRENT_USER.reg")).values.size(), 51u);

    // A batch on a folder that cannot be written: writes raise at once.
    testsupport::WriteFile(dir.file("plainfile"), "x");
    Store blocked(dir.file("plainfile") + "/registry");
    // The batch stays open to the end of the test; the write throws at once rather than when the
    // batch ends.
    Store::Batch batch(blocked);
    EXPECT_THROW(blocked.SetValue(HKEY_CURRENT_USER, "K", "v", REG_DWORD, "abcd", true), Error);
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing)
{
    TempDir dir;
    const std::string tool = testsupport::ToolPath("regwriter");
    // Each waits as long as the other may keep the lock on a loaded machine: what is checked
    // here is that two writers at once lose nothing, not how long either is willing to wait.
    Child first = Spawn({tool, dir.path(), "first", "200", "60000"});
    Child second = Spawn({tool, dir.path(), "second", "200", "60000"});
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_EQ(WaitExit(second), 0);

    // Each of the two tools writes 200 values, prefix plus index, with data "v" plus index; a lost
    // write would bring the count below 400.
    const HiveContent hive = ParseHive(dir.file("HKEY_CURRENT_USER.reg"));
    EXPECT_TRUE(hive.headerOk);
    EXPECT_EQ(hive.badLines, 0u);
    EXPECT_EQ(hive.values.size(), 400u);
    Store store(dir.path());
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < 200; ++i) {
            const auto v = store.GetValue(HKEY_CURRENT_USER, "Test", prefix + std::to_string(i));
            ASSERT_TRUE(v) << prefix << i;
            EXPECT_EQ(v->data, Sz("v" + std::to_string(i)));
        }
}

TEST(RegistryStore, WriterKilledMidWriteLeavesEveryCompletedWrite)
{
    TempDir dir;
    const std::string tool = testsupport::ToolPath("regwriter");
    long total = 0;
    for (int round = 0; round < 20; ++round) {
        const std::string prefix = "r" + std::to_string(round) + "_";
        // In "loop" mode the tool keeps saving values and prints each index it finished, one per
        // line.
        Child child = Spawn({tool, dir.path(), prefix, "loop"});
        // Let it complete a few saves (a different number each round), then kill it mid-stream.
        const long want = 3 + round % 7;
        // -1 until the first line arrives; incomplete lines wait in pending until their newline
        // comes.
        long done = -1;
        std::string pending;
        char buf[256];
        while (done + 1 < want) {
            const ssize_t n = read(child.out, buf, sizeof buf);
            ASSERT_GT(n, 0) << "the writer stopped early";
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                done = std::stol(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
        // SIGKILL allows the tool no cleanup, so whatever it had half written stays in the folder.
        kill(child.pid, SIGKILL);
        // Whatever it reported after our last read also completed.
        std::string rest = pending;
        ssize_t n;
        // Reads until end of file, which comes once the tool is dead, since only it still held the
        // write end.
        while ((n = read(child.out, buf, sizeof buf)) > 0)
            rest.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = rest.find('\n')) != std::string::npos) {
            done = std::stol(rest.substr(0, nl));
            rest.erase(0, nl + 1);
        }
        EXPECT_EQ(WaitExit(child), 128 + SIGKILL);

        const HiveContent hive = ParseHive(dir.file("HKEY_CURRENT_USER.reg"));
        ASSERT_TRUE(hive.headerOk) << "round " << round;
        ASSERT_EQ(hive.badLines, 0u) << "round " << round;
        // Every index the tool reported, 0 to done, must be in the file, which must still parse
        // with no bad lines.
        for (long i = 0; i <= done; ++i)
            ASSERT_EQ(hive.values.count("Test|" + prefix + std::to_string(i)), 1u) << "round " << round << " value " << i;
        // Each round adds done + 1 values, at least 3, so twenty rounds give at least 60.
        total += done + 1;
        Store store(dir.path());
        ASSERT_TRUE(store.GetValue(HKEY_CURRENT_USER, "Test", prefix + std::to_string(done)));
    }
    EXPECT_GE(total, 20 * 3);
    // A later writer clears what killed writers left behind.
    Store store(dir.path());
    store.SetValue(HKEY_CURRENT_USER, "Test", "last", REG_DWORD, "abcd", true);
    for (const auto& name : FilesIn(dir.path()))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

}  // namespace
