// The registry against a damaged or hostile settings folder: cut-short hives, files that
// are no regular files, a lock file cut short, replaced or held, a folder open to others,
// a disk too full for a copy. Nothing may crash, hang, or lose data without a report.
#include "platform/RegistryStore.h"

#include "TestSupport.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform::registry;
using testsupport::TempDir;

std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }

std::vector<std::string> FilesWith(const std::string& folder, const std::string& part)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).find(part) != std::string::npos)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Reports made while the object lives.
class Reports {
public:
    Reports() : m_first(testsupport::ReportedErrors().size()) {}
    std::vector<std::string> Made() const
    {
        const auto& all = testsupport::ReportedErrors();
        return {all.begin() + static_cast<std::ptrdiff_t>(m_first), all.end()};
    }
    bool Any(const std::string& part) const
    {
        for (const auto& r : Made())
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::size_t m_first;
};

// Runs f in a child process whose files may not grow past limit bytes (a disk that is
// full for it); returns the child's exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& f)
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string kGoodLines = "[HKEY_CURRENT_USER\\App]\n\"Rate\"=dword:000001f4\n\"Name\"=\"kept\"\n";

}  // namespace

// A value line that is not whole makes the hive damaged: copied aside, reported once per
// start with the copy's name, the other values kept.
TEST(RegistryStoreFaults, CutShortHivesAreDamagedCopiedAsideAndReportedOnce)
{
    const struct {
        const char* what;
        std::string tail;  // after the good lines
        const char* lost;  // the value that must not load
    } cases[] = {
        {"dword of six digits", "\"Cut\"=dword:000001\n", "Cut"},
        {"byte list ending in a half byte", "\"Cut\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0\n", "Cut"},
        {"byte list ending in a comma", "\"Cut\"=hex:00,01,02,\n", "Cut"},
        {"continued byte list cut after its comma", "\"Cut\"=hex:00,01,02,\\\n", "Cut"},
        {"last line without its line end", "\"Cut\"=\"whole looking\"", "Cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string hive = dir.file("HKEY_CURRENT_USER.reg");
        const std::string damaged = "REGEDIT4\n\n" + kGoodLines + c.tail;
        testsupport::WriteFile(hive, damaged);
        Reports reports;
        {
            Store store(dir.path());
            EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "Rate")->data, std::string("\xf4\x01\0\0", 4));
            EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "Name")->data, Sz("kept"));
            EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", c.lost));
        }
        Store again(dir.path());  // the same start: no second report
        EXPECT_TRUE(again.KeyExists(HKEY_CURRENT_USER, "App"));

        const auto copies = FilesWith(dir.path(), ".corrupt-");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(testsupport::ReadFile(dir.file(copies[0])), damaged);
        ASSERT_EQ(reports.Made().size(), 1u);
        const std::string report = reports.Made()[0];
        EXPECT_NE(report.find(hive), std::string::npos) << report;
        EXPECT_NE(report.find(dir.file(copies[0])), std::string::npos) << report;
        EXPECT_NE(report.find("Defaults"), std::string::npos) << report;
    }
}

// A FIFO (or anything but a regular file) where a settings file should be never blocks:
// it is reported and reads as nothing.
TEST(RegistryStoreFaults, FilesThatAreNoRegularFilesAreNeverRead)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("HKEY_CURRENT_USER.reg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("import.reg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("settings.ini").c_str(), 0600), 0);
    Reports reports;

    Store store(dir.path());
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "App"));
    EXPECT_FALSE(store.IsWritable(HKEY_CURRENT_USER));
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "x", REG_DWORD, "1234", true), Error);
    EXPECT_TRUE(reports.Any(dir.file("HKEY_CURRENT_USER.reg")));

    const ImportResult imported = store.ImportRegFile(dir.file("import.reg"));
    EXPECT_FALSE(imported.ok);
    EXPECT_EQ(imported.errorNumber, EINVAL);

    EXPECT_EQ(platform::ini::ReadProfileString(dir.file("settings.ini"), "S", "K", "default"), "default");
    EXPECT_TRUE(reports.Any(dir.file("settings.ini")));
}

