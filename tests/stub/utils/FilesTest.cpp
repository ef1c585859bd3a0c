/*
 * Tests the stub's file helpers inside temporary folders: chunked writing with progress and
 * cancel, appending with a DOS date-time, ranged reads and seeks, drive roots and types from a
 * mount table, disc ejection, free space, mask matching and deletion, tree removal, searches and
 * self-deletion. The mount table comes from a source the tests install with
 * files::SetMountInfoSource and reset with an empty function when done. Several tests check that
 * links and dot-folders are not followed and that nothing outside the given folder changes.
 */
#include "stub/utils/Files.h"

#include "TestSupport.h"
#include "platform/Debug.h"
#include "platform/Folders.h"
#include "platform/WindowLink.h"
#include "stub/utils/KDebug.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// lstat counts a symbolic link as present without looking at its target.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(Files, ChunkSize)
{
    const int64_t mb = 1048576;
    // Columns are size, second argument, limit and expected chunk. A tenth of 1,048,577 is
    // 104,857, and 100 MB is held to the 1 MB limit. 0 gives 0 and 500 stays 500. 20,000 with a
    // second argument of 0 or -3 gives 16,384.
    const int64_t cases[][4] = {
        {5000, 10, mb, 1024},       {1048577, 10, mb, 104857}, {3000, 1, mb, 2048}, {1500, 1, mb, 1024},
        {0, 10, mb, 0},             {500, 10, mb, 500},        {100 * mb, 10, mb, mb}, {20000, 0, mb, 16384},
        {20000, -3, mb, 16384},     {10240, 10, mb, 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetChunkSize(c[0], c[1], c[2]), c[3]) << c[0] << "/" << c[1];
}

// One recorded progress call; the second callback argument is only checked to be zero.
struct Event {
    int event, total, position, step;
    bool operator==(const Event&) const = default;
};

TEST(Files, WriteInChunksWithProgressAndCancel)
{
    TempDir dir;
    const std::string file = dir.file("out.bin");
    std::vector<Event> events;
    int cancelAt = 0;
    // Records each progress call and sets cancel when the call count reaches cancelAt; a cancelAt
    // of 0 never cancels.
    TFileProgressProc record = [&](int event, int reserved, int total, int position, int step, bool& cancel) {
        EXPECT_EQ(reserved, 0);
        events.push_back({event, total, position, step});
        if (cancelAt && int(events.size()) == cancelAt)
            cancel = true;
    };

    // 5,000 bytes with a callback: chunks of 1,024.
    std::string text(5000, 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    ASSERT_TRUE(WriteTextToFile(file, text, 0, record));
    // One event comes before the first chunk and one after each. Five chunks of 1,024 (the last
    // 904 bytes) give six events.
    EXPECT_EQ(events, (std::vector<Event>{{0, 5000, 0, 1}, {0, 5000, 1024, 1}, {0, 5000, 2048, 1},
                                          {0, 5000, 3072, 1}, {0, 5000, 4096, 1}, {0, 5000, 5000, 1}}));
    EXPECT_EQ(ReadFile(file), text);

    // Over 1 MB: chunks of a tenth.
    events.clear();
    const std::string big(1048577, 'b');
    ASSERT_TRUE(WriteTextToFile(file, big, 0, record));
    // Chunks of 104,857 make ten full ones ending at 1,048,570 and an eleventh of 7 bytes, hence
    // 12 events.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_EQ(events[1].position, 104857);
    EXPECT_EQ(events[10].position, 1048570);
    EXPECT_EQ(events[11].position, 1048577);
    EXPECT_EQ(ReadFile(file).size(), big.size());

    // Cancel at the third event: two chunks are on disk.
    events.clear();
    cancelAt = 3;
    // Events at 0 and 1,024 let two chunks through. The third, at 2,048, cancels, so the call
    // fails and the file keeps 2,048 bytes.
    EXPECT_FALSE(WriteTextToFile(file, text, 0, record));
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(ReadFile(file), text.substr(0, 2048));
}

TEST(Files, WriteCreateAppendAndDate)
{
    TempDir dir;
    const std::string file = dir.file("t.txt");
    WriteFile(file, "old contents");
    EXPECT_TRUE(WriteTextToFile(file, ""));  // an empty text truncates
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_TRUE(WriteTextToFile(file, "one"));
    // A fifth argument of true appends instead of replacing.
    EXPECT_TRUE(WriteTextToFile(file, "two", 0, {}, true));
    EXPECT_TRUE(AppendTextToFile(file, "three"));
    EXPECT_EQ(ReadFile(file), "onetwothree");
    EXPECT_TRUE(WriteTextToFile(file, std::string(1048576, 'x')));
    EXPECT_EQ(ReadFile(file).size(), 1048576u);

    // DOS date-time 2023-07-15 13:45:58 local.
    const uint32_t dos = (uint32_t((2023 - 1980) << 9 | 7 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 29);
    ASSERT_TRUE(WriteTextToFile(file, "dated", dos));
    std::tm tm{};
    // mktime with tm_isdst -1 turns the same fields, read as local time, into the expected
    // modification time.
    tm.tm_year = 123, tm.tm_mon = 6, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 45, tm.tm_sec = 58, tm.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
    // Date word 0x0021 is month 1 (1 << 5) plus day 1 with year offset 0. Even an empty append
    // sets the time.
    ASSERT_TRUE(AppendTextToFile(file, "", 0x00210000));  // 1980-01-01 00:00:00
    tm = std::tm{};
    tm.tm_year = 80, tm.tm_mday = 1, tm.tm_isdst = -1;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
    // An impossible date leaves the time alone.
    const time_t before = st.st_mtime;
    // A date word of 0 means month 0 and day 0, here with 1 in the time word.
    ASSERT_TRUE(AppendTextToFile(file, "", 0x00000000 | (0u << 16) | 1));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before);

    // A file that cannot be created fails, even for an empty text.
    EXPECT_FALSE(WriteTextToFile(dir.file("missing/x.txt"), "data", dos));
    EXPECT_FALSE(WriteTextToFile(dir.file("missing/x.txt"), ""));
    EXPECT_FALSE(AppendTextToFile(dir.file("missing/x.txt"), "data"));
}

TEST(Files, ReadRanges)
{
    TempDir dir;
    const std::string file = dir.file("r.bin");
    WriteFile(file, std::string("0123456789", 10));
    WriteFile(dir.file("empty"), "");
    // A max of 0 reads to the end. An empty result comes from a negative max, an offset below zero
    // or at or past the end, a missing or empty file, or a folder. "stale" shows the old text is
    // replaced, not appended to.
    const struct {
        std::string name;
        int64_t max, offset;
        const char* expected;
    } cases[] = {
        {file, 0, 0, "0123456789"}, {file, 0, 4, "456789"},  {file, 3, 4, "456"},   {file, 100, 8, "89"},
        {file, 0, 10, ""},          {file, 0, -1, ""},        {file, 0, 11, ""},     {file, -5, 0, ""},
        {dir.file("none"), 0, 0, ""}, {dir.file("empty"), 0, 0, ""}, {dir.path(), 0, 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = "stale";
        ReadFileToString(c.name, c.max, text, c.offset);
        EXPECT_EQ(text, c.expected) << c.name << " " << c.max << " " << c.offset;
    }
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(GetFileSize64(fd), 10);
    // The origins follow lseek: 2 counts from the end, 10 - 3 = 7, then 1 from the current
    // position, 7 + 1 = 8.
    EXPECT_EQ(FileSeek64(fd, 2, -3), 7);
    EXPECT_EQ(FileSeek64(fd, 1, 1), 8);
    ::close(fd);
    EXPECT_EQ(GetFileSizeByName(file), 10);
    // A wildcard name is matched in its folder: R.* finds r.bin whatever the case, and a mask with
    // no match gives 0.
    EXPECT_EQ(GetFileSizeByName(dir.file("R.*")), 10);
    EXPECT_EQ(GetFileSizeByName(dir.file("*.none")), 0);
}

// Mount lines in the Linux mountinfo layout. The fifth field is the mount point, with \040 for a
// blank. The file system type follows the " - " separator. The last line is malformed.
const char* kMountInfo =
    "22 1 0:40 / / rw,relatime - overlay overlay rw,lowerdir=/x\n"
    "30 22 8:2 / /home rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "31 22 0:41 / /tmp rw - tmpfs tmpfs rw\n"
    "32 22 11:0 / /media/my\\040cd ro - iso9660 /dev/sr0 ro\n"
    "33 22 0:50 / /net rw - nfs4 server:/export rw\n"
    "34 22 0:5 / /proc rw - proc proc rw\n"
    "35 22 8:2 / /srv/again rw - ext4 /dev/sda2 rw\n"
    "36 22 0:60 / /net/deep rw - cifs //host/share rw\n"
    "garbage line\n";

TEST(Files, DriveRootsAndTypesFromTheMountTable)
{
    files::SetMountInfoSource([] { return std::string(kMountInfo); });
    const auto mounts = files::ParseMountInfo(kMountInfo);
    // Eight entries parse: the garbage line is dropped and the escaped blank in the fourth is
    // decoded.
    ASSERT_EQ(mounts.size(), 8u);
    EXPECT_EQ(mounts[3].mountPoint, "/media/my cd");
    // A path maps to the longest mount point ending at a path separator, so /net/deep beats /net
    // and /homework falls back to /. ext4 and overlay count as fixed, tmpfs as RAM disk, iso9660
    // as CD-ROM, nfs4 and cifs as remote, and proc as unknown.
    const struct {
        const char* path;
        int type;
        const char* mount;
    } types[] = {
        {"/", DRIVE_FIXED, "/"},          {"/home/user/x", DRIVE_FIXED, "/home"},  {"/tmp/a", DRIVE_RAMDISK, "/tmp"},
        {"/media/my cd/setup", DRIVE_CDROM, "/media/my cd"}, {"/net/x", DRIVE_REMOTE, "/net"},
        {"/net/deep/y", DRIVE_REMOTE, "/net/deep"}, {"/proc/1", DRIVE_UNKNOWN, "/proc"}, {"/homework", DRIVE_FIXED, "/"},
    };
    for (const auto& t : types) {
        const files::MountEntry* m = files::MountOf(mounts, t.path);
        ASSERT_NE(m, nullptr) << t.path;
        EXPECT_EQ(m->mountPoint, t.mount) << t.path;
        EXPECT_EQ(files::DriveTypeOf(*m), t.type) << t.path;
    }
    // A path that does not exist gives DRIVE_NO_ROOT_DIR.
    EXPECT_EQ(GetDriveType("/definitely/not/here"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveType("/"), DRIVE_FIXED);

    // With the flag false the root is the first path component, even inside a deeper mount such as
    // /media/my cd. With it true these cases give the mount point, such as /net/deep. Backslashes
    // are read as slashes.
    const struct {
        const char* in;
        bool letterOnly;
        const char* out;
    } roots[] = {
        {"/home/x/y", false, "/home"}, {"/file", false, "/file"}, {"\\home\\x", false, "/home"},
        {"/home/x/y", true, "/home"},  {"/", false, "/"},          {"/net/deep/z", true, "/net/deep"},
        {"/media/my cd/a/b", false, "/media"},
    };
    for (const auto& r : roots) {
        std::string path = r.in;
        const char* result = GetDriveRoot(path, r.letterOnly);
        ASSERT_NE(result, nullptr) << r.in;
        EXPECT_STREQ(result, r.out) << r.in;
    }
    std::string empty;
    // An empty path has no root and yields null.
    EXPECT_EQ(GetDriveRoot(empty, false), nullptr);

    files::SetMountInfoSource({});
}

TEST(Files, EjectTakesTheDriveFromThePathAloneAndWritesToTheDebugOutput)
{
    // A debug viewer in this process collects the stub's debug lines.
    platform::wnd::LinkedWindow viewer;
    // Registering the viewer class routes the stub's debug output to OnMessage as messages
    // carrying the debug message id.
    ASSERT_TRUE(viewer.Register(KDebug::kViewerClass));
    std::vector<std::string> lines;
    viewer.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        if (m.msg == KDebug::DebugMessageId())
            lines.push_back(m.payload);
        return 0;
    };
    std::vector<std::string> categoryLines;
    // The hook catches output sent through the platform's category debug channel. It must stay
    // empty, so EjectCD writes only to the viewer.
    platform::SetDebugHook([&](std::string_view, std::string_view text) { categoryLines.emplace_back(text); });

    // A disc whose device cannot be opened, mounted on a folder of the test.
    TempDir dir;
    files::SetMountInfoSource([&] {
        return std::string("22 1 0:40 / / rw - overlay overlay rw\n32 22 11:9 / ") + dir.path() +
               " ro - iso9660 /dev/sr-missing ro\n";
    });
    // Not a disc, nothing given, and a relative name with no folder that exists: no attempt.
    EXPECT_FALSE(EjectCD(""));
    EXPECT_FALSE(EjectCD("/"));
    EXPECT_FALSE(EjectCD("/no-such-folder/setup.002"));
    EXPECT_FALSE(EjectCD("setup.002"));
    EXPECT_TRUE(lines.empty());
    // The missing next volume (the prompt's case), deeper missing folders, and the mount
    // itself all name the disc's device.
    for (const std::string& path : {dir.path() + "/setup.002", dir.path() + "/a/b/setup.003", dir.path()}) {
        SCOPED_TRACE(path);
        lines.clear();
        EXPECT_FALSE(EjectCD(path));
        // Each path resolves to the mount above it even when the named file and folders are
        // missing. Each gives the same two lines naming the device and the value -1.
        EXPECT_EQ(lines, (std::vector<std::string>{"EjectCD-2: /dev/sr-missing -1\n", "EjectCD-3: /dev/sr-missing -1\n"}));
    }
    // Both sources are reset so later tests get neither the hook nor the fake mount table.
    platform::SetDebugHook({});
    EXPECT_TRUE(categoryLines.empty());
    files::SetMountInfoSource({});
}

TEST(Files, FreeSpace)
{
    TempDir dir;
    const double free = GetDiskFreeBytes(dir.path());
    EXPECT_GT(free, 0);
    // Same file system; other programs may write meanwhile, so the figures need not be equal.
    EXPECT_NEAR(GetDiskFreeBytes(dir.path() + "/missing/deeper"), free, 512.0 * 1048576);
    EXPECT_EQ(GetDiskFreeBytes(""), -1);
}

TEST(Files, MaskMatching)
{
    // Matching ignores case, * covers any run including none, and ? needs exactly one character.
    // *.* also matches names without a dot, while setup.* still needs the dot, so plain setup
    // fails.
    const struct {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.tmp", "*.tmp", true}, {"A.TMP", "*.tmp", true}, {"a.tmpx", "*.tmp", false}, {"abc", "a?c", true},
        {"abbc", "a?c", false},   {"noext", "*.*", true},   {".hidden", "*.*", true},  {"x", "*", true},
        {"setup.1", "setup.*", true}, {"setup", "setup.*", false}, {"a*b", "a*b", true}, {"", "?", false},
        {"aXbXc", "a*b*c", true}, {"abc", "a*b*c*d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Files, DeleteByMask)
{
    // Only plain files in the named folder are deleted, dot files included for *.*. The subfolder
    // and its file always stay. The result is false when nothing matched. A mask reaching through
    // .. deletes nothing and returns false.
    const struct {
        const char* mask;
        bool result;
        std::vector<std::string> left;
    } cases[] = {
        {"*.*", true, {"sub"}},
        {"*.tmp", true, {".keep", "abc", "b.txt", "sub"}},
        {"a?c", true, {".keep", "a.tmp", "b.txt", "c.TMP", "sub"}},
        {"*.none", false, {".keep", "a.tmp", "abc", "b.txt", "c.TMP", "sub"}},
        {"../*.*", false, {".keep", "a.tmp", "abc", "b.txt", "c.TMP", "sub"}},
        {"sub/../*.*", false, {".keep", "a.tmp", "abc", "b.txt", "c.TMP", "sub"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const char* f : {"a.tmp", "c.TMP", "abc", "b.txt", ".keep"})
            WriteFile(dir.file(f), "x");
        platform::MakePath(dir.file("sub"));
        WriteFile(dir.file("sub/inner.tmp"), "x");
        EXPECT_EQ(DeleteFilesByMask(dir.path() + "/" + c.mask, true), c.result) << c.mask;
        for (const std::string f : {"a.tmp", "c.TMP", "abc", "b.txt", ".keep", "sub"})
            EXPECT_EQ(Exists(dir.file(f)), std::find(c.left.begin(), c.left.end(), f) != c.left.end()) << c.mask << " " << f;
        EXPECT_TRUE(Exists(dir.file("sub/inner.tmp")));
    }
}

TEST(Files, RemoveTreeNeverLeavesItsTree)
{
    TempDir outside;
    WriteFile(outside.file("precious"), "keep me");
    {
        TempDir dir;
        const std::string root = dir.file("tree");
        platform::MakePath(root + "/a/b/c");
        WriteFile(root + "/top.txt", "x");
        WriteFile(root + "/a/b/c/deep.txt", "x");
        WriteFile(root + "/a/.dotfile", "x");
        ::chmod((root + "/a/b/c/deep.txt").c_str(), 0400);
        ::chmod((root + "/a/b").c_str(), 0500);
        // Links to a folder and a file outside the tree are removed as links, and precious must
        // keep its contents.
        ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/a/link").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("precious").c_str(), (root + "/filelink").c_str()), 0);
        int steps = 0;
        // Event 1 comes once per top-level subfolder. Only a sits directly in the tree beside a
        // file and a link, so steps is 1.
        EXPECT_TRUE(RemoveDirTree(root, true, [&](int event, int, int, int, int, bool&) {
            EXPECT_EQ(event, 1);
            ++steps;
        }));
        EXPECT_FALSE(Exists(root));
        EXPECT_EQ(steps, 1);  // one subfolder at the top
    }
    EXPECT_EQ(ReadFile(outside.file("precious")), "keep me");

    TempDir dir;
    // A missing folder and an empty name both fail.
    EXPECT_FALSE(RemoveDirTree(dir.file("missing"), false));
    EXPECT_FALSE(RemoveDirTree("", false));
    // A dot-folder is not entered: it and the folder stay.
    platform::MakePath(dir.file("h/.hidden"));
    WriteFile(dir.file("h/.hidden/f"), "x");
    WriteFile(dir.file("h/plain"), "x");
    // The call returns false because the folder cannot go, yet plain files beside the dot-folder
    // are deleted.
    EXPECT_FALSE(RemoveDirTree(dir.file("h"), false));
    EXPECT_TRUE(Exists(dir.file("h/.hidden/f")));
    EXPECT_FALSE(Exists(dir.file("h/plain")));
    // A link to a folder given as the tree itself is not followed.
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("toplink").c_str()), 0);
    EXPECT_FALSE(RemoveDirTree(dir.file("toplink"), false));
    EXPECT_EQ(ReadFile(outside.file("precious")), "keep me");
    // Cancel stops after the first subfolder.
    for (const char* sub : {"c/1", "c/2", "c/3"})
        platform::MakePath(dir.file(sub));
    EXPECT_FALSE(RemoveDirTree(dir.file("c"), false, [](int, int, int, int, int, bool& cancel) { cancel = true; }));
    // The call fails, c/1 is already removed and c/2 is left.
    EXPECT_FALSE(Exists(dir.file("c/1")));
    EXPECT_TRUE(Exists(dir.file("c/2")));
}

TEST(Files, SearchesSkipDotFoldersAndLinks)
{
    TempDir dir;
    platform::MakePath(dir.file("a/.secret"));
    platform::MakePath(dir.file("b/tools/bin"));
    platform::MakePath(dir.file("c/Tools/Bin"));
    WriteFile(dir.file("a/.secret/target.ini"), "x");
    WriteFile(dir.file("b/tools/bin/target.ini"), "x");
    WriteFile(dir.file("c/Tools/Bin/target.ini"), "x");
    // A link back to the test folder would loop if followed, so the searches must not enter it.
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("a/loop").c_str()), 0);
    std::string found;
    // The file under .secret is skipped, so the hit is the one under b.
    FindFileInTree(dir.path(), "target.ini", found);
    EXPECT_EQ(found, dir.file("b/tools/bin/target.ini"));
    // Below a only the dot-folder and the link lead to matches, so found is cleared to empty.
    FindFileInTree(dir.file("a"), "target.ini", found);
    EXPECT_EQ(found, "");
    FindFileInTree(dir.file("b/tools/bin"), "target.ini", found);
    EXPECT_EQ(found, dir.file("b/tools/bin/target.ini"));
    // Path matching ignores case: TOOLS/bin finds b/tools/bin.
    FindPathInTree(dir.path(), "TOOLS/bin", found);
    EXPECT_EQ(found, dir.file("b/tools/bin"));
    FindPathInTree(dir.file("a"), "loop", found);
    EXPECT_EQ(found, "");

    // Over the drives of a type: the test's folder stands as the only RAM disk.
    files::SetMountInfoSource([&] {
        return "22 1 0:40 / / rw - overlay overlay rw\n31 22 0:41 / " + dir.path() + " rw - tmpfs tmpfs rw\n";
    });
    // The drive type selects which mounts are searched; with -1 nothing is found.
    FindFileOnDrives("target.ini", DRIVE_RAMDISK, found);
    EXPECT_EQ(found, dir.file("b/tools/bin/target.ini"));
    FindFileOnDrives("target.ini", -1, found);
    EXPECT_EQ(found, "");
    FindPathOnDrives("tools/bin", DRIVE_RAMDISK, found);
    EXPECT_EQ(found, dir.file("b/tools/bin"));
    // An absolute path is returned as given when it lies on a drive of the requested type. It is
    // not found when the type differs or the folder is missing.
    FindPathOnDrives(dir.file("c/Tools"), DRIVE_RAMDISK, found);
    EXPECT_EQ(found, dir.file("c/Tools"));
    FindPathOnDrives(dir.file("c/Tools"), DRIVE_FIXED, found);
    EXPECT_EQ(found, "");
    FindPathOnDrives(dir.file("c/none"), DRIVE_RAMDISK, found);
    EXPECT_EQ(found, "");
    files::SetMountInfoSource({});
}

TEST(Files, DeleteMySelfRemovesTheFileAndAnEmptyFolder)
{
    TempDir dir;
    // SetSelfPath sets the file DeleteMySelf removes. With removeFolder true the folder it leaves
    // empty goes too.
    for (bool removeFolder : {false, true}) {
        const std::string folder = dir.file(removeFolder ? "with" : "without");
        platform::MakePath(folder);
        WriteFile(folder + "/Setup", "program");
        files::SetSelfPath(folder + "/Setup");
        DeleteMySelf(removeFolder, true);
        EXPECT_FALSE(Exists(folder + "/Setup"));
        EXPECT_EQ(Exists(folder), !removeFolder);
    }
    // A folder that still holds something stays.
    platform::MakePath(dir.file("busy"));
    WriteFile(dir.file("busy/Setup"), "program");
    WriteFile(dir.file("busy/other"), "x");
    files::SetSelfPath(dir.file("busy/Setup"));
    DeleteMySelf(true, false);
    EXPECT_TRUE(Exists(dir.file("busy/other")));
    // The self path is cleared so later tests see none set.
    files::SetSelfPath("");
}

}  // namespace
