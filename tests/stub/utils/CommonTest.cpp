/*
 * Tests how ExpandMacros turns angle-bracket tokens into names, dates and folder paths, how it
 * optionally turns ".." paths into full paths, how the origin folder is cached, and the day-scaled
 * clock. The fixture installs fixed sources before each test and clears them after, so every
 * expectation follows from these stubs. The sources cover the clock, user and machine names,
 * install folders, mount table and system folders. Expand runs ExpandMacros with "/" as the
 * separator and returns its output. The last test clears the environment and compares against
 * answers from the running system.
 */
#include "stub/utils/Common.h"

#include "TestSupport.h"
#include "platform/DateTime.h"
#include "platform/Folders.h"
#include "stub/utils/Files.h"
#include "stub/utils/RunTimeDir.h"
#include "stub/utils/ShellDir.h"
#include "stub/utils/UtilsPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture whose stubs make every expanded value predictable and whose TearDown undoes each one, so
// later tests see defaults.
class Common : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed moment, 2024-03-05 10:20:30, which the Date cases and the GetTimeSeconds check
        // are computed from.
        platform::SetNowSource([] { return platform::EncodeDateTime(2024, 3, 5, 10, 20, 30); });
        // Both folders are made on disk; <WinSys16Dir> expects the "sys" path while the other
        // system tokens expect "sys32".
        platform::MakePath(dir.file("sys"));
        platform::MakePath(dir.file("sys32"));
        MacroEnvironment env;
        env.loggedUserName = [] { return std::string("joe"); };
        env.registeredOwner = [] { return std::string("Owner"); };
        env.registeredOrganization = [] { return std::string("Org"); };
        env.computerName = [] { return std::string("host"); };
        env.domainName = [] { return std::string("dom"); };
        env.windowsDir = [] { return std::string("/usr"); };
        env.systemDir = [this] { return dir.file("sys32"); };
        env.programPath = [] { return std::string("/srv/stub/Stub"); };
        env.tempDir = [] { return std::string("/tmp/stub-0/"); };
        // Counts each call so OriginIsKeptOnlyOnceFound can tell when the cached origin stops
        // being looked up.
        env.originSwitch = [this] {
            ++originLookups;
            return origin;
        };
        env.currentDir = [] { return std::string("/work/cur"); };
        env.dateSeparator = [] { return std::string("."); };
        // Only March gets a name, which is enough because the fixed date is in March; "<Date=#>"
        // gives "05.March.2024" with the "." separator.
        env.longMonthName = [](int m) { return m == 3 ? std::string("March") : std::string("?"); };
        SetMacroEnvironment(env);
        SetInstallDirs("/opt/app", "/opt/common/", "/opt/aux");
        // Root is an overlay and /opt a separate mount, so <InstallDrive> for /opt/app yields
        // "/opt" while <WinDrive> for /usr yields "/".
        files::SetMountInfoSource([] {
            return std::string("22 1 0:40 / / rw - overlay overlay rw\n30 22 8:2 / /opt rw - ext4 /dev/sda2 rw\n");
        });
        SystemFolders folders;
        // Only the application-data folder is answered; every other folder id gets an empty
        // string.
        folders.folder = [](int csidl) { return csidl == CSIDL_APPDATA ? std::string("/home/joe/.config") : std::string(); };
        folders.windowsDir = [] { return std::string("/usr"); };
        folders.registeredOwner = [] { return std::string(); };
        SetSystemFolders(folders);
        // Clears any origin cached by an earlier test, since a found origin is otherwise kept.
        macros::ResetOrigin();
    }
    void TearDown() override
    {
        platform::SetNowSource({});
        SetMacroEnvironment(MacroEnvironment{});
        files::SetMountInfoSource({});
        SetSystemFolders({});
        SetInstallDirs("", "", "");
        // Drops the RunTimeDir 3 definition that the Tokens test sets.
        runtimedir::SetDefinition(3, "");
    }
    std::string Expand(const std::string& text, bool folders = true, bool dots = false)
    {
        // Starting from "stale" shows that ExpandMacros replaces the output; the case expecting ""
        // would fail if it appended.
        std::string result = "stale";
        ExpandMacros(text, "/", dots, false, folders, result);
        return result;
    }
    testsupport::TempDir dir;
    std::string origin;
    int originLookups = 0;
};