// The change counter in the lock file is never written through a mapping: a lock file cut
// short while the program runs, or one that cannot grow on a full disk, is a write error
// like any other and the hive stays as it was.
TEST(RegistryStoreFaults, LockFileCutShortOrFullDiskIsAWriteError)
{
    TempDir dir;
    Store store(dir.path());
    store.SetValue(HKEY_CURRENT_USER, "App", "a", REG_SZ, Sz("1"), true);
    ASSERT_EQ(truncate(dir.file("registry.lock").c_str(), 0), 0);
    store.SetValue(HKEY_CURRENT_USER, "App", "b", REG_SZ, Sz("2"), true);
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "a")->data, Sz("1"));
    ASSERT_EQ(truncate(dir.file("registry.lock").c_str(), 0), 0);
    Store other(dir.path());
    EXPECT_EQ(other.GetValue(HKEY_CURRENT_USER, "App", "b")->data, Sz("2"));
    {
        Store::Batch batch(store);
        store.SetValue(HKEY_CURRENT_USER, "App", "c", REG_SZ, Sz("3"), true);
    }
    EXPECT_EQ(other.GetValue(HKEY_CURRENT_USER, "App", "c")->data, Sz("3"));

    // A disk too full for the lock file's counter, then for the hive itself.
    const struct {
        const char* what;
        bool existing;  // a hive and lock file are there already
        rlim_t limit;
    } cases[] = {
        {"first write of a fresh folder", false, 4},
        {"write to a hive larger than the room left", true, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir full;
        std::string before;
        if (c.existing) {
            Store s(full.path());
            s.SetValue(HKEY_CURRENT_USER, "App", "big", REG_BINARY, std::string(2000, 'x'), true);
            before = testsupport::ReadFile(full.file("HKEY_CURRENT_USER.reg"));
        }
        const int rc = WithFileSizeLimit(c.limit, [&] {
            Store s(full.path());
            try {
                s.SetValue(HKEY_CURRENT_USER, "App", "new", REG_SZ, Sz("v"), true);
            } catch (const Error&) {
                return 3;
            }
            return 0;
        });
        EXPECT_EQ(rc, 3);
        if (c.existing) {
            EXPECT_EQ(testsupport::ReadFile(full.file("HKEY_CURRENT_USER.reg")), before);
        } else {
            EXPECT_TRUE(FilesWith(full.path(), "HKEY_CURRENT_USER.reg").empty());
        }
    }
}

// Single writes and the batch of the shut-down refuse alike when the lock file is no
// regular file or another process holds the lock past the wait; reads go on.
TEST(RegistryStoreFaults, BatchAndSingleWritesTakeTheSameBoundedLock)
{
    const struct {
        const char* what;
        bool link;  // the lock file replaced by a link; else held by another open file
    } cases[] = {
        {"lock file replaced by a link", true},
        {"lock held by another process", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            Store first(dir.path());
            first.SetValue(HKEY_CURRENT_USER, "App", "old", REG_SZ, Sz("1"), true);
        }
        const std::string lockFile = dir.file("registry.lock");
        const std::string hive = testsupport::ReadFile(dir.file("HKEY_CURRENT_USER.reg"));
        int holder = -1;
        if (c.link) {
            testsupport::WriteFile(dir.file("elsewhere"), std::string(8, '\0'));
            ASSERT_EQ(unlink(lockFile.c_str()), 0);
            ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), lockFile.c_str()), 0);
        } else {
            holder = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        Reports reports;
        Store store(dir.path());
        store.SetLockWait(std::chrono::milliseconds(50));
        EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "old")->data, Sz("1"));  // reads go on
        EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "single", REG_SZ, Sz("2"), true), Error);
        {
            Store::Batch batch(store);
            EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "batched", REG_SZ, Sz("3"), true), Error);
            EXPECT_THROW(batch.Commit(), Error);
        }
        EXPECT_EQ(testsupport::ReadFile(dir.file("HKEY_CURRENT_USER.reg")), hive);
        if (!c.link) {
            EXPECT_TRUE(reports.Any("locked by another program"));
            // Once the lock is free again, writes land.
            flock(holder, LOCK_UN);
            close(holder);
            store.SetValue(HKEY_CURRENT_USER, "App", "later", REG_SZ, Sz("4"), true);
            EXPECT_TRUE(Store(dir.path()).GetValue(HKEY_CURRENT_USER, "App", "later"));
        }
    }
}

