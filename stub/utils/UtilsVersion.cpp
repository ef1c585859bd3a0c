/*
 * Answers version questions for the running program and the system. The program's own file and
 * product versions come from built-in constants, and only when the name given resolves to this
 * executable. The OS record is built once from uname. ClassifyWindowsVersion maps a platform id, a
 * "major.minor" text, a 64-bit bit and a server bit onto the kRows table to get a name and a flag
 * bit. GetWindowsVersionInfo and GetWindowsVersionFlag run the cached record through that
 * classification.
 */
#include "UtilsVersion.h"

#include "KDebug.h"
#include "SUB.h"
#include "UtilsPaths.h"
#include "UtilsText.h"
#include "Win64.h"

#include "platform/Process.h"
#include "platform/Text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

namespace Utils {

std::string NormalizeVersion(const std::string& version, int digits, int parts)
{
    // Commas become dots and every byte that is not a digit or dot is dropped; the surrounding
    // dots let SUB::ItemInt64 pick the items by index, with 0 for a missing item.
    const std::string list = "." + FilterChars(ReplaceChar(version, ',', '.'), "0123456789.", "") + ".";
    std::string out;
    for (int i = 0; i < parts; ++i)
        out += IntToStrZero(SUB::ItemInt64(list, i, 0), digits) + ".";
    // Each part was followed by a dot; UnquoteText with force strips the leading and trailing
    // dots, so "01.02." becomes "01.02".
    return UnquoteText(out, '.', true, false);
}

namespace {
// True when the name is the program's own executable (empty, or the same file).
bool IsOwnExecutable(const std::string& fileName)
{
    if (fileName.empty())
        return true;
    char resolved[PATH_MAX];
    // realpath fails on a file that does not exist, so such a name counts as another file and
    // yields the empty text.
    if (!realpath(fileName.c_str(), resolved))
        return false;
    return resolved == platform::proc::OwnExePath();
}
}  // namespace

std::string GetExeVersion(const std::string& fileName, int digits, int parts)
{
    std::string result;
    try {
        if (IsOwnExecutable(fileName)) {
            result = kOwnFileVersion;
            // The constant is returned untouched only when digits <= 1 and parts >= 4; any other
            // request is reformatted.
            if (digits > 1 || parts < 4)
                result = NormalizeVersion(result, digits, parts);
        }
    } catch (const std::exception& e) {
        KDebug::ReportException(e, "Utils.GetExeVersion()", "");
        result.clear();
    }
    return result;
}

std::string GetProductVersion(const std::string& fileName, int digits, int parts)
{
    std::string result;
    // Used only for the debug line; the lookup itself still goes through IsOwnExecutable with the
    // name as given.
    const std::string file = fileName.empty() ? platform::proc::OwnExePath() : fileName;
    try {
        if (IsOwnExecutable(fileName)) {
            result = ReplaceChar(kOwnProductVersion, ',', '.');
            if (digits > 1 || parts < 4)
                result = NormalizeVersion(result, digits, parts);
        }
    } catch (const std::exception& e) {
        KDebug::ReportException(e, "Utils.GetProductVersion()", "");
        result.clear();
    }
    KDebug::WriteDebugFields("QueryValue", file, "ProductVersion", result);
    return result;
}

// Gives a non-empty text only if this path resolves to the running executable; otherwise the empty
// text.
std::string GetKernel32Version() { return GetProductVersion(GetSystemDir(true) + "kernel32.dll", 1, 4); }

TOSVersionInfo OSVersionFromUname(const std::string& release, const std::string& version)
{
    TOSVersionInfo info;
    info.dwPlatformId = kPlatformLinux;
    uint32_t numbers[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3 && pos < release.size(); ++i) {
        uint64_t n = 0;
        size_t digits = 0;
        // At most 9 digits per part, so the value stays below 2^32. A tenth digit is not a dot, so
        // parsing stops there.
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9' && digits < 9) {
            n = n * 10 + uint64_t(release[pos++] - '0');
            ++digits;
        }
        if (digits == 0)
            break;
        numbers[i] = uint32_t(n);
        // Anything after a part other than a dot ends parsing: "6.1.12-arch" gives 6, 1, 12;
        // "5-rc" gives 5, 0, 0.
        if (pos >= release.size() || release[pos] != '.')
            break;
        ++pos;
    }
    info.dwMajorVersion = numbers[0];
    info.dwMinorVersion = numbers[1];
    info.dwBuildNumber = numbers[2];
    // The version text is cut to one byte less than the field.
    std::strncpy(info.szCSDVersion, version.c_str(), sizeof info.szCSDVersion - 1);
    return info;
}