TEST_F(Common, Tokens)
{
    // Only RunTimeDir 3 is given the path /srv/rt3; RunTimeDir 4 stays undefined and expands to
    // nothing, so "<RunTimeDir_4>x" gives "/x".
    runtimedir::SetDefinition(3, "|||||||||||||1|/srv/rt3|");
    const struct {
        std::string in, out;
        bool folders = true;
    } cases[] = {
        // Names and fixed values.
        {"<LoggedUserName>/<UserName>/<CompanyName>/<ComputerName>/<CurrentDomainName>", "joe/Owner/Org/host/dom"},
        {"<loggedusername>@<COMPUTERNAME>", "joe@host"},
        {"<LastExecutableExitCode>,<ReqFreeDiskSpaceMB>", "0,0"},
        {"<EnteredUserName><EnteredCompanyName><EnteredStartProgramMenu><VendorCompanyName>x", "x"},
        {"<ProjectName><ProgramDescriptiveName><ProgramVersion><SelectedLanguage>y", "y"},
        {"<Unknown>", "<Unknown>"},
        // Dates.
        {"<Date=6>", "2024-03-05"},
        {"<date=6>", "2024-03-05"},
        {"<Date=#>", "05.March.2024"},
        {"<Date=0>", "8830"},
        {"<Date=1>|<Date=2>", "05-03-24|<Date=2>"},
        {"<Date=2>", "03-05-24"},
        {"<Date=3>", "24-03-05"},
        {"<Date=4>", "05-03-2024"},
        {"<Date=5>", "03-05-2024"},
        {"<Date=7>", "2024-03-05 10:20:30"},
        {"<Date=9>", "<Date=9>"},
        {"<Date=>", "<Date=>"},
        {"<Date=6", "<Date=6"},
        {"v<Date=6x>", "v2024-03-05>"},  // exactly eight characters go,
        // Folders: the suffix rule decided by the first occurrence.
        {"<WinDir>notepad", "/usr/notepad"},
        {"<WinDir>/notepad", "/usr/notepad"},
        {"<WinDir>", "/usr"},
        {"<WinDir> /x", "/usr /x"},
        {"\"<WinDir>\"", "\"/usr\""},
        {"'<WinDir>'", "'/usr'"},
        {"a<WinDir>a", "a/usr/a"},
        {"<WinDir>x <WinDir>", "/usr/x /usr/"},
        {"<WinDir> <WinDir>x", "/usr /usrx"},
        {"<InstallDir>bin", "/opt/app/bin"},
        {"<InstallCommonDir>lib", "/opt/common/lib"},
        {"<Application Folder>/<InstallDir>x", "/opt/app/x"},
        {"<UnInstallExePath><InstallDir>", ""},
        {"<AbsoluteDir><InstallAuxDir>", "/opt/aux"},
        {"<InstallDir>bin", "<InstallDir>bin", false},
        {"<RunTimeDir_3>x", "/srv/rt3/x"},
        {"<RunTimeDir_4>x", "/x"},
        {"<WinSysDir>|<WinSys32Dir>", dir.file("sys32") + "/|" + dir.file("sys32")},
        {"<WinSys16Dir>", dir.file("sys")},
        {"<System Directory>", dir.file("sys32")},
        {"<InstallDrive>x|<InstallDisk>/x", "/opt/x|/opt/x"},
        {"<WinDrive>x|<WinDisk>/x", "/x|/x"},
        {"<SrcDir>Setup <ServiceDir>", "/srv/stub/Setup /srv/stub"},
        {"<TempDir>work", "/tmp/stub-0/work"},
        {"<ProgramFilesDir>tool", "/opt/tool"},
        {"<CommonFilesDir>", "/usr/local/share"},
        {"<FontDir>", "/usr/Fonts"},
        {"<UserAppDataDir>app.ini", "/home/joe/.config/app.ini"},
        {"<AllUsersDir>", "/usr"},
        // Addresses keep their "//".
        {"https://host/<InstallDir>", "https://host/opt/app"},
        {"a//b", "a//b"},
        {"<InstallDir>//sub", "/opt/app/sub"},
    };
    // Streaming the input names the failing case in the report.
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.in, c.folders), c.out) << c.in;
}

