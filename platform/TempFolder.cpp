/*
 * Creates, checks and removes private per-user folders. EnsurePrivateDir makes a folder with mode
 * 0700 and then applies CheckPrivateDir to it. CheckPrivateDir refuses links, non-folders and
 * folders of other users, and strips group and other bits. PrivateTempDir uses these once per
 * process to pick its folder.
 */
#include "TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::temp {

bool EnsurePrivateDir(const std::string& path)
{
    if (path.empty())
        return false;
    // EEXIST is accepted because the folder may already exist. A symbolic link of that name also
    // gives EEXIST, and the lstat check below refuses it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return CheckPrivateDir(path);
}

bool CheckPrivateDir(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    // lstat does not follow links, so a link to a folder fails S_ISDIR here and is refused with
    // EPERM.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    // Only the owner's bits are kept, so a mode of 0755 becomes 0700.
    if ((st.st_mode & 077) != 0) {
        // Our own folder with a loose mode (umask games, an old version): tighten it.
        if (chmod(path.c_str(), st.st_mode & 0700) != 0)
            return false;
    }
    return true;
}

std::string PrivateTempDir()
{
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        const char* env = std::getenv("TMPDIR");
        std::string base = (env && *env) ? env : "/tmp";
        // Trailing slashes are stripped, so "/var/tmp//" becomes "/var/tmp"; a base of "/" is kept
        // as it is.
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        const std::string wanted = base + "/dovrane-" + std::to_string(geteuid());
        if (EnsurePrivateDir(wanted)) {
            dir = wanted;
            return;
        }
        // mkdtemp fills in the XXXXXX and creates the folder with mode 0700. If it fails, dir
        // stays "", and because call_once has run, every later call also returns "".
        std::string tmpl = wanted + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            dir = tmpl;
    });
    return dir;
}

int CreateExclusive(const std::string& path)
{
    // With O_EXCL and O_NOFOLLOW, the open fails if anything already has the name, including a
    // symbolic link.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

static int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    // FTW_DEPTH reports a folder as FTW_DP only after its contents. An entry that is already gone
    // (ENOENT) counts as removed.
    if (type == FTW_DP)
        return rmdir(path) == 0 || errno == ENOENT ? 0 : -1;
    return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

bool RemoveTree(const std::string& path)
{
    struct stat st {};
    // A path that does not exist counts as removed.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0;
    // FTW_PHYS keeps the walk from following links, and FTW_MOUNT keeps it on one filesystem.
    // Success is judged by whether the path is gone afterwards.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace platform::temp
