/*
 * Finds the per-user folders and reads or creates files and folders with checks. HomeDir chooses
 * $HOME, then the passwd entry, then the private temporary folder. ConfigDir builds on HomeDir,
 * and RegistryDir and PortsDir build on ConfigDir; each is replaced by its environment variable
 * when that variable is set and non-empty. Both file readers share ReadChecked, which opens the
 * file, checks it with fstat and reads up to a byte limit. FreeDiskBytes and MakePath walk a path
 * towards its root.
 */
#include "Folders.h"

#include "TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

static std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

std::string HomeDir(const char* home, const char* passwdHome)
{
    if (home && *home)
        return home;
    if (passwdHome && *passwdHome)
        return passwdHome;
    // No home at all: the private temporary folder, checked like every private folder,
    // never a shared folder in /tmp.
    return temp::PrivateTempDir();
}

static std::string HomeDir()
{
    const passwd* pw = getpwuid(getuid());
    return HomeDir(std::getenv("HOME"), pw ? pw->pw_dir : nullptr);
}

// The fallback is built before EnvOr runs, so the home lookup, passwd entry included, happens even
// when XDG_CONFIG_HOME is set.
std::string ConfigDir() { return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config") + "/Dovrane"; }

std::string RegistryDir() { return EnvOr(kRegistryDirVar, ConfigDir() + "/registry"); }

std::string PortsDir() { return EnvOr(kPortsDirVar, ConfigDir() + "/ports"); }

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the file at path; own: only the effective user's own, never through a link at the
// last step of the path.
static int ReadChecked(const std::string& path, std::string& out, std::size_t limit, bool own, struct stat* status)
{
    out.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. O_NOFOLLOW, used only for
    // own files, makes a link at the last step fail with ELOOP.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (own ? O_NOFOLLOW : 0));
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (own && st.st_uid != geteuid())
        err = EPERM;
    else if (static_cast<unsigned long long>(st.st_size) > limit)
        err = EFBIG;
    char buf[65536];
    while (err == 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
        } else if (n == 0) {
            break;
        } else if (out.size() + static_cast<std::size_t>(n) > limit) {
            err = EFBIG;
        } else {
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    if (status)
        *status = st;
    if (err != 0)
        out.clear();
    return err;
}

int ReadRegularFile(const std::string& path, std::string& out, std::size_t limit)
{
    return ReadChecked(path, out, limit, false, nullptr);
}

int ReadOwnRegularFile(const std::string& path, std::string& out, std::size_t limit, struct stat& status)
{
    return ReadChecked(path, out, limit, true, &status);
}

int64_t FreeDiskBytes(const std::string& path)
{
    // Example: for /a/b/c where only /a exists, statvfs tries /a/b/c, /a/b, then /a. A relative
    // x/y tries x/y, then x, then ".", and gives -1 if "." fails.
    std::string p = path.empty() ? std::string(".") : path;
    for (;;) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0)
            return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
        if (p == "/" || p == ".")
            return -1;
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            p = ".";
        else
            p.resize(slash == 0 ? 1 : slash);
    }
}

bool MakePath(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    // An existing path succeeds only when it is a folder, so a file in the way gives false.
    // Missing parents are made first, recursively, each with the same mode.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakePath(path.substr(0, slash), mode))
        return false;
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

}  // namespace platform