TOSVersionInfo ApplyKernel32Correction(const TOSVersionInfo& record, const std::string& kernel32Version)
{
    TOSVersionInfo r = record;
    // Fires for any minor of 3 or more on major 6 or above, e.g. 6.3 but not 10.0. The record then
    // takes its first three numbers from the kernel32 text, e.g. "10.0.19041.1" gives 10, 0,
    // 19041.
    if (r.dwMajorVersion >= 6 && r.dwMinorVersion >= 3) {
        const std::string list = "." + kernel32Version + ".";
        r.dwMajorVersion = uint32_t(SUB::ItemInt64(list, 0, 0));
        r.dwMinorVersion = uint32_t(SUB::ItemInt64(list, 1, 0));
        r.dwBuildNumber = uint32_t(SUB::ItemInt64(list, 2, 0));
    }
    return r;
}

TOSVersionInfo GetOSVersionInfo()
{
    // Read once. The kernel32 correction belongs to Windows records: applied to a Linux
    // record it would zero a 6.3+ kernel's version, so it is left out here.
    static const TOSVersionInfo record = [] {
        utsname u {};
        // A failing uname gives an all-zero record with an empty text.
        if (uname(&u) != 0)
            return OSVersionFromUname("", "");
        return OSVersionFromUname(u.release, u.version);
    }();
    return record;
}

bool IsWinNT() { return GetOSVersionInfo().dwPlatformId == VER_PLATFORM_WIN32_NT; }

bool IsWinXP()
{
    // Computed on the first call and kept for the process.
    static const bool xp = [] {
        const auto r = GetOSVersionInfo();
        return r.dwPlatformId == VER_PLATFORM_WIN32_NT
            && std::to_string(r.dwMajorVersion) + "." + std::to_string(r.dwMinorVersion) == "5.1";
    }();
    return xp;
}

bool IsWin8OrLater()
{
    const auto r = GetOSVersionInfo();
    // "6.2" parses to 6.2 and passes; "10.0" gives 10 and passes; "6.1" fails.
    return r.dwPlatformId == VER_PLATFORM_WIN32_NT
        && StrToFloatLocale(std::to_string(r.dwMajorVersion) + "." + std::to_string(r.dwMinorVersion), 0) >= 6.2;
}

// The server metric and the extended version record are Windows facilities: no server edition here.
bool IsWindowsServer() { return false; }

bool IsWin64() { return Win64::IsWindows64(); }

