#include "RegistryStore.h"

#include "Debug.h"
#include "ErrorReport.h"
#include "Folders.h"
#include "RegistryTree.h"
#include "SysError.h"
#include "TempFolder.h"
#include "Text.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::registry {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRecheckInterval = std::chrono::seconds(1);
constexpr off_t kMaxHiveFileSize = 256 * 1024 * 1024;
constexpr const char* kLockFileName = "registry.lock";
constexpr auto kDefaultLockWait = std::chrono::milliseconds(500);
constexpr auto kRetryInterval = std::chrono::milliseconds(100);

struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeSec = 0;
    long mtimeNsec = 0;

    static FileId Of(const struct stat& st)
    {
        FileId id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtimeSec = st.st_mtim.tv_sec;
        id.mtimeNsec = st.st_mtim.tv_nsec;
        return id;
    }
    bool operator==(const FileId&) const = default;
};

struct Hive {
    HKEY root = 0;
    std::string file;
    Key top;
    bool loaded = false;
    bool unreadable = false;
    bool writable = false;
    bool dirty = false;  // changed inside a batch, not saved yet
    FileId id;
    FileId foreign;  // a link or a file of another user in the hive's place: never read
    FileId copiedAside;  // the damaged file last copied aside
    std::string copyName;  // where it was copied; "" when no copy could be kept
    std::uint64_t validGen = ~std::uint64_t(0);
    Clock::time_point lastCheck;
};

std::string ErrnoText(int err) { return platform::SysErrorText(err); }

bool Accessible(const std::string& path, int mode) { return ::access(path.c_str(), mode) == 0; }

// Whether a file can be made in the folder: the folder, or its nearest existing parent, is writable.
bool FolderWritable(std::string folder)
{
    while (!folder.empty()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && Accessible(folder, W_OK | X_OK);
        if (errno != ENOENT)
            return false;
        const auto slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        if (folder == "/")
            return Accessible(folder, W_OK | X_OK);
    }
    return false;
}

