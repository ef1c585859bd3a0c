/*
 * Keeps the stub's work-folder state for one run in file-scope variables behind a single mutex:
 * the SETUP folder inside the private temporary base, the alternative base found by probing
 * candidate folders, and the random alternative folder made under that base. GetTempSetupDir and
 * FindBestTempDrive each do their work once and cache the result, so callers may ask as often as
 * they like. GetAltTempSetupDir returns "" until FindBestTempDrive has found a base. Tests swap
 * the environment and the own path through the setters, and clear the cached state with
 * ResetWorkFolders.
 */
#include "StubWorkDir.h"

#include "platform/Process.h"
#include "platform/TempFolder.h"
#include "stub/utils/Files.h"
#include "stub/utils/UtilsText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace StubUtil {

namespace {

// Guards every variable below. Each public function takes it, and the helpers Environment and
// ProbeFreeBytes are called only from FindBestTempDrive while it holds the lock.
std::mutex g_lock;
std::string g_exePath;
std::string g_workDir;
bool g_workDirMade = false;
bool g_driveSearched = false;
std::string g_altBase;
std::string g_altDir;
TempDriveEnvironment g_environment;
bool g_environmentSet = false;

// Uses lstat, so a link counts as present even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A real folder (not a link) of this user's: only such a place may hold a work folder,
// since whoever owns the folder around it can swap what is inside.
bool IsOwnFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Clears whatever stands at `path` (never following a link) and makes a fresh private
// folder there; false when the name stays taken or the folder fails the check.
bool MakeFreshFolder(const std::string& path)
{
    // Whatever stands at the name is removed first, whether a link or a file, so the mkdir below
    // can only succeed on a folder this call made.
    if (Exists(path))
        platform::temp::RemoveTree(path);
    if (::mkdir(path.c_str(), 0700) != 0)
        return false;
    return platform::temp::EnsurePrivateDir(path);
}

// A path set by SetStubExePath wins. When none is set, the running program's own file is used.
std::string ExePath() { return g_exePath.empty() ? platform::proc::OwnExePath() : g_exePath; }

const TempDriveEnvironment& Environment()
{
    if (!g_environmentSet) {
        g_environment = DefaultTempDriveEnvironment();
        g_environmentSet = true;
    }
    return g_environment;
}

// Free bytes seen from a probe folder on the candidate; 0 when it cannot be probed.
double ProbeFreeBytes(const TempDriveCandidate& c, const TempDriveEnvironment& env)
{
    // When <root>/TEMP already exists it is left alone and a random child such as TEMP/TEMP48213
    // is probed instead, so the removal below only touches a folder this call made.
    std::string probe = c.root + "/TEMP";
    if (Exists(probe))
        probe += "/TEMP" + Utils::RandomRangeText(10000, 100000);
    // mkdir refuses an existing name, so a random name that is already taken yields 0 instead of a
    // measurement.
    if (::mkdir(probe.c_str(), 0700) != 0)
        return 0;
    double space = 0;
    const std::string file = probe + "/~aa.tmp";
    // Free space is measured only after an exclusively created two-byte file shows that the place
    // is writable.
    const int fd = platform::temp::CreateExclusive(file);
    if (fd >= 0) {
        const bool written = ::write(fd, "aa", 2) == 2;
        ::close(fd);
        if (written && Exists(file))
            space = env.freeBytes ? env.freeBytes(probe) : GetDiskFreeBytes(probe);
    }
    // Runs on every path once the mkdir has succeeded, so the probe folder never outlives the
    // call.
    platform::temp::RemoveTree(probe);
    return space;
}

}  // namespace

std::string SetupDirNameFor(const std::string& exePath)
{
    struct stat st;
    if (::stat(exePath.c_str(), &st) != 0)
        return {};
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    // Example: a file modified at 14:37:46 gives 14<<11 | 37<<5 | 46/2 = 28672 + 1184 + 23 =
    // 29879, so the name is SETUP_29879. Two neighbouring seconds share one value.
    const unsigned time = unsigned(tm.tm_hour) << 11 | unsigned(tm.tm_min) << 5 | unsigned(tm.tm_sec / 2);
    return "SETUP_" + std::to_string(time & 0xFFFF);
}

std::string GetTempSetupDir()
{
    std::lock_guard guard(g_lock);
    if (!g_workDirMade) {
        // The flag is set before trying, so a failed attempt is not repeated and the run keeps
        // getting "" after it.
        g_workDirMade = true;
        const std::string base = platform::temp::PrivateTempDir();
        const std::string name = SetupDirNameFor(ExePath());
        if (!base.empty() && !name.empty() && MakeFreshFolder(base + "/" + name))
            g_workDir = base + "/" + name;
    }
    return g_workDir;
}

