#include "RegistryStore.h"

#include "Debug.h"
#include "Folders.h"
#include "SysError.h"
#include "Text.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRecheckInterval = std::chrono::seconds(1);
constexpr off_t kMaxHiveFileSize = 256 * 1024 * 1024;
constexpr const char* kLockFileName = "registry.lock";

struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return platform::text::CompareText(a, b) < 0; }
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;

    Value* FindValue(std::string_view valueName)
    {
        for (auto& v : values)
            if (platform::text::SameText(v.name, valueName))
                return &v;
        return nullptr;
    }
    Key* Find(std::string_view subName)
    {
        auto it = subkeys.find(subName);
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    Key* FindOrCreate(std::string_view subName)
    {
        if (Key* k = Find(subName))
            return k;
        auto child = std::make_unique<Key>();
        child->name = std::string(subName);
        Key* raw = child.get();
        subkeys.emplace(child->name, std::move(child));
        return raw;
    }
};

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
    FileId copiedAside;  // the damaged file last copied aside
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

bool ReadWholeFile(const std::string& path, std::string& out, int& err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    out.clear();
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > static_cast<std::size_t>(kMaxHiveFileSize)) {
            err = EFBIG;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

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

class FileLock {
public:
    FileLock(int fd, int op) : m_fd(fd)
    {
        if (m_fd < 0)
            return;
        while (::flock(m_fd, op) != 0 && errno == EINTR) {
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

void SerializeKey(const Key& key, std::string& path, HKEY root, std::string& out)
{
    out += "\n[";
    out += RootName(root);
    if (!path.empty()) {
        out += '\\';
        out += path;
    }
    out += "]\n";
    for (const auto& v : key.values)
        AppendValueLine(out, v.name, v.type, v.data, RegStyle::Lossless, "\n");
    for (const auto& [name, child] : key.subkeys) {
        const std::size_t mark = path.size();
        if (!path.empty())
            path += '\\';
        path += child->name;
        SerializeKey(*child, path, root, out);
        path.resize(mark);
    }
}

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
    std::uint64_t* gen = nullptr;
    int batchDepth = 0;
    std::unique_ptr<FileLock> batchLock;
    bool staleCleaned = false;

    explicit Impl(std::string dir) : folder(std::move(dir))
    {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        hives[0].root = HKEY_CURRENT_USER;
        hives[1].root = HKEY_LOCAL_MACHINE;
        for (auto& h : hives)
            h.file = folder + "/" + std::string(RootName(h.root)) + ".reg";
    }

    ~Impl() { CloseLock(); }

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
        if (gen)
            ::munmap(gen, sizeof(std::uint64_t));
        gen = nullptr;
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        lockWritable = false;
    }

    // Opens the lock file (creating it for writers) and maps its change counter.
    bool OpenLock(bool forWrite)
    {
        if (lockFd >= 0 && (lockWritable || !forWrite))
            return true;
        if (batchLock)
            return lockFd >= 0;
        CloseLock();
        const std::string path = folder + "/" + kLockFileName;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (forWrite ? O_CREAT : 0), 0600);
        bool writable = fd >= 0;
        if (fd < 0 && !forWrite) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0)
            return false;
        lockFd = fd;
        lockWritable = writable;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            CloseLock();
            return false;
        }
        if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) && writable) {
            // Only ever grown to the counter's size, never shrunk: a mapped reader never faults.
            if (::ftruncate(fd, sizeof(std::uint64_t)) == 0)
                st.st_size = sizeof(std::uint64_t);
        }
        if (st.st_size >= static_cast<off_t>(sizeof(std::uint64_t))) {
            void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                gen = static_cast<std::uint64_t*>(p);
        }
        return true;
    }

    std::uint64_t ReadGen() const { return gen ? __atomic_load_n(gen, __ATOMIC_ACQUIRE) : 0; }
    void BumpGen()
    {
        if (gen && lockWritable)
            __atomic_fetch_add(gen, 1, __ATOMIC_ACQ_REL);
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

    // Must hold the flock (shared or exclusive) or be the only user of the folder.
    void ReloadIfChanged(Hive& h)
    {
        struct stat st {};
        FileId id;
        if (::stat(h.file.c_str(), &st) == 0)
            id = FileId::Of(st);
        h.writable = FolderWritable(folder) && (!id.exists || Accessible(h.file, W_OK));
        if (h.loaded && id == h.id)
            return;
        Load(h, id);
    }

    void Load(Hive& h, const FileId& id)
    {
        h.top = Key{};
        h.loaded = true;
        h.unreadable = false;
        h.dirty = false;
        h.id = id;
        if (!id.exists)
            return;
        std::string text;
        int err = 0;
        if (!ReadWholeFile(h.file, text, err)) {
            h.unreadable = true;
            platform::DebugLine("registry", "Cannot read " + h.file + ": " + ErrnoText(err));
            return;
        }
        if (text.empty())
            return;
        const RegParse parse = ParseRegText(text);
        int bad = static_cast<int>(parse.badLines.size());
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
                    EraseKey(h.top, names);
                break;
            case RegOp::SetValue:
            case RegOp::DeleteValue: {
                Key* k = &h.top;
                for (auto n : names)
                    k = k->FindOrCreate(n);
                Apply(*k, op.name, op.kind == RegOp::SetValue, op.type, op.data);
                break;
            }
            }
        }
        if (!parse.headerOk || bad > 0) {
            platform::DebugLine("registry", h.file + " is damaged: " +
                                                (parse.headerOk ? std::to_string(bad) + " bad lines skipped"
                                                                : std::string("no registry header")));
            CopyAside(h, text);
        }
    }

    // The copy is named after the damaged file's modification time, so every process that
    // meets the same damaged file finds the copy already made.
    void CopyAside(Hive& h, const std::string& text)
    {
        if (h.copiedAside == h.id)
            return;
        h.copiedAside = h.id;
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
            if (::stat(name.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(text.size()))
                return;  // kept already
            name = h.file + ".corrupt-" + stamp + "-" + std::to_string(n);
        }
        if (fd < 0) {
            platform::DebugLine("registry", "Cannot keep a copy of the damaged " + h.file + ": " + ErrnoText(errno));
            return;
        }
        const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        platform::DebugLine("registry", ok ? "Damaged hive copied to " + name : "Cannot write " + name);
    }

    // Removes a key below the top key with its subtree.
    static void EraseKey(Key& top, const std::vector<std::string_view>& names)
    {
        if (names.empty())
            return;
        Key* parent = &top;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            parent = parent->Find(names[i]);
            if (!parent)
                return;
        }
        auto it = parent->subkeys.find(names.back());
        if (it != parent->subkeys.end())
            parent->subkeys.erase(it);
    }

    // Sets or deletes one value; true when something changed.
    static bool Apply(Key& k, std::string_view name, bool set, std::uint32_t type, std::string_view data)
    {
        Value* v = k.FindValue(name);
        if (!set) {
            if (!v)
                return false;
            k.values.erase(k.values.begin() + (v - k.values.data()));
            return true;
        }
        if (v) {
            if (v->type == type && v->data == data)
                return false;
            v->type = type;
            v->data = std::string(data);
            return true;
        }
        k.values.push_back(Value{std::string(name), type, std::string(data)});
        return true;
    }

    // Brings the cached hive up to date for a reader.
    void Refresh(Hive& h)
    {
        if (batchDepth > 0 && h.loaded)
            return;
        const auto now = Clock::now();
        if (h.loaded && gen && ReadGen() == h.validGen && now - h.lastCheck < kRecheckInterval)
            return;
        OpenLock(false);
        FileLock lock(lockFd, LOCK_SH);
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

    // Runs change(key tree) under the exclusive lock and saves when it changed something.
    template <typename Change>
    bool Modify(HKEY root, Change change)
    {
        Hive* h = HiveFor(root);
        if (!h)
            throw Error("The registry hive " + (RootName(root).empty() ? std::string("?") : std::string(RootName(root))) +
                        " cannot be written");
        std::lock_guard guard(mutex);
        if (batchDepth > 0) {
            CheckWritable(*h);
            const bool changed = change(h->top);
            h->dirty = h->dirty || changed;
            return changed;
        }
        if (!platform::MakePath(folder, 0700) || !OpenLock(true))
            throw Error("Cannot write to the registry folder " + folder + ": " + ErrnoText(errno));
        FileLock lock(lockFd, LOCK_EX);
        BumpGen();
        CleanStaleTemporaries();
        ReloadIfChanged(*h);
        CheckWritable(*h);
        const bool changed = change(h->top);
        if (changed) {
            try {
                Save(*h);
            } catch (...) {
                h->loaded = false;  // drop the unsaved change: the next access rereads the file
                throw;
            }
        }
        h->validGen = ReadGen();
        h->lastCheck = Clock::now();
        return changed;
    }

    void CheckWritable(Hive& h)
    {
        if (h.unreadable)
            throw Error("The registry file " + h.file + " cannot be read, so it is not changed");
        if (!h.writable)
            throw Error("The registry folder " + folder + " is read-only");
    }

    void BeginBatch()
    {
        mutex.lock();
        if (batchDepth++ > 0)
            return;
        platform::MakePath(folder, 0700);
        OpenLock(true);
        batchLock = std::make_unique<FileLock>(lockFd, LOCK_EX);
        BumpGen();
        CleanStaleTemporaries();
        for (auto& h : hives)
            ReloadIfChanged(h);
    }

    void SaveDirty()
    {
        for (auto& h : hives) {
            if (!h.dirty)
                continue;
            try {
                Save(h);
            } catch (...) {
                h.loaded = false;
                h.dirty = false;
                throw;
            }
        }
    }

    void EndBatch()
    {
        if (--batchDepth == 0) {
            try {
                SaveDirty();
            } catch (const std::exception& e) {
                platform::DebugLine("registry", e.what());
            }
            const std::uint64_t g = ReadGen();
            for (auto& h : hives) {
                h.validGen = g;
                h.lastCheck = Clock::now();
            }
            batchLock.reset();
        }
        mutex.unlock();
    }
};