// The reason a file could not be read, for reports.
std::string ReadErrorText(int err) { return err == EINVAL ? "it is not a regular file" : ErrnoText(err); }

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An flock taken within a time limit, so another process that holds the lock for long
// never stops this one for good. A fd of -1 (no lock file yet) is "held" at once.
class FileLock {
public:
    FileLock(int fd, int op, std::chrono::milliseconds limit) : m_fd(fd)
    {
        if (m_fd < 0) {
            m_held = true;
            return;
        }
        const auto deadline = Clock::now() + limit;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(m_fd, op | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || Clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    ~FileLock()
    {
        if (m_held && m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

void CheckName(std::string_view name)
{
    if (name.size() > kMaxValueNameLength)
        throw Error("The value name is longer than 16383 bytes");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            throw Error("The value name \"" + std::string(name) + "\" holds a control character");
}

}  // namespace

struct Store::Impl {
    std::string folder;
    std::recursive_mutex mutex;
    Hive hives[2];
    int lockFd = -1;
    bool lockWritable = false;
    std::chrono::milliseconds lockWait = kDefaultLockWait;
    bool lockStuck = false;  // a wait for the lock ran out: until it is had again, nobody waits
    std::uint64_t stuckGen = 0;  // the change counter when it ran out
    int batchDepth = 0;
    std::unique_ptr<FileLock> batchLock;
    std::string batchError;  // why the batch's writes are refused; "" when they can go ahead
    // Changes made while another program held the lock, in order: in memory (reads see
    // them), saved by the next write that gets the lock or by the retry thread.
    std::vector<Change> pending;
    std::thread retrier;
    std::condition_variable_any retryWake;
    bool retrying = false;
    bool stopping = false;
    std::uint64_t lockedGen = 0;  // the change counter when the exclusive lock was last had
    // Reports of the retry thread, made by the next access of another thread: the program's
    // reporter is not for use from any thread.
    std::vector<std::pair<std::string, std::string>> heldReports;
    bool staleCleaned = false;
    bool folderChecked = false;  // the folder exists and passed the private-folder check
    bool folderRefused = false;  // it failed the check: nothing is read from it or written

    explicit Impl(std::string dir) : folder(std::move(dir))
    {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        hives[0].root = HKEY_CURRENT_USER;
        hives[1].root = HKEY_LOCAL_MACHINE;
        for (auto& h : hives)
            h.file = folder + "/" + std::string(RootName(h.root)) + ".reg";
    }

    ~Impl()
    {
        std::unique_lock guard(mutex);
        StopRetrying(guard);
        if (!pending.empty()) {
            try {
                if (!SavePending(WaitLimit()))
                    platform::DebugLine("registry", NotSavedText());
            } catch (const std::exception& e) {
                platform::DebugLine("registry", e.what());
            }
        }
        CloseLock();
    }

    // What list() collects from the key at path, read under the lock; none for a missing key.
    template <typename List>
    std::vector<std::string> NamesIn(HKEY root, std::string_view path, List list)
    {
        std::vector<std::string> out;
        Hive* h = HiveFor(root);
        if (!h)
            return out;
        std::lock_guard guard(mutex);
        if (const Key* k = FindKey(*h, path))
            list(*k, out);
        return out;
    }

    Hive* HiveFor(HKEY root)
    {
        for (auto& h : hives)
            if (h.root == root)
                return &h;
        return nullptr;
    }

    void CloseLock()
    {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        lockWritable = false;
    }

    std::string RefusedText() const
    {
        return "The settings folder " + folder +
               " is not private to this user (it must be a folder of the user's own, not a link): settings are "
               "neither read from it nor saved there";
    }

    // The folder must be the user's own, not a link, with no access for others (a looser
    // mode is tightened). A missing folder is made for a writer and has nothing to read.
    // False (errno set) when it is missing, cannot be made, or is refused.
    bool FolderReady(bool forWrite)
    {
        if (folderChecked)
            return true;
        if (folderRefused) {
            errno = EPERM;
            return false;
        }
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT || !forWrite)
                return false;
            const auto slash = folder.find_last_of('/');
            if (slash != std::string::npos && slash > 0 && !platform::MakePath(folder.substr(0, slash), 0700))
                return false;
            if (!platform::temp::EnsurePrivateDir(folder))
                return false;
        } else if (!platform::temp::CheckPrivateDir(folder)) {
            folderRefused = true;
            platform::ReportErrorOnce("folder:" + folder, RefusedText() + ".");
            errno = EPERM;
            return false;
        }
        folderChecked = true;
        return true;
    }

    // Opens the lock file (creating it for writers). Its first eight bytes are a change
    // counter, read and written with pread/pwrite: never through a mapping, which would
    // fault when the file is cut short or its block cannot be allocated on a full disk.
    bool OpenLock(bool forWrite)
    {
        if (lockFd >= 0 && (lockWritable || !forWrite))
            return true;
        if (batchLock)
            return lockFd >= 0;
        CloseLock();
        const std::string path = folder + "/" + kLockFileName;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (forWrite ? O_CREAT : 0), 0600);
        const bool writable = fd >= 0;
        if (fd < 0 && !forWrite)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return false;
        }
        if (writable && st.st_size < static_cast<off_t>(sizeof(std::uint64_t))) {
            const std::uint64_t zero = 0;
            if (::pwrite(fd, &zero, sizeof zero, 0) != static_cast<ssize_t>(sizeof zero)) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return false;
            }
        }
        lockFd = fd;
        lockWritable = writable;
        return true;
    }

    std::uint64_t ReadGen() const
    {
        std::uint64_t g = 0;
        if (lockFd < 0 || ::pread(lockFd, &g, sizeof g, 0) != static_cast<ssize_t>(sizeof g))
            return 0;
        return g;
    }
    // Under the exclusive lock: tells every process that the registry changes. False with
    // errno when the counter cannot be written (full disk, damaged lock file).
    bool BumpGen()
    {
        if (lockFd < 0 || !lockWritable) {
            errno = EBADF;
            return false;
        }
        const std::uint64_t g = ReadGen() + 1;
        const ssize_t n = ::pwrite(lockFd, &g, sizeof g, 0);
        if (n != static_cast<ssize_t>(sizeof g)) {
            if (n >= 0)
                errno = ENOSPC;
            return false;
        }
        return true;
    }

    std::string LockedText() const
    {
        return "The settings folder " + folder + " is locked by another program";
    }

    void CleanStaleTemporaries()
    {
        if (staleCleaned)
            return;
        staleCleaned = true;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        while (dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.find(".reg.tmp.") != std::string_view::npos)
                ::unlinkat(::dirfd(dir), e->d_name, 0);
        }
        ::closedir(dir);
    }

    // Brings the hive in memory up to date with its file, with the changes still waiting for
    // the lock applied again on top. Needs no lock: a hive file is only ever replaced whole.
    void ReloadIfChanged(Hive& h)
    {
        struct stat st {};
        FileId id;
        bool own = true;
        if (::lstat(h.file.c_str(), &st) == 0) {
            id = FileId::Of(st);
            own = !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
        }
        h.writable = FolderWritable(folder) && (!own || !id.exists || Accessible(h.file, W_OK));
        if (h.loaded && id == h.id)
            return;
        Load(h, id, own);
        for (const auto& c : pending) {
            if (c.root != h.root)
                continue;
            try {
                c.ApplyTo(h.top);
            } catch (const Error& e) {
                platform::DebugLine("registry", std::string("A change waiting for the lock no longer applies: ") + e.what());
            }
        }
    }

    // A link or a file of another user stands in the hive's place (planted while the folder
    // was open to others): it is never read, is reported once by name, and is moved aside by
    // the next save.
    void SetForeign(Hive& h)
    {
        struct stat st {};
        std::string what = "no longer there";
        if (::lstat(h.file.c_str(), &st) == 0) {
            h.foreign = h.id = FileId::Of(st);
            what = S_ISLNK(st.st_mode) ? "a link" : "a file of another user (user id " + std::to_string(st.st_uid) + ")";
        }
        platform::DebugLine("registry", h.file + " is " + what + ": not read");
        Report("foreign:" + h.file,
                                  "The settings file " + h.file + " is " + what +
                                      ", not a file of this user's own: it is not read, and it is moved aside when "
                                      "settings are next saved.");
    }

    // Under the exclusive lock, before a save: a link or a file of another user in the hive's
    // place is renamed to "<hive>.foreign-<yyyymmdd-hhmmss>", kept for a look and
    // never read. Throws Error when it cannot be moved.
    void MoveForeignAside(Hive& h)
    {
        if (!h.foreign.exists)
            return;
        struct stat st {};
        if (::lstat(h.file.c_str(), &st) != 0 || !(FileId::Of(st) == h.foreign)) {
            h.foreign = FileId{};  // gone already
            return;
        }
        const std::time_t now = std::time(nullptr);
        std::tm tm {};
        localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        std::string name = h.file + ".foreign-" + stamp;
        for (int n = 1;; ++n) {
            if (::renameat2(AT_FDCWD, h.file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
                break;
            if (errno != EEXIST || n >= 100)
                throw Error("The settings file " + h.file + " is not this user's own and cannot be moved aside: " +
                            ErrnoText(errno));
            name = h.file + ".foreign-" + stamp + "-" + std::to_string(n);
        }
        platform::DebugLine("registry", h.file + " moved aside to " + name);
        h.foreign = FileId{};
        h.id = FileId{};
    }

    void Load(Hive& h, const FileId& id, bool own)
    {
        h.top = Key{};
        h.loaded = true;
        h.unreadable = false;
        h.dirty = false;
        h.id = id;
        h.foreign = FileId{};
        if (!id.exists)
            return;
        if (!own) {
            SetForeign(h);
            return;
        }
        std::string text;
        struct stat st {};
        if (const int err = platform::ReadOwnRegularFile(h.file, text, kMaxHiveFileSize, st)) {
            if (err == ELOOP || err == EPERM) {
                SetForeign(h);  // replaced since it was looked at
                return;
            }
            h.unreadable = true;
            platform::DebugLine("registry", "Cannot read " + h.file + ": " + ReadErrorText(err));
            Report("unreadable:" + h.file, "The settings file " + h.file + " cannot be read (" + ReadErrorText(err) +
                                                   "): defaults are used, and changed settings are not saved to it.");
            return;
        }
        h.id = FileId::Of(st);  // what was read, should the file have been replaced meanwhile
        if (text.empty())
            return;
        // The saver ends every line; a last line without its end was cut short and is not read.
        std::string_view whole = text;
        const bool cutShort = whole.back() != '\n';
        if (cutShort)
            whole = whole.substr(0, whole.find_last_of('\n') + 1);
        const RegParse parse = ParseRegText(whole);
        int bad = static_cast<int>(parse.badLines.size()) + (cutShort ? 1 : 0);
        for (const auto& op : parse.ops) {
            if (op.root != h.root) {
                ++bad;
                continue;
            }
            std::vector<std::string_view> names;
            SplitKeyPath(op.path, names);
            switch (op.kind) {
            case RegOp::CreateKey: {
                Key* k = &h.top;
                for (auto n : names)
                    k = k->FindOrCreate(n);
                break;
            }
            case RegOp::DeleteKey:
                if (names.empty())
                    ++bad;  // never the whole hive
                else
                    EraseKeyAt(h.top, names);
                break;
            case RegOp::SetValue:
            case RegOp::DeleteValue: {
                Key* k = &h.top;
                for (auto n : names)
                    k = k->FindOrCreate(n);
                ApplyValue(*k, op.name, op.kind == RegOp::SetValue, op.type, op.data);
                break;
            }
            }
        }
        if (!parse.headerOk || bad > 0) {
            const std::string why =
                parse.headerOk ? std::to_string(bad) + " bad lines skipped" : std::string("no registry header");
            platform::DebugLine("registry", h.file + " is damaged: " + why);
            std::string copyError;
            const std::string copy = CopyAside(h, text, copyError);
            Report("damaged:" + h.file,
                       "The settings file " + h.file + " is damaged (" + why + "). " +
                           (copy.empty() ? "No copy of it could be kept (" + copyError + ")."
                                         : "A copy of it was kept as " + copy + ".") +
                           " Defaults replace the settings that could not be read.");
        }
    }

    // The copy is named after the damaged file's modification time, so every process that
    // meets the same damaged file finds the copy already made. There is at most one copy of
    // a damaged file and never an empty one: a copy that fails is removed again, and an
    // empty one left by an earlier failure is replaced. Returns the copy's name, or "" with
    // the reason in error.
    std::string CopyAside(Hive& h, const std::string& text, std::string& error)
    {
        if (h.copiedAside == h.id)
            return h.copyName;
        h.copiedAside = h.id;
        h.copyName.clear();
        const std::time_t mtime = static_cast<std::time_t>(h.id.mtimeSec);
        std::tm tm {};
        localtime_r(&mtime, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        std::string name = h.file + ".corrupt-" + stamp;
        int fd = -1;
        for (int n = 1; n < 100; ++n) {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0 || errno != EEXIST)
                break;
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && ::unlink(name.c_str()) == 0) {
                --n;  // an empty copy left by a failed attempt: take its place
                continue;
            }
            if (st.st_size == static_cast<off_t>(text.size()))
                return h.copyName = name;  // kept already
            name = h.file + ".corrupt-" + stamp + "-" + std::to_string(n);
        }
        if (fd < 0) {
            error = ErrnoText(errno);
            platform::DebugLine("registry", "Cannot keep a copy of the damaged " + h.file + ": " + error);
            return {};
        }
        const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(name.c_str());
            error = ErrnoText(err);
            platform::DebugLine("registry", "Cannot write " + name + ": " + error);
            return {};
        }
        platform::DebugLine("registry", "Damaged hive copied to " + name);
        return h.copyName = name;
    }

    // Reports once per process what the key names (ReportErrorOnce).
    void Report(const std::string& key, const std::string& text)
    {
        if (std::this_thread::get_id() == retrier.get_id()) {
            heldReports.emplace_back(key, text);
            return;
        }
        ReportHeld();
        platform::ReportErrorOnce(key, text);
    }

    void ReportHeld()
    {
        if (heldReports.empty() || std::this_thread::get_id() == retrier.get_id())
            return;
        const auto held = std::move(heldReports);
        heldReports.clear();
        for (const auto& [key, text] : held)
            platform::ReportErrorOnce(key, text);
    }

    // Brings the cached hive up to date for a reader.
    void Refresh(Hive& h)
    {
        ReportHeld();
        if (batchDepth > 0 && h.loaded)
            return;
        const auto now = Clock::now();
        if (h.loaded && lockFd >= 0 && ReadGen() == h.validGen && now - h.lastCheck < kRecheckInterval)
            return;
        if (!FolderReady(false)) {
            // Nothing to read: a folder not made yet, or one refused by the check.
            h.top = Key{};
            h.loaded = true;
            h.unreadable = folderRefused;
            h.writable = !folderRefused && FolderWritable(folder);
            h.id = FileId{};
            h.lastCheck = now;
            return;
        }
        // No lock: a hive is replaced whole by a rename, and writers count up after it.
        OpenLock(false);
        const std::uint64_t g = ReadGen();
        ReloadIfChanged(h);
        h.validGen = g;
        h.lastCheck = now;
    }

    Key* FindKey(Hive& h, std::string_view path)
    {
        std::vector<std::string_view> names;
        if (!SplitKeyPath(path, names))
            return nullptr;
        Refresh(h);
        Key* k = &h.top;
        for (auto n : names) {
            k = k->Find(n);
            if (!k)
                return nullptr;
        }
        return k;
    }

    void Save(Hive& h)
    {
        std::string text = "REGEDIT4\n";
        std::string path;
        SerializeKey(h.top, path, h.root, text);
        const std::string tmp = h.file + ".tmp." + std::to_string(::getpid());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) {
            ::unlink(tmp.c_str());  // left by an earlier process of the same id
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (fd < 0)
            throw Error("Cannot save the registry file " + h.file + ": " + ErrnoText(errno));
        struct stat st {};
        if (!WriteAll(fd, text) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw Error("Cannot save the registry file " + h.file + ": " + ErrnoText(err));
        }
        ::close(fd);
        if (::rename(tmp.c_str(), h.file.c_str()) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            throw Error("Cannot save the registry file " + h.file + ": " + ErrnoText(err));
        }
        h.id = FileId::Of(st);
        h.dirty = false;
    }

    // No wait while the lock is stuck. It is stuck from a wait that ran out until the lock
    // is had, or until another program has saved since (the change counter moved): then the
    // lock changes hands and is worth the usual wait.
    std::chrono::milliseconds WaitLimit()
    {
        if (lockStuck && lockFd >= 0 && ReadGen() != stuckGen)
            lockStuck = false;
        return lockStuck ? std::chrono::milliseconds(0) : lockWait;
    }

    // A wait for the lock ran out: nobody waits again until the lock has been had, and the
    // lock is reported once.
    void LockMissed()
    {
        lockStuck = true;
        stuckGen = ReadGen();
        platform::ReportErrorOnce("locked:" + folder,
                                  LockedText() + ": changed settings are kept and saved as soon as it is free.");
    }

    std::string NotSavedText() const
    {
        return LockedText() + ": " + std::to_string(pending.size()) + " changed settings were not saved";
    }

    bool HasPending(const Hive& h) const
    {
        for (const auto& c : pending)
            if (c.root == h.root)
                return true;
        return false;
    }

    void DropPending(HKEY root)
    {
        std::erase_if(pending, [root](const Change& c) { return c.root == root; });
    }

    // Without the lock: the change is made in memory (reads see it) and waits for the lock.
    bool Defer(Hive& h, const Change& c)
    {
        CheckWritable(h);
        const bool changed = c.ApplyTo(h.top);
        if (changed) {
            pending.push_back(c);
            StartRetrying();
        }
        return changed;
    }

    // Under the exclusive lock: saves the hive (moving aside what is not the user's own in
    // its place) and drops its changes that waited for the lock. Writers count up after the
    // save, so a reader that sees the new count finds the new file.
    void SaveLocked(Hive& h)
    {
        MoveForeignAside(h);
        try {
            Save(h);
        } catch (...) {
            h.loaded = false;  // drop the unsaved change: the next access rereads the file
            throw;
        }
        DropPending(h.root);
    }

    // Just after the exclusive lock was had: notes the change counter as it is then and
    // counts it up. False with errno when it cannot be written.
    bool LockTaken()
    {
        lockedGen = ReadGen();
        return BumpGen();
    }

    // Under the exclusive lock: the hive as its file is now, current as of the lock.
    void ReloadLocked(Hive& h)
    {
        ReloadIfChanged(h);
        h.validGen = lockedGen;
        h.lastCheck = Clock::now();
    }

    // After the saves under the lock: counts up after them. A hive that was current when the
    // lock was had is current still (nobody else wrote meanwhile); any other one is looked
    // at again by the next access, since another process may have written it before.
    void Settled()
    {
        BumpGen();
        const std::uint64_t g = ReadGen();
        for (auto& h : hives)
            if (h.validGen == lockedGen)
                h.validGen = g;
    }

    // Applies the change under the exclusive lock and saves it with the changes that waited
    // for the lock. When the lock is not had in time the change waits for it.
    bool Modify(const Change& c)
    {
        Hive* h = HiveFor(c.root);
        if (!h)
            throw Error("The registry hive " + (RootName(c.root).empty() ? std::string("?") : std::string(RootName(c.root))) +
                        " cannot be written");
        std::lock_guard guard(mutex);
        ReportHeld();
        if (batchDepth > 0) {
            if (!batchError.empty())
                throw Error(batchError);
            if (!batchLock)
                return Defer(*h, c);
            CheckWritable(*h);
            const bool changed = c.ApplyTo(h->top);
            h->dirty = h->dirty || changed;
            return changed;
        }
        const std::string refused = PrepareWrite();
        if (!refused.empty())
            throw Error(refused);
        FileLock lock(lockFd, LOCK_EX, WaitLimit());
        if (!lock.Held()) {
            LockMissed();
            Refresh(*h);
            return Defer(*h, c);
        }
        lockStuck = false;
        if (!LockTaken())
            throw Error("Cannot write to the registry folder " + folder + ": " + ErrnoText(errno));
        CleanStaleTemporaries();
        ReloadLocked(*h);
        CheckWritable(*h);
        const bool changed = c.ApplyTo(h->top);
        if (changed || HasPending(*h))
            SaveLocked(*h);
        SaveOtherPending();
        Settled();
        return changed;
    }

    // Under the exclusive lock: the changes of every hive that waited for it.
    void SaveOtherPending()
    {
        for (auto& h : hives) {
            if (!HasPending(h))
                continue;
            try {
                ReloadLocked(h);
                CheckWritable(h);
                SaveLocked(h);
            } catch (const std::exception& e) {
                platform::DebugLine("registry", e.what());
            }
        }
    }

    // Saves the changes that waited for the lock, waiting for it at most limit; false when
    // the lock is still held. Throws Error when a save fails.
    bool SavePending(std::chrono::milliseconds limit)
    {
        if (pending.empty())
            return true;
        if (batchLock) {
            SaveDirty();
            return true;
        }
        if (!OpenLock(true))
            throw Error("Cannot write to the registry folder " + folder + ": " + ErrnoText(errno));
        FileLock lock(lockFd, LOCK_EX, limit);
        if (!lock.Held())
            return false;
        lockStuck = false;
        if (!LockTaken())
            throw Error("Cannot write to the registry folder " + folder + ": " + ErrnoText(errno));
        for (auto& h : hives) {
            if (!HasPending(h))
                continue;
            ReloadLocked(h);
            CheckWritable(h);
            SaveLocked(h);
        }
        Settled();
        return true;
    }

    // A thread saves the changes that wait for the lock as soon as it is free.
    void StartRetrying()
    {
        if (retrying || stopping)
            return;
        if (retrier.joinable())
            retrier.join();  // one that has finished: it gave up the mutex for good
        retrying = true;
        retrier = std::thread([this] { RetryLoop(); });
    }

    void RetryLoop()
    {
        std::unique_lock guard(mutex);
        while (!stopping && !pending.empty()) {
            retryWake.wait_for(guard, kRetryInterval);
            if (stopping || pending.empty())
                continue;
            try {
                if (SavePending(std::chrono::milliseconds(0)))
                    break;
            } catch (const std::exception& e) {
                platform::DebugLine("registry", std::string("Changed settings not saved: ") + e.what());
                break;  // the next write or SavePending tries again and reports
            }
        }
        retrying = false;
    }

    void StopRetrying(std::unique_lock<std::recursive_mutex>& guard)
    {
        stopping = true;
        retryWake.notify_all();
        if (retrier.joinable()) {
            guard.unlock();
            retrier.join();
            guard.lock();
        }
    }

    void CheckWritable(Hive& h)
    {
        if (h.unreadable)
            throw Error("The registry file " + h.file + " cannot be read, so it is not changed");
        if (!h.writable)
            throw Error("The registry folder " + folder + " is read-only");
    }

    // The folder checked (and made) and the lock file open for a write; "" or why not.
    std::string PrepareWrite()
    {
        if (!FolderReady(true))
            return folderRefused ? RefusedText() : "Cannot write to the registry folder " + folder + ": " + ErrnoText(errno);
        if (!OpenLock(true))
            return "Cannot write to the registry folder " + folder + ": " +
                   (errno == EINVAL || errno == ELOOP ? std::string("its lock file is no regular file") : ErrnoText(errno));
        return {};
    }

    // A batch takes the same lock as a single write; without it, its changes wait for the
    // lock as single ones do.
    void BeginBatch()
    {
        mutex.lock();
        if (batchDepth++ > 0)
            return;
        batchError = PrepareWrite();
        if (!batchError.empty())
            return;
        batchLock = std::make_unique<FileLock>(lockFd, LOCK_EX, WaitLimit());
        if (!batchLock->Held()) {
            batchLock.reset();
            LockMissed();
        } else {
            lockStuck = false;
            if (!LockTaken()) {
                batchError = "Cannot write to the registry folder " + folder + ": " + ErrnoText(errno);
                batchLock.reset();
                return;
            }
            CleanStaleTemporaries();
        }
        for (auto& h : hives) {
            if (batchLock)
                ReloadLocked(h);
            else
                ReloadIfChanged(h);  // the batch's changes wait for the lock
        }
    }

    // Saves what the batch changed and what waited for the lock; nothing while the lock is
    // not had (the changes wait for it).
    void SaveDirty()
    {
        if (!batchError.empty())
            throw Error(batchError);
        if (!batchLock)
            return;
        bool saved = false;
        for (auto& h : hives) {
            const bool waiting = HasPending(h) && !h.unreadable && h.writable;
            if (!h.dirty && !waiting)
                continue;
            try {
                SaveLocked(h);
            } catch (...) {
                h.dirty = false;
                throw;
            }
            saved = true;
        }
        if (saved)
            Settled();
    }

    void EndBatch()
    {
        if (--batchDepth == 0) {
            try {
                if (batchError.empty())
                    SaveDirty();
            } catch (const std::exception& e) {
                platform::DebugLine("registry", e.what());
            }
            // Without the lock, another process may have written during the batch.
            if (batchLock) {
                const std::uint64_t g = ReadGen();
                for (auto& h : hives)
                    if (h.validGen == lockedGen)
                        h.validGen = g;
            }
            batchLock.reset();
            batchError.clear();
        }
        mutex.unlock();
    }
};

