// The registry against a damaged or hostile settings folder: cut-short hives, files that
// are no regular files, a lock file cut short, replaced or held, a folder open to others,
// a disk too full for a copy. Nothing may crash, hang, or lose data without a report.
#include "platform/RegistryStore.h"

#include "RegLockHolder.h"
#include "TestSupport.h"
#include "platform/ErrorReport.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>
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
    bool Any(const std::string& part) const { return Count(part) > 0; }
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const auto& r : Made())
            n += r.find(part) != std::string::npos;
        return n;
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
// regular file; reads go on.
TEST(RegistryStoreFaults, BatchAndSingleWritesRefuseALockFileThatIsNoRegularFile)
{
    TempDir dir;
    {
        Store first(dir.path());
        first.SetValue(HKEY_CURRENT_USER, "App", "old", REG_SZ, Sz("1"), true);
    }
    const std::string lockFile = dir.file("registry.lock");
    const std::string hive = testsupport::ReadFile(dir.file("HKEY_CURRENT_USER.reg"));
    testsupport::WriteFile(dir.file("elsewhere"), std::string(8, '\0'));
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), lockFile.c_str()), 0);
    Store store(dir.path());
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "old")->data, Sz("1"));  // reads go on
    EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "single", REG_SZ, Sz("2"), true), Error);
    {
        Store::Batch batch(store);
        EXPECT_THROW(store.SetValue(HKEY_CURRENT_USER, "App", "batched", REG_SZ, Sz("3"), true), Error);
        EXPECT_THROW(batch.Commit(), Error);
    }
    EXPECT_EQ(testsupport::ReadFile(dir.file("HKEY_CURRENT_USER.reg")), hive);
}

// Another process holds the lock for long. Reads need no lock; one wait runs out, and no
// access after it waits again (the wait is then set to an hour: an access that waited
// would miss the deadline); the lock is reported once. Changes made meanwhile are seen by
// reads at once, stay off the disk while the lock is held, and land as soon as it is
// free, beside what the other process wrote then, with no further write.
TEST(RegistryStoreFaults, AHeldLockIsWaitedForOnceAndChangesMadeMeanwhileLandWhenItIsFree)
{
    TempDir dir;
    {
        Store first(dir.path());
        first.SetValue(HKEY_CURRENT_USER, "App", "old", REG_SZ, Sz("1"), true);
        first.SetValue(HKEY_CURRENT_USER, "App", "gone", REG_SZ, Sz("2"), true);
    }
    const std::string hiveFile = dir.file("HKEY_CURRENT_USER.reg");
    const std::string hive = testsupport::ReadFile(hiveFile);
    testsupport::RegLockHolder holder(dir.path(), [&] {
        Store theirs(dir.path());
        theirs.SetValue(HKEY_CURRENT_USER, "App", "theirs", REG_SZ, Sz("t"), true);
    });
    ASSERT_TRUE(holder.Held());
    Reports reports;
    Store store(dir.path());
    const auto withoutWaiting = [&](const char* what, const std::function<void()>& f) {
        auto done = std::async(std::launch::async, f);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << what << " waited for the lock";
            holder.Release();
        }
        done.get();
    };

    store.SetLockWait(std::chrono::hours(1));
    withoutWaiting("a read", [&] { EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "old")->data, Sz("1")); });
    store.SetLockWait(std::chrono::milliseconds(50));
    store.SetValue(HKEY_CURRENT_USER, "App", "a", REG_SZ, Sz("A"), true);  // the one wait
    store.SetLockWait(std::chrono::hours(1));
    withoutWaiting("a later write", [&] {
        store.SetValue(HKEY_CURRENT_USER, "App", "b", REG_SZ, Sz("B"), true);
        EXPECT_TRUE(store.DeleteValue(HKEY_CURRENT_USER, "App", "gone"));
        Store::Batch batch(store);
        store.SetValue(HKEY_CURRENT_USER, "App\\Sub", "c", REG_SZ, Sz("C"), true);
        batch.Commit();
    });
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "a")->data, Sz("A"));
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App", "b")->data, Sz("B"));
    EXPECT_EQ(store.GetValue(HKEY_CURRENT_USER, "App\\Sub", "c")->data, Sz("C"));
    EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", "gone"));
    EXPECT_EQ(testsupport::ReadFile(hiveFile), hive);
    try {
        store.SavePending();
        ADD_FAILURE() << "changes saved while the lock is held";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not saved"), std::string::npos) << e.what();
    }
    EXPECT_EQ(reports.Count("locked by another program"), 1);

    ASSERT_EQ(holder.Release(), 0);
    EXPECT_TRUE(testsupport::WaitWithoutEvents(
        [&] {
            Store disk(dir.path());
            return disk.GetValue(HKEY_CURRENT_USER, "App\\Sub", "c") && disk.GetValue(HKEY_CURRENT_USER, "App", "theirs");
        },
        std::chrono::seconds(30)));
    Store disk(dir.path());
    for (const char* name : {"old", "a", "b", "theirs"})
        EXPECT_TRUE(disk.GetValue(HKEY_CURRENT_USER, "App", name)) << name;
    EXPECT_FALSE(disk.GetValue(HKEY_CURRENT_USER, "App", "gone"));
    EXPECT_NO_THROW(store.SavePending());
    EXPECT_EQ(reports.Count("locked by another program"), 1);
}

