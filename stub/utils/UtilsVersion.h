#pragma once
// Version texts of files, the operating-system version record and the Windows version name
// and flag table. Files of this system carry their version as a built-in constant (ELF has
// no version resource); any other file has none. On Linux the record describes the kernel
// (uname) under a platform identifier of its own, so every Windows test answers false.
#include <cstdint>
#include <string>

namespace Utils {

// The version built into this program (file and product version).
constexpr const char* kOwnFileVersion = "1.0.0.0";
constexpr const char* kOwnProductVersion = "1.0.0.0";

constexpr uint32_t VER_PLATFORM_WIN32s = 0, VER_PLATFORM_WIN32_WINDOWS = 1, VER_PLATFORM_WIN32_NT = 2;
constexpr uint32_t kPlatformLinux = 0x100;

// The operating-system version record (148 bytes on Windows).
struct TOSVersionInfo {
    uint32_t dwOSVersionInfoSize = 148;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    char szCSDVersion[128] = {};
};

std::string NormalizeVersion(const std::string& version, int digits, int parts);
std::string GetExeVersion(const std::string& fileName, int digits, int parts);
// Writes one "[QueryValue]  [file]  [ProductVersion]  [result]" debug line per call.
std::string GetProductVersion(const std::string& fileName, int digits, int parts);
std::string GetKernel32Version();

TOSVersionInfo GetOSVersionInfo();
// The record of a kernel release such as "6.1.0-18-amd64" (major 6, minor 1, build 0).
TOSVersionInfo OSVersionFromUname(const std::string& release, const std::string& version);
// The correction of a 6.3+ Windows record by kernel32's product version; never applied on Linux.
TOSVersionInfo ApplyKernel32Correction(const TOSVersionInfo& record, const std::string& kernel32Version);

bool IsWinNT();
bool IsWinXP();
bool IsWin8OrLater();
bool IsWindowsServer();
bool IsWin64();

struct WindowsVersion {
    std::string versionText, name;
    uint32_t flag = 0;
};
// The name and flag table by platform, "major.minor", build and edition.
WindowsVersion ClassifyWindowsVersion(uint32_t platformId, const std::string& versionText, uint32_t build,
                                      bool is64, bool isServer);
void GetWindowsVersionInfo(std::string& versionText, std::string& name, std::string& servicePack,
                           uint32_t& build, uint32_t& flag);
uint32_t GetWindowsVersionFlag();

}  // namespace Utils