Store::Store(std::string folder) : m_impl(std::make_unique<Impl>(std::move(folder))) {}
Store::~Store() = default;

const std::string& Store::Folder() const { return m_impl->folder; }

void Store::SetLockWait(std::chrono::milliseconds limit)
{
    std::lock_guard guard(m_impl->mutex);
    m_impl->lockWait = limit;
}

bool Store::KeyExists(HKEY root, std::string_view path)
{
    Hive* h = m_impl->HiveFor(root);
    if (!h)
        return false;
    std::lock_guard guard(m_impl->mutex);
    return m_impl->FindKey(*h, path) != nullptr;
}

void Store::CreateKey(HKEY root, std::string_view path)
{
    std::vector<std::string_view> names;
    if (!SplitKeyPath(path, names))
        throw Error("The registry key \"" + std::string(path) + "\" is not a valid key path");
    m_impl->Modify(Change(RegOp::CreateKey, root, names));
}

std::optional<Value> Store::GetValue(HKEY root, std::string_view path, std::string_view name)
{
    Hive* h = m_impl->HiveFor(root);
    if (!h)
        return std::nullopt;
    std::lock_guard guard(m_impl->mutex);
    Key* k = m_impl->FindKey(*h, path);
    if (!k)
        return std::nullopt;
    if (const Value* v = k->FindValue(name))
        return *v;
    return std::nullopt;
}

