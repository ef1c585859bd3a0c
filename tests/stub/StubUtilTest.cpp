/*
 * Tests for several stub helpers. They cover the megabyte text for byte counts and the text form
 * of the eight agent option slots with their related globals. They also cover the private work
 * folder named from the stub's file time, and the choice of an alternative temporary drive among
 * fake drives. The last test covers the status label's text, font and direction, and color
 * resolution. Work-folder and drive results are kept for the whole run, so tests call
 * ResetWorkFolders to start clean and to leave nothing behind.
 */
#include "stub/StubOptions.h"
#include "stub/StubStatus.h"
#include "stub/StubWorkDir.h"

#include "TestSupport.h"
#include "platform/TempFolder.h"
#include "stub/utils/UtilsText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <ctime>
#include <filesystem>
#include <map>

using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

TEST(StubUtil, BytesToMegabyteTexts)
{
    // The number of decimals follows the size. Below 1 MiB there are three: 1048575 bytes rounds
    // up to 1.000, and 65536 bytes is 0.0625, shown as 0.063. From 1 MiB through exactly 10 MiB
    // there are two, and above that one. Negative counts clamp to 0.000.
    const std::pair<double, const char*> cases[] = {
        {0, "0.000"},           {-5, "0.000"},         {524288, "0.500"},      {65536, "0.063"},
        {1048576, "1.00"},      {10485760, "10.00"},   {10485761, "10.0"},     {15728640, "15.0"},
        {1048575, "1.000"},      {5000, "0.005"},       {3e12, "2861022.9"},    {1572864, "1.50"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(StubUtil::BytesToMBStr(bytes), text) << bytes;
}

TEST(StubUtil, TransientOptionsTextForm)
{
    StubUtil::ResetAgentOptions();
    // After a reset, all eight slots hold 255, the unset value.
    EXPECT_EQ(StubUtil::GetTransientOptions(), "|255|255|255|255|255|255|255|255|");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"|1|0|", "|1|0|255|255|255|255|255|255|"},
        {"|x|300|", "|255|44|255|255|255|255|255|255|"},
        {"", "|255|255|255|255|255|255|255|255|"},
        {"|1|2|3|4|5|6|7|8|9|", "|1|2|3|4|5|6|7|8|"},
        {"||-1| 7|", "|255|255|255|255|255|255|255|255|"},
        {"*9*8*", "|9|8|255|255|255|255|255|255|"},
    };
    for (const Case& c : cases) {
        StubUtil::ResetAgentOptions();
        StubUtil::SetTransientOptions(c.text);
        EXPECT_EQ(StubUtil::GetTransientOptions(), c.expected) << c.text;
    }
    StubUtil::ResetAgentOptions();
    EXPECT_FALSE(StubUtil::GetAUConfirmProbe());
    // These setters fill slots 0 to 5 in order, as the resulting text shows. Slot 0 is also what
    // GetAUConfirmProbe reads.
    StubUtil::SetAUConfirmProbe(1);
    StubUtil::SetAURequestConfirmationBeforeDownload(2);
    StubUtil::SetAURequestConfirmationBeforeInstall(3);
    StubUtil::SetAUBackgroundUpdate(4);
    StubUtil::SetAUInformFinish(5);
    StubUtil::SetAURestartProcess(6);
    EXPECT_TRUE(StubUtil::GetAUConfirmProbe());
    EXPECT_EQ(StubUtil::GetTransientOptions(), "|1|2|3|4|5|6|255|255|");
    EXPECT_EQ(StubUtil::GetTransientOption(StubUtil::kRestartProcess), 6);
    // Index 8 lies past the last slot, 7, and reads as unset.
    EXPECT_EQ(StubUtil::GetTransientOption(8), 255);

    EXPECT_EQ(StubUtil::GetAUPhase(), StubUtil::kPhaseIdle);
    StubUtil::SetAUPhase(StubUtil::kPhaseInstall);
    // The phase is a plain number: kPhaseInstall reads back as 3. Probing starts enabled.
    EXPECT_EQ(StubUtil::GetAUPhase(), 3);
    EXPECT_TRUE(StubUtil::GetProbeEnabled());
    StubUtil::SetProbeEnabled(false);
    EXPECT_FALSE(StubUtil::GetProbeEnabled());
    StubUtil::ResetAgentOptions();
}

