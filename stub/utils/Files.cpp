/*
 * Maps drive-style file operations onto Linux: reading and writing whole files, sizes, free space,
 * drive roots and types, tree searches, deletion and disc ejection. Drive types come from the
 * mount table, read from /proc/self/mountinfo or from a source set for tests, parsed by
 * ParseMountInfo and matched to a path by MountOf. Folder walks open each folder with O_NOFOLLOW
 * and act on names relative to its descriptor. Listings are sorted, so walks visit names in the
 * same order on any disk. Searches stay on the file system they start on and yield through the
 * pump between subfolders.
 */
#include "Files.h"

#include "KDebug.h"
#include "UtilsPump.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>

using platform::text::AsciiLower;
using platform::text::EndsWithText;

namespace {

// Above this length WriteTextToFile writes in chunks even without a progress callback.
constexpr int64_t kOneMegabyte = 1048576;

// An empty function means Mounts reads the real mount table.
std::function<std::string()>& MountInfoSource()
{
    static std::function<std::string()> source;
    return source;
}

// When not empty, DeleteMySelf deletes this path instead of the one /proc/self/exe names.
std::string& SelfPathOverride()
{
    static std::string path;
    return path;
}

// The table is read again on every call, so each query sees the mounts of that moment; an
// unreadable file yields an empty list.
std::vector<files::MountEntry> Mounts()
{
    std::string text;
    if (MountInfoSource()) {
        text = MountInfoSource()();
    } else {
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    return files::ParseMountInfo(text);
}

bool LstatOk(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// stat follows links, and the lstat fallback makes a dangling symbolic link count as existing too.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 || LstatOk(path, st);
}

// An empty folder gives "/", so a search from "" starts at the root.
std::string WithSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Example: "/a/b" gives "/a", "/a" gives "/", and "a" gives "" (no folder part).
std::string FolderPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Names in a directory, sorted so that "the first entry" does not depend on the disk.
std::vector<std::string> ListNames(int dirFd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor that fdopendir was given, so a duplicate is handed over and
    // the caller's dirFd stays open.
    const int fd = ::dup(dirFd);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// An empty folder means the working folder. O_NOFOLLOW makes the open fail when the last part is a
// symbolic link, so a link is never walked as a folder.
int OpenFolder(const std::string& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFolderAt(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes a folder of ours writable and searchable before deleting in it.
void ClearFolderAttributes(int dirFd)
{
    // The folder changes only if the effective user owns it; only the owner bits are widened and
    // all other mode bits are kept.
    struct stat st;
    if (::fstat(dirFd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700)
        ::fchmod(dirFd, (st.st_mode & 07777) | 0700);
}

// Subfolders of a folder that a search enters: real directories, not dot-folders, on
// the same file system.
std::vector<std::string> SearchableSubfolders(const std::string& folder, dev_t device)
{
    std::vector<std::string> subs;
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return subs;
    for (const std::string& name : ListNames(fd)) {
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link to a folder counts as a link and is not entered; the
        // device check keeps a search off other mounts.
        if (name[0] == '.' || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && st.st_dev == device)
            subs.push_back(name);
    }
    ::close(fd);
    return subs;
}

// write may take less than asked, so the loop continues. EINTR retries, while zero or an error
// stops with written holding the bytes done.
bool WriteAll(int fd, const char* data, size_t size, size_t& written)
{
    written = 0;
    while (written < size) {
        const size_t piece = std::min<size_t>(size - written, 0x7FFFF000);
        const ssize_t n = ::write(fd, data + written, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

// Sets the modification time from a DOS date-time (local time); invalid values are left.
void SetDosDateTime(int fd, uint32_t dos)
{
    // In DOS format the high half holds year since 1980 (7 bits), month (4) and day (5); the low
    // half holds hour (5), minute (6) and seconds halved (5). Example: time 0x6000 is 12:00:00.
    const unsigned date = dos >> 16, time = dos & 0xFFFF;
    std::tm tm{};
    tm.tm_year = int((date >> 9) & 0x7F) + 80;
    tm.tm_mon = int((date >> 5) & 0x0F) - 1;
    tm.tm_mday = int(date & 0x1F);
    tm.tm_hour = int((time >> 11) & 0x1F);
    tm.tm_min = int((time >> 5) & 0x3F);
    tm.tm_sec = int(time & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return;
    const time_t t = std::mktime(&tm);
    if (t == time_t(-1))
        return;
    // UTIME_OMIT keeps the access time; only the modification time changes.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    ::futimens(fd, times);
}

// Progress callbacks take int, so lengths above INT_MAX are reported as INT_MAX.
int ClampInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// Empties a folder: its files first, then its subfolders (dot-folders excepted).
void ClearTreeAt(int dirFd, bool clearAttributes, const TFileProgressProc& progress)
{
    if (clearAttributes)
        ClearFolderAttributes(dirFd);
    // Links and other non-folders go in the first pass. Dot-folders are neither emptied nor
    // removed, so a folder that holds one stays.
    const std::vector<std::string> names = ListNames(dirFd);
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
            ::unlinkat(dirFd, name.c_str(), 0);  // a symbolic link goes as a file
        else if (name[0] != '.')
            subfolders.push_back(name);
    }
    for (const std::string& name : subfolders) {
        const int sub = OpenFolderAt(dirFd, name);
        if (sub >= 0) {
            // Only the top level reports progress: one step per subfolder removed there. Setting
            // cancel stops after the current subfolder.
            ClearTreeAt(sub, clearAttributes, {});
            ::close(sub);
        }
        bool cancel = false;
        if (progress)
            progress(1, 0, 0, 0, 0, cancel);
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        if (cancel)
            break;
    }
}

// File-system types with no disk behind them, which DriveTypeOf reports as DRIVE_UNKNOWN.
const char* const kPseudoFileSystems[] = {
    "proc",   "sysfs",   "cgroup",   "cgroup2",   "devpts",      "mqueue",   "debugfs", "tracefs",
    "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc",
    "devtmpfs", "nsfs",  "efivarfs", "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
};
// Network file systems, which DriveTypeOf reports as DRIVE_REMOTE.
const char* const kRemoteFileSystems[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph", "glusterfs", "fuse.glusterfs", "davfs",
    "fuse.davfs2", "afs",
};

template <size_t N>
bool OneOf(const std::string& s, const char* const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return s == x; });
}

// mountinfo writes special characters in names as a backslash and three octal digits; for example
// "\040" becomes 4*8+0 = 32, a blank.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
            std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Mount points of one drive type, in mount-table order, without repeated devices.
std::vector<std::string> DrivesOfType(int driveType)
{
    // A negative type matches nothing. Because the key is device plus root, a bind mount of the
    // same tree appears only at its first mount point.
    std::vector<std::string> roots;
    if (driveType < 0)
        return roots;
    std::vector<std::string> seen;
    for (const auto& m : Mounts()) {
        const std::string key = m.device + " " + m.root;
        if (files::DriveTypeOf(m) != driveType || std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        roots.push_back(m.mountPoint);
    }
    return roots;
}

// The search is depth first and stops at the first hit. The file in the folder itself wins over a
// deeper one, and subfolders are tried in sorted order.
void FindFileIn(const std::string& folder, const std::string& fileName, dev_t device, std::string& found)
{
    const std::string candidate = WithSlash(folder) + fileName;
    if (Exists(candidate)) {
        found = candidate;
        return;
    }
    for (const std::string& sub : SearchableSubfolders(folder, device)) {
        FindFileIn(WithSlash(folder) + sub, fileName, device, found);
        Utils::YieldX(0);
        if (!found.empty())
            return;
    }
}

// A folder matches when its path ends in "/" plus tail; the start folder itself can match.
void FindPathIn(const std::string& folder, const std::string& tail, dev_t device, std::string& found)
{
    if (EndsWithText(folder, "/" + tail)) {
        found = folder;
        return;
    }
    for (const std::string& sub : SearchableSubfolders(folder, device)) {
        FindPathIn(WithSlash(folder) + sub, tail, device, found);
        Utils::YieldX(0);
        if (!found.empty())
            return;
    }
}

// 0 when the folder cannot be stat'ed, after which only subfolders whose device is also 0 are
// entered.
dev_t DeviceOf(const std::string& folder)
{
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
}

}  // namespace

namespace files {

// '?' matches one character and '*' any run, with letters compared through AsciiLower. On a
// mismatch the last '*' takes one more character. Example: "a*c" against "abxc": 'c' fails at 'b'
// and 'x', then matches the final 'c'.
bool MatchesMask(const std::string& name, const std::string& mask)
{
    if (mask == "*.*" || mask == "*")
        return true;
    // Iterative wildcard match with one backtrack point.
    size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc" matches "abc*".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// The third field is the device number, the fourth the root and the fifth the mount point; after
// the lone "-" come type and source. Lines with fewer than six fields before the "-" or two after
// it are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string x;
        while (fields >> x)
            f.push_back(x);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 7 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        MountEntry m;
        m.device = f[2];
        m.root = Unescape(f[3]);
        m.mountPoint = Unescape(f[4]);
        m.fsType = *(dash + 1);
        m.source = Unescape(*(dash + 2));
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Checks run in order and the first match wins: optical, network, RAM, pseudo file systems, then
// /dev block devices (removable when sysfs flags the disk), then a few local types.
int DriveTypeOf(const MountEntry& m)
{
    const std::string& t = m.fsType;
    if (t == "iso9660" || t == "udf" || m.source.rfind("/dev/sr", 0) == 0)
        return DRIVE_CDROM;
    if (OneOf(t, kRemoteFileSystems))
        return DRIVE_REMOTE;
    if (t == "tmpfs" || t == "ramfs")
        return DRIVE_RAMDISK;
    if (OneOf(t, kPseudoFileSystems))
        return DRIVE_UNKNOWN;
    if (m.source.rfind("/dev/", 0) == 0) {
        // The disk of a partition: sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1.
        std::string disk = m.source.substr(5);
        // Sources in a subfolder of /dev skip the sysfs check and count as fixed.
        if (disk.find('/') == std::string::npos) {
            // Names starting with mmcblk or nvme lose the digits only after a 'p'; so nvme0n1,
            // with no 'p' part, stays whole, while others lose all trailing digits.
            const bool pStyle = disk.rfind("mmcblk", 0) == 0 || disk.rfind("nvme", 0) == 0;
            size_t end = disk.size();
            while (end > 0 && std::isdigit((unsigned char)disk[end - 1]))
                --end;
            if (pStyle && end > 0 && disk[end - 1] == 'p' && end < disk.size())
                disk = disk.substr(0, end - 1);
            else if (!pStyle)
                disk = disk.substr(0, end);
            // A missing or unreadable flag counts as fixed.
            std::ifstream removable("/sys/block/" + disk + "/removable");
            int flag = 0;
            if (removable >> flag && flag == 1)
                return DRIVE_REMOVABLE;
        }
        return DRIVE_FIXED;
    }
    if (t == "overlay" || t == "btrfs" || t == "zfs" || t == "xfs" || t.rfind("ext", 0) == 0 || t == "fuseblk")
        return DRIVE_FIXED;
    return DRIVE_UNKNOWN;
}

// A mount point matches the path itself or a prefix ending at '/', and "/" matches everything; the
// longest match wins. The result points into mounts and is valid only while that vector lives.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, const std::string& path)
{
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        const std::string& mp = m.mountPoint;
        const bool under = path == mp || mp == "/" ||
                           (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
        // A later mount over the same point hides the earlier one.
        if (under && (!best || mp.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

// An empty function restores reading the real mount table.
void SetMountInfoSource(std::function<std::string()> source) { MountInfoSource() = std::move(source); }
void SetSelfPath(const std::string& path) { SelfPathOverride() = path; }

std::vector<MountEntry> CurrentMounts() { return Mounts(); }

bool WriteFully(int fd, const char* data, size_t size, size_t& written) { return WriteAll(fd, data, size, written); }

void ApplyDosDateTime(int fd, uint32_t dosDateTime) { SetDosDateTime(fd, dosDateTime); }

}  // namespace files

// Origins 1 and 2 mean current and end, and any other value means start; failure gives -1, as
// lseek does.
int64_t FileSeek64(int fd, int origin, int64_t offset)
{
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return int64_t(::lseek(fd, off_t(offset), whence));
}

int64_t GetFileSize64(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// Only the first name in sorted order that matches is used, giving its size, or 0 when it is a
// folder. A missing folder or no match also gives 0, and links report their target's size.
int64_t GetFileSizeByName(const std::string& nameOrMask)
{
    const std::string folder = FolderPart(nameOrMask);
    const std::string mask = nameOrMask.substr(nameOrMask.rfind('/') == std::string::npos ? 0 : nameOrMask.rfind('/') + 1);
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return 0;
    int64_t size = 0;
    for (const std::string& name : ListNames(fd)) {
        if (!files::MatchesMask(name, mask))
            continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode))
            size = st.st_size;
        break;
    }
    ::close(fd);
    return size;
}

// maxCount 0 means up to the end of the file. Example: a 100-byte file with offset 40 and maxCount
// 0 reads 60 bytes from position 40. A failed open, an offset outside the file or a short read
// leaves text empty.
void ReadFileToString(const std::string& fileName, int64_t maxCount, std::string& text, int64_t offset)
{
    text.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const int64_t size = GetFileSize64(fd);
    const int64_t rest = size - offset;
    const int64_t count = maxCount == 0 ? rest : std::min(rest, maxCount);
    if (offset >= 0 && offset < size && count > 0) {
        try {
            // bad_alloc for a huge size leaves text empty with its memory released, instead of
            // escaping.
            text.resize(size_t(count));
            int64_t done = 0;
            while (done < count) {
                // pread reads at an absolute offset without moving the file position, each call
                // capped at 0x7FFFF000 bytes.
                const ssize_t n = ::pread(fd, text.data() + done, size_t(std::min<int64_t>(count - done, 0x7FFFF000)),
                                          off_t(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += n;
            }
            if (done != count)
                text.clear();
        } catch (const std::bad_alloc&) {
            text.clear();
            text.shrink_to_fit();
        }
    }
    ::close(fd);
}

// The callback gets (0, 0, total, written, 1, cancel) once before the first chunk and after each
// one. Cancelling leaves the file short, so the result is false.
bool WriteTextToFile(const std::string& fileName, const std::string& text, uint32_t dosDateTime,
                     const TFileProgressProc& progress, bool append)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
    if (fd < 0)
        return false;
    // One seek to the end replaces O_APPEND, so later writes just continue from there.
    if (append)
        ::lseek(fd, 0, SEEK_END);
    const int64_t length = int64_t(text.size());
    int64_t written = 0;
    if (progress || length > kOneMegabyte) {
        bool cancel = false;
        if (progress)
            progress(0, 0, ClampInt(length), 0, 1, cancel);
        // Example: 5 MiB of text in 10 parts gives chunks of 524288 bytes.
        const int64_t chunk = GetChunkSize(length, 10, kOneMegabyte);
        while (written < length && !cancel) {
            size_t n = 0;
            const bool ok = WriteAll(fd, text.data() + written, size_t(std::min(length - written, chunk)), n);
            written += int64_t(n);
            if (progress)
                progress(0, 0, ClampInt(length), ClampInt(written), 1, cancel);
            if (!ok || n == 0)
                break;
        }
    } else if (length > 0) {
        size_t n = 0;
        WriteAll(fd, text.data(), text.size(), n);
        written = int64_t(n);
    }
    // The date is set only after a full write; a partial file keeps its current time.
    const bool complete = written == length;
    if (complete && dosDateTime != 0)
        SetDosDateTime(fd, dosDateTime);
    ::close(fd);
    return complete;
}

bool AppendTextToFile(const std::string& fileName, const std::string& text, uint32_t dosDateTime)
{
    // O_APPEND places every write at the end. The date is set even after a short write.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t n = 0;
    if (!text.empty())
        WriteAll(fd, text.data(), text.size(), n);
    if (dosDateTime != 0)
        SetDosDateTime(fd, dosDateTime);
    ::close(fd);
    return n == text.size();
}

int64_t GetChunkSize(int64_t total, int64_t parts, int64_t maximum)
{
    if (parts <= 0)
        parts = 1;  // no division by zero
    int64_t q = total / parts;
    // Small quotients give 1024 bytes, or the whole total when smaller: 3000 bytes in 10 parts
    // gives 1024.
    if (q <= 1024)
        return std::min<int64_t>(total, 1024);
    // The cap halves until a chunk is smaller than the total. Example: 819200 bytes in one part
    // fits under 1 MiB, so the cap drops to 524288 and that is the chunk.
    do {
        q = std::min(q, maximum);
        maximum /= 2;
    } while (maximum >= 1024 && q == total);
    return q;
}

// Backslashes become slashes in place. With letterOnly or a one-character path, the path becomes
// the mount point holding it, or "/" when none does. Otherwise it is cut before its second '/', so
// "/home/u/x" gives "/home". The returned pointer is into path.
const char* GetDriveRoot(std::string& path, bool letterOnly)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty())
        return nullptr;
    if (letterOnly || path.size() < 2) {
        const auto mounts = Mounts();
        const files::MountEntry* m = files::MountOf(mounts, path);
        path = m ? m->mountPoint : "/";
    } else {
        const size_t second = path.find('/', 1);
        if (second != std::string::npos)
            path.resize(second);
    }
    return path.c_str();
}

// Walks up to the nearest part statvfs accepts, so a folder not yet created reports its parent's
// drive. Returns bytes available to unprivileged users, or -1 when "/" fails or a relative path
// runs out of parts.
double GetDiskFreeBytes(const std::string& path)
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    while (!p.empty()) {
        struct statvfs vfs;
        if (::statvfs(p.c_str(), &vfs) == 0)
            return double(vfs.f_bavail) * double(vfs.f_frsize);
        if (p == "/")
            break;
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        p = FolderPart(p);
    }
    return -1;
}

int GetDriveType(const std::string& path)
{
    // A missing path gives DRIVE_NO_ROOT_DIR before the mount table is read.
    if (path.empty() || !Exists(path))
        return DRIVE_NO_ROOT_DIR;
    const auto mounts = Mounts();
    const files::MountEntry* m = files::MountOf(mounts, path);
    return m ? files::DriveTypeOf(*m) : DRIVE_UNKNOWN;
}

void FindFileInTree(const std::string& folder, const std::string& fileName, std::string& found)
{
    found.clear();
    FindFileIn(folder, fileName, DeviceOf(folder), found);
}

void FindFileOnDrives(const std::string& fileName, int driveType, std::string& found)
{
    found.clear();
    // Drives are searched in mount-table order, each fully before the next, each on its own device
    // only.
    for (const std::string& root : DrivesOfType(driveType)) {
        FindFileIn(root, fileName, DeviceOf(root), found);
        if (!found.empty())
            return;
    }
}

void FindPathInTree(const std::string& folder, const std::string& tail, std::string& found)
{
    found.clear();
    FindPathIn(folder, tail, DeviceOf(folder), found);
}

void FindPathOnDrives(const std::string& path, int driveType, std::string& found)
{
    found.clear();
    // An absolute path is not searched: it is found only when it is a folder on a drive of the
    // type asked.
    if (!path.empty() && path[0] == '/') {
        if (GetDriveType(path) == driveType && platform::IsFolder(path))
            found = path;
        return;
    }
    for (const std::string& root : DrivesOfType(driveType)) {
        FindPathIn(root, path, DeviceOf(root), found);
        if (!found.empty())
            return;
    }
}

// Only non-folders directly in the folder are deleted, and links go as links. True when any name
// matched, whatever the unlink did.
bool DeleteFilesByMask(const std::string& mask, bool clearAttributes)
{
    // Each part of the mask is checked: ".." could lead out of the folder meant.
    std::istringstream parts(mask);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return false;
    const size_t slash = mask.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : mask.substr(0, slash));
    const std::string nameMask = slash == std::string::npos ? mask : mask.substr(slash + 1);
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return false;
    if (clearAttributes)
        ClearFolderAttributes(fd);
    bool matched = false;
    for (const std::string& name : ListNames(fd)) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (!files::MatchesMask(name, nameMask))
            continue;
        ::unlinkat(fd, name.c_str(), 0);
        matched = true;
    }
    ::close(fd);
    return matched;
}

bool RemoveDirTree(const std::string& folder, bool clearAttributes, const TFileProgressProc& progress)
{
    if (folder.empty())
        return false;
    struct stat st;
    // counter gets one point if the path was a real folder (not a link) before and another if it
    // is gone after; only both give true.
    int counter = LstatOk(folder, st) && S_ISDIR(st.st_mode) ? 1 : 0;
    const int fd = OpenFolder(folder);
    if (fd >= 0) {
        ClearTreeAt(fd, clearAttributes, progress);
        ::close(fd);
    }
    ::rmdir(folder.c_str());
    if (!LstatOk(folder, st))
        ++counter;
    return counter == 2;
}

void DeleteMySelf(bool removeFolder, bool /*shortNames: no meaning here*/)
{
    // The running program's file can go at once: its process keeps the file open until it
    // ends. No helper script, no shell, nothing that could run in its name afterwards.
    std::string self = SelfPathOverride();
    if (self.empty()) {
        char buf[4096];
        // readlink adds no terminating zero, so its returned length sizes the string.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return;
        self.assign(buf, size_t(n));
    }
    ::unlink(self.c_str());
    if (removeFolder) {
        const std::string folder = FolderPart(self);
        if (!folder.empty() && folder != "/")
            ::rmdir(folder.c_str());  // only when it is empty
    }
}

bool EjectCD(const std::string& path)
{
    if (path.empty())
        return false;
    // The drive comes from the path alone: the file asked for need not be there (it is the
    // next volume, on the disc still to come), so the nearest folder of it that exists
    // stands for it.
    std::string existing = path;
    // Trailing slashes are removed before each step up. A relative path whose parts all miss runs
    // out of parents and gives false.
    while (!Exists(existing)) {
        while (existing.size() > 1 && existing.back() == '/')
            existing.pop_back();
        const std::string parent = FolderPart(existing);
        if (parent.empty() || parent == existing)
            return false;
        existing = parent;
    }
    const auto mounts = Mounts();
    const files::MountEntry* m = files::MountOf(mounts, existing);
    // Only an optical drive with a /dev source is ejected.
    if (!m || files::DriveTypeOf(*m) != DRIVE_CDROM || m->source.rfind("/dev/", 0) != 0)
        return false;
    const std::string device = m->source;
    // The drive refuses to eject a mounted disc; unmounting needs the right to do so.
    ::umount2(m->mountPoint.c_str(), 0);
    // O_NONBLOCK lets the open succeed when no disc is ready; read-only is tried if read-write is
    // refused.
    int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    KDebug::DebugWriteLn("EjectCD-2: " + device + " " + std::to_string(fd));
    if (fd < 0)
        fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    KDebug::DebugWriteLn("EjectCD-3: " + device + " " + std::to_string(fd));
    if (fd < 0)
        return false;
    // True only when the CDROMEJECT ioctl succeeds; the unmount result itself is not used.
    const bool ok = ::ioctl(fd, CDROMEJECT, 0) == 0;
    ::close(fd);
    return ok;
}