void Store::SetValue(HKEY root, std::string_view path, std::string_view name, std::uint32_t type,
                     std::string_view data, bool create)
{
    std::vector<std::string_view> names;
    if (!SplitKeyPath(path, names))
        throw Error("The registry key \"" + std::string(path) + "\" is not a valid key path");
    CheckName(name);
    if (data.size() > kMaxValueSize)
        throw Error("The value \"" + std::string(name) + "\" is larger than 1 MiB");
    Change c(RegOp::SetValue, root, names);
    c.name = std::string(name);
    c.type = type;
    c.data = std::string(data);
    c.create = create;
    m_impl->Modify(c);
}

std::vector<std::string> Store::ValueNames(HKEY root, std::string_view path)
{
    return m_impl->NamesIn(root, path, [](const Key& k, std::vector<std::string>& out) {
        for (const auto& v : k.values)
            out.push_back(v.name);
    });
}

std::vector<std::string> Store::SubKeyNames(HKEY root, std::string_view path)
{
    return m_impl->NamesIn(root, path, [](const Key& k, std::vector<std::string>& out) {
        for (const auto& [name, child] : k.subkeys)
            out.push_back(child->name);
    });
}

bool Store::DeleteValue(HKEY root, std::string_view path, std::string_view name)
{
    std::vector<std::string_view> names;
    if (!SplitKeyPath(path, names) || !m_impl->HiveFor(root))
        return false;
    Change c(RegOp::DeleteValue, root, names);
    c.name = std::string(name);
    return m_impl->Modify(c);
}