TempDriveEnvironment DefaultTempDriveEnvironment()
{
    TempDriveEnvironment env;
    const std::string uid = std::to_string(::geteuid());
    const char* home = std::getenv("HOME");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string homeDir = home && *home ? home : "";
    // Uses XDG_CACHE_HOME when it is set and non-empty, otherwise $HOME/.cache. With neither,
    // there is no cache candidate.
    const std::string cacheDir = cache && *cache ? cache : homeDir.empty() ? "" : homeDir + "/.cache";
    // /var/tmp is shared: the user's own private folder in it stands for that drive.
    const std::string varTmp = "/var/tmp/dovrane-" + uid;
    const std::pair<std::string, std::string> places[] = {{"/var/tmp", varTmp}, {"cache", cacheDir}, {"home", homeDir}};
    struct stat tempSt {};
    // Without a readable private base, no candidate is marked as the temporary folder's drive.
    const bool haveTemp = ::stat(platform::temp::PrivateTempDir().c_str(), &tempSt) == 0;
    for (const auto& [id, root] : places) {
        if (root.empty())
            continue;
        if (root == varTmp)
            platform::temp::EnsurePrivateDir(varTmp);
        // A candidate counts as fixed only when it is an existing folder on a fixed drive. Only
        // fixed candidates are probed later.
        TempDriveCandidate c{id, root, IsFolder(root) && GetDriveType(root) == DRIVE_FIXED};
        struct stat st;
        // The first candidate on the same device as the private base becomes the temporary
        // folder's drive.
        if (haveTemp && env.tempDriveId.empty() && ::stat(root.c_str(), &st) == 0 && st.st_dev == tempSt.st_dev)
            env.tempDriveId = id;
        env.candidates.push_back(c);
    }
    env.freeBytes = [](const std::string& folder) { return GetDiskFreeBytes(folder); };
    return env;
}

void SetTempDriveEnvironment(TempDriveEnvironment environment)
{
    std::lock_guard guard(g_lock);
    g_environment = std::move(environment);
    g_environmentSet = true;
}

bool FindBestTempDrive()
{
    std::lock_guard guard(g_lock);
    // A base found earlier answers true at once. A search that already ran and found nothing
    // answers false without probing again.
    if (!g_altBase.empty())
        return true;
    if (g_driveSearched)
        return false;
    g_driveSearched = true;
    const TempDriveEnvironment& env = Environment();
    std::string best = env.tempDriveId;
    const TempDriveCandidate* bestCandidate = nullptr;
    double bestSpace = 0;
    for (const TempDriveCandidate& c : env.candidates) {
        // Only fixed candidates that are real folders owned by this user are probed. All the
        // others count as 0 bytes.
        const double space = c.isFixed && IsOwnFolder(c.root) ? ProbeFreeBytes(c, env) : 0;
        // The comparison is strictly greater, so a tie keeps the earlier candidate. When every
        // probe gives 0, no candidate is chosen and no base results.
        if (space > bestSpace) {
            bestSpace = space;
            best = c.id;
            bestCandidate = &c;
        }
    }
    // Example: probes of 5, 20 and 20 GB with tempDriveId "/var/tmp" pick "cache", the first 20.
    // Had /var/tmp measured the most, no alternative base would be set.
    if (bestCandidate && best != env.tempDriveId) {
        g_altBase = bestCandidate->root + "/TEMP";
        if (IsFolder(g_altBase))
            g_altBase += "/TEMP";
    }
    return !g_altBase.empty();
}

std::string GetAltTempBase()
{
    std::lock_guard guard(g_lock);
    return g_altBase;
}

std::string GetAltTempSetupDir()
{
    std::lock_guard guard(g_lock);
    if (g_altDir.empty() && !g_altBase.empty()) {
        // Gets a random suffix such as TEMP_52731. A failed make leaves g_altDir empty, so a later
        // call tries again with a new suffix.
        const std::string folder = g_altBase + "_" + Utils::RandomRangeText(10000, 100000);
        if (MakeFreshFolder(folder))
            g_altDir = folder;
    }
    return g_altDir;
}

void RemoveAltTempSetupDir()
{
    std::lock_guard guard(g_lock);
    if (!g_altDir.empty())
        platform::temp::RemoveTree(g_altDir);
}

void ResetWorkFolders()
{
    std::lock_guard guard(g_lock);
    g_workDir.clear();
    g_workDirMade = false;
    g_driveSearched = false;
    g_altBase.clear();
    g_altDir.clear();
    // Clearing this flag makes the next search rebuild the default environment, dropping one given
    // by SetTempDriveEnvironment. The path from SetStubExePath is kept.
    g_environmentSet = false;
}

void SetStubExePath(const std::string& path)
{
    std::lock_guard guard(g_lock);
    g_exePath = path;
}

}  // namespace StubUtil