Store::Store(std::string folder) : m_impl(std::make_unique<Impl>(std::move(folder))) {}
Store::~Store() = default;

const std::string& Store::Folder() const { return m_impl->folder; }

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
    m_impl->Modify(root, [&](Key& top) {
        bool changed = false;
        Key* k = &top;
        for (auto n : names) {
            Key* next = k->Find(n);
            if (!next) {
                next = k->FindOrCreate(n);
                changed = true;
            }
            k = next;
        }
        return changed;
    });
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
    m_impl->Modify(root, [&](Key& top) {
        Key* k = &top;
        for (auto n : names) {
            k = k->Find(n);
            if (!k)
                break;
        }
        if (!k && !create)
            throw Error("The registry key \"" + std::string(path) + "\" does not exist");
        k = &top;
        for (auto n : names)
            k = k->FindOrCreate(n);
        return Impl::Apply(*k, name, true, type, data);
    });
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
    return m_impl->Modify(root, [&](Key& top) {
        Key* k = &top;
        for (auto n : names) {
            k = k->Find(n);
            if (!k)
                return false;
        }
        return Impl::Apply(*k, name, false, 0, {});
    });
}

bool Store::DeleteKeyTree(HKEY root, std::string_view path)
{
    std::vector<std::string_view> names;
    if (!SplitKeyPath(path, names) || names.empty() || !m_impl->HiveFor(root))
        return false;  // a hive's top key is never deleted
    return m_impl->Modify(root, [&](Key& top) {
        Key* k = &top;
        for (auto n : names) {
            k = k->Find(n);
            if (!k)
                return false;
        }
        Impl::EraseKey(top, names);
        return true;
    });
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
    int err = 0;
    if (!ReadWholeFile(fileName, text, err)) {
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

Store& DefaultStore()
{
    static Store* store = new Store(platform::RegistryDir());
    return *store;
}

}  // namespace platform::registry