namespace {
// Platform 1 rows serve VER_PLATFORM_WIN32_WINDOWS and platform 2 rows VER_PLATFORM_WIN32_NT; flag
// is a distinct bit per row.
struct Row {
    uint32_t platform;
    const char* version;
    enum Condition { Any, Bits64, Server32, Server64 } condition;
    const char* name;
    uint32_t flag;
};
constexpr Row kRows[] = {
    {1, "4.0", Row::Any, "95", 0x1},
    {1, "4.10", Row::Any, "98", 0x2},
    {1, "4.90", Row::Any, "ME", 0x4},
    {2, "4.0", Row::Any, "NT", 0x8},
    {2, "5.0", Row::Any, "2000", 0x10},
    {2, "5.1", Row::Any, "XP", 0x20},
    {2, "5.2", Row::Any, "2003", 0x40},
    {2, "6.0", Row::Any, "Vista", 0x80},
    {2, "5.2", Row::Bits64, "XP.64", 0x100},
    {2, "6.0", Row::Bits64, "Vista.64", 0x200},
    {2, "6.1", Row::Any, "7", 0x400},
    {2, "6.1", Row::Bits64, "7.64", 0x800},
    {2, "6.0", Row::Server32, "2008", 0x1000},
    {2, "6.0", Row::Server64, "2008.64", 0x2000},
    {2, "6.1", Row::Server64, "2008R2.64", 0x4000},
    {2, "6.2", Row::Any, "8", 0x8000},
    {2, "6.2", Row::Bits64, "8.64", 0x10000},
    {2, "6.2", Row::Server64, "2012.64", 0x20000},
    {2, "6.3", Row::Any, "8.1", 0x40000},
    {2, "6.3", Row::Bits64, "8.1.64", 0x80000},
    {2, "6.3", Row::Server64, "2012R2.64", 0x100000},
    {2, "10.0", Row::Any, "10", 0x200000},
    {2, "10.0", Row::Bits64, "10.64", 0x400000},
};

// Versions are compared as text, so "4.1" does not match "4.10"; the first row with that platform,
// condition and version wins.
const Row* Match(uint32_t platform, const std::string& version, Row::Condition condition)
{
    for (const Row& row : kRows)
        if (row.platform == platform && row.condition == condition && version == row.version)
            return &row;
    return nullptr;
}
}  // namespace

WindowsVersion ClassifyWindowsVersion(uint32_t platformId, const std::string& versionText, uint32_t build,
                                      bool is64, bool isServer)
{
    WindowsVersion v;
    v.versionText = versionText;
    auto take = [&v](const Row* row) {
        if (row) {
            v.name = row->name;
            v.flag = row->flag;
        }
    };
    switch (platformId) {
    case VER_PLATFORM_WIN32s:
        v.name = "32S";
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        // A 4.10 system with build 3000 is reported as 4.90, which the table names "ME".
        if (v.versionText == "4.10" && build == 3000)
            v.versionText = "4.90";
        v.name = "9x";
        v.flag = 1;
        take(Match(1, v.versionText, Row::Any));
        break;
    case VER_PLATFORM_WIN32_NT:
        v.name = "NTx";
        v.flag = 8;
        // Later matches overwrite earlier ones: for NT "6.1", 64-bit and server, "7" becomes
        // "7.64" and then "2008R2.64" with flag 0x4000. A 32-bit server 6.1 has no Server32 row,
        // so it stays "7". A version with no row keeps "NTx" and flag 8.
        take(Match(2, v.versionText, Row::Any));
        if (is64)
            take(Match(2, v.versionText, Row::Bits64));
        if (isServer)
            take(Match(2, v.versionText, is64 ? Row::Server64 : Row::Server32));
        break;
    default:
        break;
    }
    return v;
}

void GetWindowsVersionInfo(std::string& versionText, std::string& name, std::string& servicePack,
                           uint32_t& build, uint32_t& flag)
{
    const auto r = GetOSVersionInfo();
    versionText = std::to_string(r.dwMajorVersion) + "." + std::to_string(r.dwMinorVersion);
    servicePack = platform::text::Trim(r.szCSDVersion);
    // Only the low 16 bits of the build number are kept.
    build = r.dwBuildNumber & 0xFFFF;
    const bool nt = r.dwPlatformId == VER_PLATFORM_WIN32_NT;
    const auto v = ClassifyWindowsVersion(r.dwPlatformId, versionText, build, nt && IsWin64(),
                                          nt && IsWindowsServer());
    versionText = v.versionText;
    name = v.name;
    flag = v.flag;
}

uint32_t GetWindowsVersionFlag()
{
    std::string version, name, servicePack;
    uint32_t build = 0, flag = 0;
    GetWindowsVersionInfo(version, name, servicePack, build, flag);
    return flag;
}

}  // namespace Utils