namespace {
// Sets both the access and modification time of path to the given local clock time on a fixed day.
// A tm_isdst of -1 lets mktime decide whether daylight saving applies, and utimensat with flags 0
// follows a link.
void SetLocalMtime(const std::string& path, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST(StubUtil, WorkFolderIsPrivateMadeOnceAndClearedFirst)
{
    TempDir dir;
    const std::string exe = dir.file("setup.bin");
    WriteFile(exe, "stub");
    SetLocalMtime(exe, 13, 45, 10);
    // 28069 equals 13*2048 + 45*32 + 10/2: the file time 13:45:10 packed into hour, minute and
    // two-second fields.
    EXPECT_EQ(StubUtil::SetupDirNameFor(exe), "SETUP_28069");
    StubUtil::SetStubExePath(exe);
    // The base is the private temporary folder, which the checks below expect to have mode 0700.
    const std::string base = platform::temp::PrivateTempDir();
    const std::string expected = base + "/SETUP_28069";

    // Left over from an earlier run: emptied; a planted link: replaced, its target untouched.
    fs::create_directories(expected + "/old");
    WriteFile(expected + "/old/file", "x");
    // Round 0 meets the leftover tree, and round 1 meets the symlink planted at the end of round
    // 0. The symlink planted in round 1 is handled after the loop.
    for (int round = 0; round < 2; ++round) {
        // Forgets the folder chosen for the run, so the next GetTempSetupDir prepares it again.
        StubUtil::ResetWorkFolders();
        const std::string work = StubUtil::GetTempSetupDir();
        EXPECT_EQ(work, expected);
        EXPECT_TRUE(fs::is_empty(work));
        struct stat st;
        // lstat is used so that a link left at this name would fail the S_ISDIR check.
        ASSERT_EQ(::lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(base.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Later calls of the run give the same folder and leave it alone.
        WriteFile(work + "/kept", "k");
        EXPECT_EQ(StubUtil::GetTempSetupDir(), expected);
        EXPECT_TRUE(fs::exists(work + "/kept"));
        fs::remove_all(work);
        fs::create_directories(dir.file("target"));
        // Plants a link at the work folder's name, pointing at a folder the test owns, for the
        // next step to replace.
        fs::create_directory_symlink(dir.file("target"), expected);
    }
    StubUtil::ResetWorkFolders();
    EXPECT_EQ(StubUtil::GetTempSetupDir(), expected);
    EXPECT_FALSE(fs::is_symlink(expected));
    // The link's target survives the replacement.
    EXPECT_TRUE(fs::exists(dir.file("target")));
    fs::remove_all(expected);
    // Clear the cached folders and the stub path so later tests do not inherit them.
    StubUtil::ResetWorkFolders();
    StubUtil::SetStubExePath({});
}

TEST(StubUtil, BestTemporaryDriveAmongFakeDrives)
{
    TempDir dir;
    struct Drive {
        const char* id;
        bool fixed;
        double free;
        bool hasTemp;
    };
    struct Case {
        const char* name;
        std::vector<Drive> drives;
        std::string tempDrive;
        std::string expectedBase;  // relative to the drive folders, "" = none
    } cases[] = {
        {"more room on D", {{"C", true, 1e9, false}, {"D", true, 5e9, false}, {"E", false, 9e9, false}}, "C", "D/TEMP"},
        {"D has TEMP", {{"C", true, 1e9, false}, {"D", true, 5e9, true}, {"E", false, 9e9, false}}, "C", "D/TEMP/TEMP"},
        {"tie keeps C", {{"C", true, 5e9, false}, {"D", true, 5e9, false}, {"E", true, 5e9, false}}, "D", "C/TEMP"},
        {"temp above E", {{"C", true, 1e6, false}, {"D", false, 9e9, false}, {"E", false, 9e9, false}}, "F", "C/TEMP"},
        {"temp drive is best", {{"C", true, 9e9, false}, {"D", true, 1e9, false}, {"E", true, 0, false}}, "C", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir.file(c.name);
        StubUtil::TempDriveEnvironment env;
        std::map<std::string, double> free;
        for (const Drive& d : c.drives) {
            fs::create_directories(root + "/" + d.id);
            if (d.hasTemp)
                fs::create_directories(root + "/" + d.id + "/TEMP");
            env.candidates.push_back({d.id, root + "/" + d.id, d.fixed});
            free[root + "/" + d.id] = d.free;
        }
        env.tempDriveId = c.tempDrive;
        // While a folder is measured, the callback checks that a ~aa.tmp probe file exists in it.
        // It then maps the folder back to its drive by cutting the path at /TEMP.
        env.freeBytes = [&free](const std::string& folder) {
            EXPECT_TRUE(fs::exists(folder + "/~aa.tmp")) << folder;
            return free[folder.substr(0, folder.find("/TEMP"))];
        };
        StubUtil::ResetWorkFolders();
        StubUtil::SetTempDriveEnvironment(env);
        // FindBestTempDrive reports whether an alternative base was chosen.
        EXPECT_EQ(StubUtil::FindBestTempDrive(), !c.expectedBase.empty());
        EXPECT_EQ(StubUtil::GetAltTempBase(), c.expectedBase.empty() ? "" : root + "/" + c.expectedBase);
        // Probe folders are gone again; a TEMP folder that was there stays.
        for (const Drive& d : c.drives)
            EXPECT_EQ(fs::exists(root + "/" + d.id + "/TEMP"), d.hasTemp) << d.id;
        // The alternative work folder is the base, an underscore and a number from 10000 to
        // 100000. It is created on the first request and given back unchanged on the next.
        const std::string alt = StubUtil::GetAltTempSetupDir();
        if (c.expectedBase.empty()) {
            EXPECT_EQ(alt, "");
            continue;
        }
        const std::string prefix = root + "/" + c.expectedBase + "_";
        ASSERT_EQ(alt.rfind(prefix, 0), 0u) << alt;
        const int number = std::stoi(alt.substr(prefix.size()));
        EXPECT_TRUE(number >= 10000 && number <= 100000) << number;
        EXPECT_TRUE(fs::is_directory(alt));
        EXPECT_EQ(StubUtil::GetAltTempSetupDir(), alt);
        // RemoveAltTempSetupDir deletes the folder again.
        StubUtil::RemoveAltTempSetupDir();
        EXPECT_FALSE(fs::exists(alt));
    }
    StubUtil::ResetWorkFolders();
}

TEST(StubUtil, AlternativeBaseNeverInAFolderOfAnotherUserOrBehindALink)
{
    TempDir dir;
    fs::create_directories(dir.file("C"));
    fs::create_directories(dir.file("real"));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    fs::create_directories(dir.file("foreign"));
    ::chmod(dir.file("foreign").c_str(), 0777);
    // chown to another user succeeds only with enough privilege. Without it the foreign candidate
    // is left out, and only the link is tested.
    const bool foreignOwned = ::chown(dir.file("foreign").c_str(), 65534, 65534) == 0;
    StubUtil::TempDriveEnvironment env;
    // L reaches its folder through a symlink. F, when added, is writable by anyone but owned by
    // another user.
    env.candidates = {{"C", dir.file("C"), true}, {"L", dir.file("link"), true}};
    if (foreignOwned)
        env.candidates.push_back({"F", dir.file("foreign"), true});
    env.tempDriveId = "T";
    // The planted places claim far more room than the user's own folder.
    env.freeBytes = [&](const std::string& folder) { return folder.rfind(dir.file("C"), 0) == 0 ? 1e6 : 9e12; };
    StubUtil::ResetWorkFolders();
    StubUtil::SetTempDriveEnvironment(env);
    EXPECT_TRUE(StubUtil::FindBestTempDrive());
    EXPECT_EQ(StubUtil::GetAltTempBase(), dir.file("C") + "/TEMP");
    // No probe file or TEMP folder was made through the link or inside the foreign folder.
    EXPECT_TRUE(fs::is_empty(dir.file("real")));
    EXPECT_TRUE(fs::is_empty(dir.file("foreign")));
    StubUtil::ResetWorkFolders();
}

TEST(StubUtil, StatusLabelTextFontAndDirection)
{
    QLabel label;
    // Charset 177 makes the label right-to-left and right-aligned. The bytes are converted from
    // that charset into the expected Unicode text, and 10 points become a pixel size.
    StubUtil::SetControlTextAndFont(&label, "\xf9\xec\xe5\xed", "Sans", 10, 177);
    EXPECT_EQ(label.layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(label.alignment() & Qt::AlignRight);
    EXPECT_EQ(label.font().pixelSize(), Utils::PointsToPixels(10));
    EXPECT_EQ(label.text(), QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"));
    // Charset 0 switches the same label back to left-to-right.
    StubUtil::SetControlTextAndFont(&label, "Extracting", "Sans", 8, 0);
    EXPECT_EQ(label.layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(label.alignment() & Qt::AlignLeft);
    EXPECT_EQ(label.text(), "Extracting");

    // Plain values hold red in the low byte and blue in the third. So 0x00FF8000 has red 0x00,
    // green 0x80 (128) and blue 0xFF (255).
    EXPECT_EQ(StubUtil::ResolveColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(StubUtil::ResolveColor(0x00FF8000), QColor(0, 128, 255));
    // With the top byte 0xFF, the low byte picks a palette role instead of an RGB value: 0x0F
    // gives Button and 0x05 gives Base.
    EXPECT_EQ(StubUtil::ResolveColor(int(0xFF00000F)), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(StubUtil::ResolveColor(int(0xFF000005)), QApplication::palette().color(QPalette::Base));
}
