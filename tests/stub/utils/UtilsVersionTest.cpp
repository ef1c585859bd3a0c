/*
 * Checks the version helpers: splitting and padding dotted versions, classifying Windows platform,
 * version and build combinations, building version records from a Linux uname release, and reading
 * file versions. The last two tests run against this system, where every Windows query answers
 * false, zero or empty. There, a window registered under the debug viewer class collects the lines
 * that GetProductVersion sends, rebuilding each line from fixed-size pieces.
 */
#include "stub/utils/UtilsVersion.h"

#include "stub/utils/KDebug.h"

#include "platform/Process.h"
#include "platform/WindowLink.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

using namespace Utils;

// Each part is zero-padded to the digit count, and the list is cut or padded with zeros to the
// part count. A comma also splits parts, text after a space is ignored, and an empty, non-numeric
// or oversized part becomes 0.
TEST(UtilsVersionTest, NormalizeVersionTable)
{
    struct Case {
        std::string text;
        int digits, parts;
        std::string want;
    } cases[] = {
        {"1.2.3.4", 2, 3, "01.02.03"}, {"5,1", 1, 4, "5.1.0.0"},  {"2.10 beta", 3, 2, "002.010"},
        {"", 1, 2, "0.0"},             {"a.b", 1, 2, "0.0"},      {"1..2", 1, 4, "1.0.2.0"},
        {"1.2", 1, 0, ""},             {"99999999999999999999.1", 1, 2, "0.1"},
        {"7", 4, 1, "0007"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeVersion(c.text, c.digits, c.parts), c.want) << c.text;
}

// For platform 1, build 3000 on 4.10 changes the text to 4.90. For platform 2, the 64-bit and
// server flags pick the variant, yet a 32-bit 6.1 server stays "7". Majors above 10 fall back to
// "NTx", and an unknown platform gives an empty name and a zero flag.
TEST(UtilsVersionTest, ClassifyWindowsVersionTable)
{
    struct Case {
        uint32_t platform;
        std::string version;
        uint32_t build;
        bool is64, server;
        std::string text, name;
        uint32_t flag;
    } cases[] = {
        {0, "1.0", 0, false, false, "1.0", "32S", 0},
        {1, "4.0", 950, false, false, "4.0", "95", 0x1},
        {1, "4.10", 2222, false, false, "4.10", "98", 0x2},
        {1, "4.10", 3000, false, false, "4.90", "ME", 0x4},
        {1, "4.20", 1, false, false, "4.20", "9x", 0x1},
        {2, "4.0", 1381, false, false, "4.0", "NT", 0x8},
        {2, "5.0", 2195, false, false, "5.0", "2000", 0x10},
        {2, "5.1", 2600, false, false, "5.1", "XP", 0x20},
        {2, "5.2", 3790, false, false, "5.2", "2003", 0x40},
        {2, "5.2", 3790, true, false, "5.2", "XP.64", 0x100},
        {2, "6.0", 6000, false, false, "6.0", "Vista", 0x80},
        {2, "6.0", 6000, true, false, "6.0", "Vista.64", 0x200},
        {2, "6.0", 6001, false, true, "6.0", "2008", 0x1000},
        {2, "6.0", 6001, true, true, "6.0", "2008.64", 0x2000},
        {2, "6.1", 7600, false, false, "6.1", "7", 0x400},
        {2, "6.1", 7600, true, false, "6.1", "7.64", 0x800},
        {2, "6.1", 7600, false, true, "6.1", "7", 0x400},
        {2, "6.1", 7600, true, true, "6.1", "2008R2.64", 0x4000},
        {2, "6.2", 9200, false, false, "6.2", "8", 0x8000},
        {2, "6.2", 9200, true, false, "6.2", "8.64", 0x10000},
        {2, "6.2", 9200, true, true, "6.2", "2012.64", 0x20000},
        {2, "6.3", 9600, false, false, "6.3", "8.1", 0x40000},
        {2, "6.3", 9600, true, false, "6.3", "8.1.64", 0x80000},
        {2, "6.3", 9600, true, true, "6.3", "2012R2.64", 0x100000},
        {2, "10.0", 19041, false, false, "10.0", "10", 0x200000},
        {2, "10.0", 19041, true, false, "10.0", "10.64", 0x400000},
        {2, "10.0", 19041, true, true, "10.0", "10.64", 0x400000},
        {2, "11.0", 1, false, false, "11.0", "NTx", 0x8},
        {2, "11.0", 1, true, true, "11.0", "NTx", 0x8},
        {7, "6.1", 1, true, true, "6.1", "", 0},
    };
    for (const auto& c : cases) {
        const auto v = ClassifyWindowsVersion(c.platform, c.version, c.build, c.is64, c.server);
        EXPECT_EQ(v.versionText, c.text) << c.platform << " " << c.version;
        EXPECT_EQ(v.name, c.name) << c.platform << " " << c.version;
        EXPECT_EQ(v.flag, c.flag) << c.platform << " " << c.version;
    }
}

TEST(UtilsVersionTest, RecordsAndCorrection)
{
    struct Case {
        std::string release;
        uint32_t major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.10", 5, 10, 0}, {"6.5.0-rc1+", 6, 5, 0},
        {"garbage", 0, 0, 0},        {"", 0, 0, 0},      {"4.19.123.7", 4, 19, 123},
        {"99999999999.1", 999999999, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = OSVersionFromUname(c.release, "#1 SMP");
        EXPECT_EQ(r.dwMajorVersion, c.major) << c.release;
        EXPECT_EQ(r.dwMinorVersion, c.minor) << c.release;
        EXPECT_EQ(r.dwBuildNumber, c.build) << c.release;
        EXPECT_EQ(r.dwPlatformId, kPlatformLinux);
        EXPECT_STREQ(r.szCSDVersion, "#1 SMP");
    }
    // The service-pack text is capped at 127 characters.
    EXPECT_EQ(std::string(OSVersionFromUname("1", std::string(300, 'v')).szCSDVersion).size(), 127u);

    TOSVersionInfo win;
    win.dwPlatformId = VER_PLATFORM_WIN32_NT;
    win.dwMajorVersion = 6;
    win.dwMinorVersion = 3;
    win.dwBuildNumber = 9600;
    auto fixed = ApplyKernel32Correction(win, "10.0.19041.1");
    EXPECT_EQ(fixed.dwMajorVersion, 10u);
    EXPECT_EQ(fixed.dwMinorVersion, 0u);
    EXPECT_EQ(fixed.dwBuildNumber, 19041u);
    EXPECT_EQ(ClassifyWindowsVersion(2, "10.0", 19041, false, false).name, "10");
    win.dwMinorVersion = 2;
    EXPECT_EQ(ApplyKernel32Correction(win, "10.0.19041.1").dwMajorVersion, 6u);

    // On this system: the kernel's own numbers, and every Windows test says no.
    utsname u {};
    ASSERT_EQ(uname(&u), 0);
    const auto own = GetOSVersionInfo();
    EXPECT_EQ(own.dwMajorVersion, OSVersionFromUname(u.release, "").dwMajorVersion);
    EXPECT_EQ(own.dwPlatformId, kPlatformLinux);
    EXPECT_FALSE(IsWinNT());
    EXPECT_FALSE(IsWinXP());
    EXPECT_FALSE(IsWin8OrLater());
    EXPECT_FALSE(IsWindowsServer());
    EXPECT_FALSE(IsWin64());
    std::string text, name, sp;
    // The flag starts at 1 so the test shows that the call clears it.
    uint32_t build = 0, flag = 1;
    GetWindowsVersionInfo(text, name, sp, build, flag);
    EXPECT_EQ(text, std::to_string(own.dwMajorVersion) + "." + std::to_string(own.dwMinorVersion));
    EXPECT_EQ(name, "");
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(GetWindowsVersionFlag(), 0u);
}

TEST(UtilsVersionTest, FileVersions)
{
    // A debug viewer in this process joins the pieces it receives into lines: a line longer
    // than one piece (a long path to this program) arrives cut into several.
    platform::wnd::LinkedWindow viewer;
    ASSERT_TRUE(viewer.Register(KDebug::kViewerClass));
    std::vector<std::string> lines;
    std::string partial;
    viewer.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        // Each piece fits kPieceSize, and a piece that ends in a newline completes a line.
        EXPECT_LE(m.payload.size(), KDebug::kPieceSize);
        partial += m.payload;
        if (!partial.empty() && partial.back() == '\n') {
            lines.push_back(partial);
            partial.clear();
        }
        return 0;
    };

    // An empty path means this program's own file, and GetExeVersion sends no debug lines.
    EXPECT_EQ(GetExeVersion("", 1, 4), kOwnFileVersion);
    EXPECT_EQ(GetExeVersion(platform::proc::OwnExePath(), 2, 2), "01.00");
    EXPECT_EQ(GetExeVersion("/nonexistent/file", 1, 4), "");
    // A file with no version data gives empty text, the same as a missing file.
    EXPECT_EQ(GetExeVersion("/etc/hostname", 1, 4), "");
    EXPECT_TRUE(lines.empty());

    EXPECT_EQ(GetProductVersion("", 1, 4), kOwnProductVersion);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[QueryValue]  [" + platform::proc::OwnExePath() + "]  [ProductVersion]  [1.0.0.0]\n");
    // This failed lookup sends the second line, and the kernel32 lookup that follows sends the
    // third.
    EXPECT_EQ(GetProductVersion("/nonexistent/file", 1, 4), "");
    EXPECT_EQ(GetKernel32Version(), "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "[QueryValue]  [/usr/lib/kernel32.dll]  [ProductVersion]  []\n");
    // No unfinished piece is left over.
    EXPECT_EQ(partial, "");
}