bool Store::DeleteKeyTree(HKEY root, std::string_view path)
{
    std::vector<std::string_view> names;
    if (!SplitKeyPath(path, names) || names.empty() || !m_impl->HiveFor(root))
        return false;  // a hive's top key is never deleted
    return m_impl->Modify(Change(RegOp::DeleteKey, root, names));
}

bool Store::IsWritable(HKEY root)
{
    Hive* h = m_impl->HiveFor(root);
    if (!h)
        return false;
    std::lock_guard guard(m_impl->mutex);
    m_impl->Refresh(*h);
    return h->writable && !h->unreadable;
}

ImportResult Store::ImportRegText(std::string_view text)
{
    ImportResult result;
    const RegParse parse = ParseRegText(text);
    if (!parse.headerOk) {
        result.errorNumber = EINVAL;
        return result;
    }
    result.ok = true;
    result.failedLines = static_cast<int>(parse.badLines.size());
    Batch batch(*this);
    for (const auto& op : parse.ops) {
        try {
            switch (op.kind) {
            case RegOp::CreateKey:
                CreateKey(op.root, op.path);
                break;
            case RegOp::DeleteKey:
                if (!m_impl->HiveFor(op.root) || op.path.empty())
                    throw Error("this key cannot be deleted");
                DeleteKeyTree(op.root, op.path);
                break;
            case RegOp::SetValue:
                SetValue(op.root, op.path, op.name, op.type, op.data, true);
                break;
            case RegOp::DeleteValue:
                if (!m_impl->HiveFor(op.root))
                    throw Error("unknown hive");
                DeleteValue(op.root, op.path, op.name);
                break;
            }
        } catch (const Error& e) {
            ++result.failedLines;
            platform::DebugLine("registry", "Line " + std::to_string(op.line) + " not imported: " + e.what());
        }
    }
    batch.Commit();
    return result;
}