// The registry folder gets the same check as the runtime folder.
TEST(RegistryStoreFaults, RegistryFolderMustBePrivate)
{
    // A folder of our own with a loose mode is tightened and used.
    TempDir loose;
    testsupport::WriteFile(loose.file("HKEY_CURRENT_USER.reg"), "REGEDIT4\n\n" + kGoodLines);
    ASSERT_EQ(chmod(loose.path().c_str(), 0777), 0);
    Store ours(loose.path());
    EXPECT_EQ(ours.GetValue(HKEY_CURRENT_USER, "App", "Name")->data, Sz("kept"));
    struct stat st {};
    ASSERT_EQ(stat(loose.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link, or a folder of another user, is refused with a report: nothing is read or written.
    TempDir dir;
    const std::string real = dir.file("real");
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    testsupport::WriteFile(real + "/HKEY_CURRENT_USER.reg", "REGEDIT4\n\n" + kGoodLines);
    ASSERT_EQ(symlink(real.c_str(), dir.file("link").c_str()), 0);
    std::vector<std::string> refused = {dir.file("link")};
    if (geteuid() == 0) {
        const std::string foreign = dir.file("foreign");
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        testsupport::WriteFile(foreign + "/HKEY_CURRENT_USER.reg", "REGEDIT4\n\n" + kGoodLines);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        refused.push_back(foreign);
    }
    for (const auto& folder : refused) {
        SCOPED_TRACE(folder);
        Reports reports;
        Store store(folder);
        EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", "Name"));
        EXPECT_FALSE(store.IsWritable(HKEY_CURRENT_USER));
        EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "x", REG_SZ, Sz("1"), true), Error);
        EXPECT_TRUE(reports.Any(folder));
    }
}

// A copy of a damaged hive that cannot be written leaves nothing behind, and an empty copy
// left earlier is replaced: at most one copy, never an empty one.
TEST(RegistryStoreFaults, AtMostOneCopyOfADamagedHiveAndNeverAnEmptyOne)
{
    TempDir dir;
    const std::string hive = dir.file("HKEY_CURRENT_USER.reg");
    const std::string damaged = "REGEDIT4\n\n" + kGoodLines + "\"Cut\"=dword:0001\n" + std::string(4000, ';') + "\n";
    testsupport::WriteFile(hive, damaged);

    // Starts on a full disk: no copy can be written.
    for (int start = 0; start < 3; ++start) {
        const int rc = WithFileSizeLimit(1024, [&] {
            Store s(dir.path());
            return s.GetValue(HKEY_CURRENT_USER, "App", "Name") ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
    }
    EXPECT_TRUE(FilesWith(dir.path(), ".corrupt-").empty());

    // An empty copy as an older version left it is taken over by the real one.
    struct stat st {};
    ASSERT_EQ(stat(hive.c_str(), &st), 0);
    const std::time_t mtime = st.st_mtime;
    std::tm tm {};
    localtime_r(&mtime, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    testsupport::WriteFile(hive + ".corrupt-" + stamp, "");
    for (int start = 0; start < 2; ++start) {
        Store s(dir.path());
        EXPECT_TRUE(s.GetValue(HKEY_CURRENT_USER, "App", "Name"));
    }
    const auto copies = FilesWith(dir.path(), ".corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(dir.file(copies[0])), damaged);
}