// With dots on, relative paths are resolved against the current folder /work/cur, ".." never
// climbs above "/", and addresses with "//" are left alone; with dots off the text is unchanged.
TEST_F(Common, DotsBecomeFullPaths)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"a/../b", "/work/cur/b"},
        {"|a/../b|c|../d|", "|/work/cur/b|c|/work/d|"},
        {",x/..,y", ",/work/cur,y"},
        {"/opt/app/../tool", "/opt/tool"},
        {"/../x", "/x"},
        {"/opt/../../../x", "/x"},
        {"|/..|", "|/|"},
        {"https://x/../y", "https://x/../y"},
        {"plain", "plain"},
        {"<InstallDir>../x", "/opt/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.in, true, true), c.out) << c.in;
    EXPECT_EQ(Expand("a/../b", true, false), "a/../b");
}

// While the origin source returns empty, <OriginDir> falls back to the program's folder /srv/stub
// and is asked again each time (two lookups). The first non-empty answer's parent, /media/cd, is
// then kept, so the later change is ignored and the count stays at three.
TEST_F(Common, OriginIsKeptOnlyOnceFound)
{
    origin = "";
    EXPECT_EQ(Expand("<OriginDir>x"), "/srv/stub/x");
    EXPECT_EQ(Expand("<OriginDir>x"), "/srv/stub/x");
    EXPECT_EQ(originLookups, 2);
    origin = "/media/cd/Setup";
    EXPECT_EQ(Expand("<OriginDir>x <OriginDrive>"), "/media/cd/x /");
    origin = "/elsewhere/Setup";
    EXPECT_EQ(Expand("<OriginDir>"), "/media/cd");
    EXPECT_EQ(originLookups, 3);
}

TEST_F(Common, TimeSecondsAreLocalSecondsOnTheDayScale)
{
    // The expected value is a whole-day count times 86400 plus 10:20:30 in seconds, matching the
    // fixed clock.
    EXPECT_EQ(GetTimeSeconds(), int64_t(45356) * 86400 + 10 * 3600 + 20 * 60 + 30);
    platform::SetNowSource({});
    const int64_t a = GetTimeSeconds();
    const int64_t b = GetTimeSeconds();
    EXPECT_LE(a, b);
    // With the real clock restored, the value tracks Now() scaled to seconds within two seconds.
    EXPECT_NEAR(double(a), platform::Now() * 86400.0, 2.0);
    EXPECT_EQ(GetLastExecutableExitCode(), 0);
}

}  // namespace

namespace {

// Without stubs, names and folders come from the running system, though the program-files and
// common-files tokens still map to /opt and /usr/local/share.
TEST(CommonDefaults, AnswerFromThisSystem)
{
    SetMacroEnvironment(MacroEnvironment{});
    std::string result;
    ExpandMacros("<ProgramFilesDir>tool <CommonFilesDir> <StartMenuDir> <WinDir> <TempDir>", "/", false, false, true,
                 result);
    EXPECT_EQ(result, "/opt/tool /usr/local/share " + std::string(std::getenv("XDG_DATA_HOME")) + "/applications " +
                          Utils::GetWindowsDir(false) + " " + Utils::GetTempDir(false));
    ExpandMacros("<LoggedUserName>@<ComputerName>", "/", false, false, true, result);
    EXPECT_EQ(result, Utils::GetCurrentUserName() + "@" + Utils::GetComputerNameText());
}

}  // namespace
