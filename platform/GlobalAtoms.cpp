/*
 * Keeps the shared atom table as one file per atom in the user's runtime folder. A lookup by name
 * opens the single file named from a hash of the lower-cased name. A lookup by number scans every
 * entry through AllEntries. Adding and deleting hold the folder-wide flock and rewrite an entry by
 * temporary file and rename; finding and naming read without the lock. A new atom gets the lowest
 * number in range that no readable entry uses.
 */
#include "GlobalAtoms.h"

#include "TempFolder.h"
#include "Text.h"
#include "WindowLink.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace platform::atoms {

namespace {

constexpr Atom kFirstAtom = 0xC000;
constexpr Atom kLastAtom = 0xFFFF;

struct Entry {
    Atom atom = 0;
    long count = 0;
    std::string name;
};

std::string AtomDir()
{
    const std::string base = wnd::RuntimeDir();
    if (base.empty())
        return {};
    const std::string dir = base + "/atoms";
    // Empty when there is no runtime folder or the atoms folder cannot be made private; every
    // public call then fails.
    return temp::EnsurePrivateDir(dir) ? dir : std::string();
}

std::string FileOf(const std::string& dir, const std::string& name)
{
    const std::string lower = text::LowerCase(name);
    // The file is named by the first 32 hex digits of the hash, so names that LowerCase maps to
    // one string share one entry.
    return dir + "/a-"
        + QCryptographicHash::hash(QByteArray(lower.data(), qsizetype(lower.size())), QCryptographicHash::Sha256)
              .toHex()
              .left(32)
              .toStdString();
}

// Holds the atom folder's lock for the scope.
class Lock {
public:
    explicit Lock(const std::string& dir)
    {
        m_fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~Lock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

std::optional<Entry> ReadEntry(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    const std::string content(buf, size_t(n));
    const size_t eol = content.find('\n');
    if (eol == std::string::npos)
        return std::nullopt;
    Entry e;
    char* end = nullptr;
    const long atom = std::strtol(content.c_str(), &end, 10);
    // Example: "49152 3\nFoo" gives atom 49152, count 3 and name Foo. A number outside the range,
    // or one not followed by a single space, rejects the file.
    if (!end || *end != ' ' || atom < kFirstAtom || atom > kLastAtom)
        return std::nullopt;
    e.atom = Atom(atom);
    e.count = std::strtol(end + 1, nullptr, 10);
    e.name = content.substr(eol + 1);
    if (e.count <= 0 || e.name.empty() || e.name.size() > kMaxAtomName)
        return std::nullopt;
    return e;
}

// Writes by temporary file and rename, so a reader never sees half an entry.
bool WriteEntry(const std::string& path, const Entry& e)
{
    const std::string tmp = path + ".tmp";
    // The temporary name is fixed as path.tmp, which is why every writer holds the folder lock.
    // O_NOFOLLOW keeps a link in its place from being written through.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string content = std::to_string(e.atom) + " " + std::to_string(e.count) + "\n" + e.name;
    const bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Every atom file of the folder with its entry.
std::vector<std::pair<std::string, Entry>> AllEntries(const std::string& dir)
{
    std::vector<std::pair<std::string, Entry>> all;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return all;
    while (const dirent* ent = readdir(d)) {
        // Names without the a- prefix, or with a dot, are skipped, which leaves out the lock file
        // and any leftover .tmp file.
        if (std::strncmp(ent->d_name, "a-", 2) != 0 || std::strchr(ent->d_name, '.'))
            continue;
        const std::string path = dir + "/" + ent->d_name;
        if (auto e = ReadEntry(path))
            all.emplace_back(path, *e);
    }
    closedir(d);
    return all;
}

bool ValidName(const std::string& name) { return !name.empty() && name.size() <= kMaxAtomName; }

}  // namespace

Atom GlobalAddAtom(const std::string& name)
{
    const std::string dir = AtomDir();
    if (!ValidName(name) || dir.empty())
        return 0;
    Lock lock(dir);
    if (!lock.ok())
        return 0;
    const std::string path = FileOf(dir, name);
    if (auto e = ReadEntry(path)) {
        ++e->count;
        return WriteEntry(path, *e) ? e->atom : 0;
    }
    std::set<Atom> used;
    // An unreadable or malformed entry does not mark its number as used.
    for (const auto& [p, e] : AllEntries(dir))
        used.insert(e.atom);
    // The counter is unsigned rather than Atom, so the loop ends after 0xFFFF instead of wrapping
    // to 0. Example: with 0xC000 and 0xC001 used, the new atom is 0xC002.
    for (unsigned a = kFirstAtom; a <= kLastAtom; ++a) {
        if (used.count(Atom(a)))
            continue;
        return WriteEntry(path, Entry{Atom(a), 1, name}) ? Atom(a) : 0;
    }
    return 0;
}

Atom GlobalFindAtom(const std::string& name)
{
    const std::string dir = AtomDir();
    if (!ValidName(name) || dir.empty())
        return 0;
    const auto e = ReadEntry(FileOf(dir, name));
    return e ? e->atom : 0;
}

Atom GlobalDeleteAtom(Atom atom)
{
    const std::string dir = AtomDir();
    if (atom < kFirstAtom || dir.empty())
        return atom;
    Lock lock(dir);
    if (!lock.ok())
        return atom;
    for (auto& [path, e] : AllEntries(dir)) {
        if (e.atom != atom)
            continue;
        // At count zero the file is removed, which frees its number for the next add.
        if (--e.count <= 0)
            return unlink(path.c_str()) == 0 ? 0 : atom;
        return WriteEntry(path, e) ? 0 : atom;
    }
    return atom;
}

std::string GlobalGetAtomName(Atom atom)
{
    const std::string dir = AtomDir();
    if (atom < kFirstAtom || dir.empty())
        return {};
    for (const auto& [path, e] : AllEntries(dir))
        if (e.atom == atom)
            return e.name;
    return {};
}

}  // namespace platform::atoms