ImportResult Store::ImportRegFile(const std::string& fileName)
{
    std::string text;
    if (const int err = platform::ReadRegularFile(fileName, text, kMaxHiveFileSize)) {
        ImportResult result;
        result.errorNumber = err;
        return result;
    }
    return ImportRegText(text);
}

std::string Store::ExportText(HKEY root, std::string_view path)
{
    std::string out = "REGEDIT4\n";
    Hive* h = m_impl->HiveFor(root);
    std::vector<std::string_view> names;
    if (!h || !SplitKeyPath(path, names))
        return out;
    std::lock_guard guard(m_impl->mutex);
    m_impl->Refresh(*h);
    Key* k = &h->top;
    std::string spelled;
    for (auto n : names) {
        k = k->Find(n);
        if (!k)
            return out;
        if (!spelled.empty())
            spelled += '\\';
        spelled += k->name;
    }
    SerializeKey(*k, spelled, root, out);
    return out;
}

Store::Batch::Batch(Store& store) : m_store(store) { m_store.m_impl->BeginBatch(); }

Store::Batch::~Batch() { m_store.m_impl->EndBatch(); }

void Store::Batch::Commit()
{
    std::lock_guard guard(m_store.m_impl->mutex);
    m_store.m_impl->SaveDirty();
}

void Store::SavePending()
{
    std::lock_guard guard(m_impl->mutex);
    if (!m_impl->SavePending(m_impl->WaitLimit()))
        throw Error(m_impl->NotSavedText());
}

Store& DefaultStore()
{
    // Never destroyed (other statics may use it to the end); its retry thread is stopped
    // at exit, so nothing runs while the program's statics go away.
    static Store* store = [] {
        auto* s = new Store(platform::RegistryDir());
        std::atexit([] {
            std::unique_lock guard(DefaultStore().m_impl->mutex);
            DefaultStore().m_impl->StopRetrying(guard);
        });
        return s;
    }();
    return *store;
}

}  // namespace platform::registry