// A wait that ran out does not make a lock that changes hands count as held for good:
// once the other program has saved since (the change counter moved), the lock is waited
// for again as usual, and a shut-down save lands instead of being given up at once.
TEST(RegistryStoreFaults, ALockThatChangesHandsIsWaitedForAgain)
{
    TempDir dir;
    // Another program in a long batch: it holds the lock from the start, saves once midway
    // when told and lets go when told again.
    int ready[2], step[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(step, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(step[1]);
        char c = 0;
        {
            Store theirs(dir.path());
            Store::Batch batch(theirs);
            theirs.SetValue(HKEY_CURRENT_USER, "App", "theirs", REG_SZ, Sz("t"), true);
            if (::write(ready[1], "1", 1) != 1 || ::read(step[0], &c, 1) != 1)
                _exit(2);
            batch.Commit();
            if (::write(ready[1], "2", 1) != 1)
                _exit(2);
            while (::read(step[0], &c, 1) < 0 && errno == EINTR) {
            }  // until the test lets go or ends
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(step[0]);
    const auto waitFor = [&](char expected) {
        char c = 0;
        return ::read(ready[0], &c, 1) == 1 && c == expected;
    };
    ASSERT_TRUE(waitFor('1'));
    Reports reports;
    Store store(dir.path());
    store.SetLockWait(std::chrono::milliseconds(50));
    store.SetValue(HKEY_CURRENT_USER, "App", "ours", REG_SZ, Sz("o"), true);  // the wait runs out
    EXPECT_EQ(reports.Count("locked by another program"), 1);
    ASSERT_EQ(::write(step[1], "s", 1), 1);
    ASSERT_TRUE(waitFor('2'));  // they saved, and still hold the lock

    store.SetLockWait(std::chrono::hours(1));
    auto saved = std::async(std::launch::async, [&] { store.SavePending(); });
    // A save that would give up at once has done so before they let go; one that waits saves.
    saved.wait_for(std::chrono::milliseconds(200));
    ::close(step[1]);
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NO_THROW(saved.get());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    Store disk(dir.path());
    EXPECT_TRUE(disk.GetValue(HKEY_CURRENT_USER, "App", "theirs"));
    EXPECT_TRUE(disk.GetValue(HKEY_CURRENT_USER, "App", "ours"));
    EXPECT_EQ(reports.Count("locked by another program"), 1);
}

// The changes that waited for the lock are saved by a thread of the store; what that
// save finds to report (here a link put in the hive's place meanwhile) is reported on the
// thread of the program's next access, never from the store's own thread.
TEST(RegistryStoreFaults, WhatTheRetryFindsIsReportedOnTheProgramsThread)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string hive = dir.file("HKEY_CURRENT_USER.reg");
    testsupport::WriteFile(elsewhere.file("planted.reg"), "REGEDIT4\n");
    std::vector<std::pair<std::string, bool>> reports;  // text, made on this thread
    const auto self = std::this_thread::get_id();
    platform::SetErrorReporter([&](const std::string& text) { reports.emplace_back(text, std::this_thread::get_id() == self); });
    {
        testsupport::RegLockHolder holder(dir.path());
        ASSERT_TRUE(holder.Held());
        Store store(dir.path());
        store.SetLockWait(std::chrono::milliseconds(50));
        store.SetValue(HKEY_CURRENT_USER, "App", "a", REG_SZ, Sz("A"), true);
        ASSERT_EQ(symlink(elsewhere.file("planted.reg").c_str(), hive.c_str()), 0);
        ASSERT_EQ(holder.Release(), 0);
        // Looked at without a store of this process, which would read (and report) it.
        ASSERT_TRUE(testsupport::WaitWithoutEvents(
            [&] {
                struct stat st {};
                return FilesWith(dir.path(), ".foreign-").size() == 1 && lstat(hive.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode);
            },
            std::chrono::seconds(30)));
        EXPECT_NE(testsupport::ReadFile(hive).find("\"a\"=\"A\""), std::string::npos);
        store.KeyExists(HKEY_CURRENT_USER, "App");
    }
    platform::SetErrorReporter({});
    int planted = 0;
    for (const auto& [text, here] : reports) {
        EXPECT_TRUE(here) << text;
        planted += text.find(hive + " is a link") != std::string::npos;
    }
    EXPECT_EQ(planted, 1);
}

// In a folder left open to others, a hive planted by someone else (a link to a file, a
// file of another user) is never read: the folder is tightened first, the planted hive is
// reported once by name, and the first save moves it aside and keeps only the user's own
// settings.
TEST(RegistryStoreFaults, HivesPlantedInAnOpenFolderAreNeverRead)
{
    const std::string planted = "REGEDIT4\n\n[HKEY_CURRENT_USER\\App]\n\"LogPath\"=\"/etc\"\n";
    const struct {
        const char* what;
        bool link;
        bool otherUser;  // needs root to make
    } cases[] = {
        {"link to a file", true, false},
        {"file of another user", false, true},
        {"link of another user to a file of another user", true, true},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUser && geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempDir dir;
        TempDir elsewhere;
        const std::string hive = dir.file("HKEY_CURRENT_USER.reg");
        const std::string target = elsewhere.file("planted.reg");
        if (c.link) {
            testsupport::WriteFile(target, planted);
            ASSERT_EQ(symlink(target.c_str(), hive.c_str()), 0);
        } else {
            testsupport::WriteFile(hive, planted);
        }
        if (c.otherUser) {
            ASSERT_EQ(lchown(hive.c_str(), 65534, 65534), 0);
            if (c.link)
                ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        Reports reports;
        {
            Store store(dir.path());
            EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", "LogPath"));
            struct stat st {};
            ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            store.SetValue(HKEY_CURRENT_USER, "App", "Rate", REG_DWORD, "1234", true);
            EXPECT_FALSE(store.GetValue(HKEY_CURRENT_USER, "App", "LogPath"));
        }
        Store again(dir.path());
        EXPECT_FALSE(again.GetValue(HKEY_CURRENT_USER, "App", "LogPath"));
        EXPECT_TRUE(again.GetValue(HKEY_CURRENT_USER, "App", "Rate"));
        struct stat st {};
        ASSERT_EQ(lstat(hive.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        const auto aside = FilesWith(dir.path(), ".foreign-");
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_EQ(lstat(dir.file(aside[0]).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        if (c.link)
            EXPECT_EQ(testsupport::ReadFile(target), planted);
        EXPECT_EQ(reports.Count(hive), 1);
    }
    if (skipped)
        GTEST_SKIP() << "files of another user can only be made by root; the link was checked";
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
