/*
 * Checks the agent's settings layer: where the two profile files are, the defaults when files or
 * keys are missing, how values written by the package builder are parsed, how the agent option
 * slots override file flags, and how writes keep the rest of a file intact. Once a
 * stubtest::AgentFolder exists, both names resolve into it. SetAgentFolderSource and
 * SetUpdateFileNamesSource replace where the folder and the two file names come from, and the
 * names are resolved again on every call. Failed writes return false, and a failed probe-time
 * write leaves a value behind that ProbeSecondsLastInEffect reports.
 */
#include "stub/StubUtilSettings.h"

#include "AgentFolder.h"
#include "stub/PackX.h"
#include "stub/StubGlob.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace StubUtil;

TEST(StubUtilSettingsTest, FileNamesFollowThePackageAndTheFolderOnEveryCall)
{
    stubtest::AgentFolder agent;
    // Before any source is replaced, both names point into the folder that AgentFolder made.
    EXPECT_EQ(GetOriginalIniName(), agent.original());
    EXPECT_EQ(GetInfoIniName(), agent.info());
    // Nothing is cached: another package name is seen at once.
    SetUpdateFileNamesSource([] { return TUpdateFileNames{"x.info", "x.original"}; });
    EXPECT_EQ(GetInfoIniName(), agent.file("x.info"));
    EXPECT_EQ(GetOriginalIniName(), agent.file("x.original"));
    // The folder text has no trailing slash, yet the result has exactly one slash between the
    // folder and the file name.
    SetAgentFolderSource([] { return std::string("/srv/agent"); });
    EXPECT_EQ(GetInfoIniName(), "/srv/agent/x.info");
}

TEST(StubUtilSettingsTest, NamesComeFromTheFileNameOfThePackagesUpdateListItem)
{
    stubtest::AgentFolder agent;
    // Each case gives an update-list item and the two names expected from it. Any folder part of
    // the item is dropped, and the info name is the item's file name. Both app.upd.info and app
    // give app.original.
    struct Case {
        std::string item, info, original;
    } cases[] = {
        {"app.upd.info", "app.upd.info", "app.original"},
        {"updates/app.upd.info", "app.upd.info", "app.original"},
        {"app", "app", "app.original"},
    };
    for (const auto& c : cases) {
        mkpackage::Package p;
        p.stub = std::string(64, 'S');
        p.auList = mkpackage::AgentList("https://upd.example.invalid/app", c.item, "agent", "tag-1", false);
        // The package is written into the agent folder and read back as a TGFileInfo.
        // UpdateFileNamesOf then turns its update list into the pair of names.
        const TGFileInfo package(mkpackage::WritePackage(p, agent.file("package")).front());
        // The names are captured by value, so the lambda keeps returning this case's pair after
        // the package object is gone.
        SetUpdateFileNamesSource([names = UpdateFileNamesOf(package)] { return names; });
        EXPECT_EQ(GetInfoIniName(), agent.file(c.info)) << c.item;
        EXPECT_EQ(GetOriginalIniName(), agent.file(c.original)) << c.item;
    }
}

TEST(StubUtilSettingsTest, MissingFilesGiveEveryDefault)
{
    stubtest::AgentFolder agent;
    // With no profile files, numbers read 0 and texts read empty or a fixed English default. The
    // font and window-size settings have their own defaults: Tahoma, 8 and 360.
    EXPECT_EQ(ReadOrigProbeSecondsInterval(), 0);
    EXPECT_EQ(ReadOrigProbeSecondsLast(), 0);
    EXPECT_EQ(ReadOrigReAskSecondsInterval(), 0);
    EXPECT_EQ(ReadOrigReAskSecondsLast(), 0);
    EXPECT_EQ(ReadOrigVersionOriginal(), 0);
    EXPECT_EQ(ReadOrigStamp(), 0);
    EXPECT_EQ(ReadOrigProgramName(), "");
    EXPECT_EQ(ReadOrigTargetDir(), "");
    EXPECT_EQ(ReadOrigCheckforNewUpdateLink(), "");
    EXPECT_EQ(ReadOrigBtnText(), "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
    EXPECT_EQ(ReadOrigError(), "Error");
    EXPECT_EQ(ReadOrigConfirm(), "Confirm");
    EXPECT_EQ(ReadOrigAttention(), "Attention");
    EXPECT_EQ(ReadOrigCharSet(), 0);
    EXPECT_EQ(ReadOrigFontName(), "Tahoma");
    EXPECT_EQ(ReadOrigFontSize(), 8);
    // When the key is absent, ReadOrigAutoUpdateString returns the default the caller passes.
    EXPECT_EQ(ReadOrigAutoUpdateString("s31", "Downloading INFO File..."), "Downloading INFO File...");
    EXPECT_EQ(ReadInfoDownloadURL_UPDATE(), "");
    EXPECT_EQ(ReadInfoSizeOfUpdateFile(), 0);
    EXPECT_FALSE(ReadInfoRequestConfirmationBeforeDownload());
    EXPECT_FALSE(ReadInfoRemoveStartUpShortcut());
    EXPECT_EQ(ReadInfoShutDownMethod(), "");
    EXPECT_EQ(ReadInfoVersionNew(), 0);
    EXPECT_FALSE(ReadInfoAutoInform());
    EXPECT_EQ(ReadInfoAutoInformW(), 360);
    EXPECT_EQ(ReadInfoAutoInformH(), 360);
    // Reading creates nothing.
    struct stat st {};
    EXPECT_NE(stat(agent.original().c_str(), &st), 0);
}

TEST(StubUtilSettingsTest, ValuesAsTheProfileFilesOfThePackageBuilderWriteThem)
{
    stubtest::AgentFolder agent;
    // The section and key are written in other letter cases and with blanks around the value. The
    // reads must still match them and trim the value.
    agent.writeOriginal("; written by the package builder\r\n"
                        "[originalsetup]\r\n"
                        "probesecondsinterval = 86400 \r\n"
                        "VersionOriginal=4294967302\r\n"
                        "Stamp=-1\r\n"
                        "ReAskSecondsInterval=9223372036854775808\r\n"
                        "ReAskSecondsLast=abc\r\n"
                        "ProgramName=\"Veltrom Test\"\r\n"
                        "ProgramName=second\r\n"
                        "[MsgBox]\r\n"
                        "FontName=\r\n"
                        "FontSize=12\r\n"
                        "Error='Fehler'\r\n"
                        "[AutoUpdate]\r\n"
                        "s22=Probe PROG_NAME now?\r\n"
                        "s31=\r\n"
                        "[Directories]\r\nTargetDir=/opt/app\r\n");
    EXPECT_EQ(ReadOrigProbeSecondsInterval(), 86400);
    // 4294967302 is 2^32 + 6, so keeping the low 32 bits gives 6.
    EXPECT_EQ(ReadOrigVersionOriginal(), 6);  // the low 32 bits
    EXPECT_EQ(ReadOrigStamp(), -1);
    // 9223372036854775808 is INT64_MAX + 1. Likewise the non-number abc on the next line falls
    // back to 0.
    EXPECT_EQ(ReadOrigReAskSecondsInterval(), 0);  // out of 64-bit range: the default
    EXPECT_EQ(ReadOrigReAskSecondsLast(), 0);
    EXPECT_EQ(ReadOrigProgramName(), "Veltrom Test");  // quotes removed, the first key wins
    EXPECT_EQ(ReadOrigFontName(), "Tahoma");          // an empty value gives the default
    EXPECT_EQ(ReadOrigFontSize(), 12);
    // Single quotes are stripped just like double quotes.
    EXPECT_EQ(ReadOrigError(), "Fehler");
    EXPECT_EQ(ReadOrigAutoUpdateString("s22", ""), "Probe PROG_NAME now?");
    // A key that is present but empty still gives the caller's default.
    EXPECT_EQ(ReadOrigAutoUpdateString("s31", "Downloading INFO File..."), "Downloading INFO File...");
    EXPECT_EQ(ReadOrigTargetDir(), "/opt/app");

    // The info profile uses bare LF line ends, which are read like the CR LF ones above.
    agent.writeInfo("[NewSetup]\nDownloadURL_UPDATE=https://updates.example/app\nNameOfUpdateFile=app_setup\n"
                    "SizeOfUpdateFile=1000000\nShutDownMethod=Using WM_CLOSE\nRunningProcess=<AppDir>app\n"
                    "VersionNew=7\nStamp=20240305\nValidVersions=3, 4\n"
                    "[General]\nAutoInform=4294967297\n"
                    "[AutoInform]\nNameOfInformFile=news.txt\nAutoInformW=500\nAutoInformH=x\n");
    EXPECT_EQ(ReadInfoDownloadURL_UPDATE(), "https://updates.example/app");
    EXPECT_EQ(ReadInfoNameOfUpdateFile(), "app_setup");
    EXPECT_EQ(ReadInfoSizeOfUpdateFile(), 1000000);
    EXPECT_EQ(ReadInfoShutDownMethod(), "Using WM_CLOSE");
    EXPECT_EQ(ReadInfoRunningProcess(), "<AppDir>app");
    EXPECT_EQ(ReadInfoVersionNew(), 7);
    EXPECT_EQ(ReadInfoStamp(), 20240305);
    EXPECT_EQ(ReadInfoValidVersions(), "3, 4");  // blanks are kept
    EXPECT_FALSE(ReadInfoAutoInform());          // compared as 64 bits: 2^32 + 1 is not 1
    EXPECT_EQ(ReadInfoNameOfInformFile(), "news.txt");
    EXPECT_EQ(ReadInfoAutoInformW(), 500);
    // A non-number gives the 360 default, as a missing key does.
    EXPECT_EQ(ReadInfoAutoInformH(), 360);
}

TEST(StubUtilSettingsTest, FlagsAreTrueOnlyForOneAndTheAgentOptionsOverrideThem)
{
    stubtest::AgentFolder agent;
    struct Case {
        std::string text;
        bool want;
    } texts[] = {{"1", true}, {"\"1\"", true}, {" 1 ", true}, {"yes", false}, {"01", false},
                 {"", false},  {"2", false},    {"true", false}, {"1.0", false}};
    // Only the text 1 makes a flag true, with or without quotes or blanks around it. A leading
    // zero, a decimal point, a word or an empty value all give false.
    for (const auto& c : texts) {
        // Each round replaces the whole info file, so no earlier value lingers.
        agent.writeInfo("[NewSetup]\r\nRequestConfirmationBeforeInstall=" + c.text + "\r\n");
        EXPECT_EQ(ReadInfoRequestConfirmationBeforeInstall(), c.want) << "'" << c.text << "'";
    }

    // Each option item overrides its own flag; 255 reads the file, 1 is true, anything else false.
    struct Flag {
        const char* key;
        int item;
        // The reader under test; every flag goes through the same sequence below.
        std::function<bool()> read;
    } flags[] = {
        {"RequestConfirmationBeforeDownload", 1, ReadInfoRequestConfirmationBeforeDownload},
        {"RequestConfirmationBeforeInstall", 2, ReadInfoRequestConfirmationBeforeInstall},
        {"BackgroundUpdate", 3, ReadInfoBackgroundUpdate},
        {"InformFinish", 4, ReadInfoInformFinish},
        {"RestartProcess", 5, ReadInfoRestartProcess},
        {"RequestConfirmationBeforeDownloadForce", 6, ReadInfoRequestConfirmationBeforeDownloadForce},
        {"RequestConfirmationBeforeInstallForce", 7, ReadInfoRequestConfirmationBeforeInstallForce},
    };
    for (const auto& f : flags) {
        agent.writeInfo(std::string("[NewSetup]\r\n") + f.key + "=1\r\n");
        // With every slot back to unset, the reader follows the 1 in the file.
        ResetAgentOptions();
        EXPECT_TRUE(f.read()) << f.key;
        // 0, 7 and 44 are all neither 1 nor unset, so each one forces false even though the file
        // says 1.
        for (uint8_t item : {0, 7, 44}) {
            SetTransientOption(f.item, item);
            EXPECT_FALSE(f.read()) << f.key << " item " << int(item);
        }
        agent.writeInfo(std::string("[NewSetup]\r\n") + f.key + "=0\r\n");
        // The override works the other way too: a slot value of 1 makes the flag true against a 0
        // in the file.
        SetTransientOption(f.item, 1);
        EXPECT_TRUE(f.read()) << f.key;
        // No other item touches this flag.
        SetTransientOptions("|0|0|0|0|0|0|0|0|");
        // Only this flag's own slot is unset again, so the 0 in the file decides while every other
        // slot holds 0.
        SetTransientOption(f.item, kTransientUnset);
        EXPECT_FALSE(f.read()) << f.key;
    }
    // The shortcut flags have no option item.
    SetTransientOptions("|0|0|0|0|0|0|0|0|");
    agent.writeInfo("[NewSetup]\r\nRemoveStartUpShortcut=1\r\nRemoveCheckForNewUpdateShortcut=1\r\n");
    EXPECT_TRUE(ReadInfoRemoveStartUpShortcut());
    EXPECT_TRUE(ReadInfoRemoveCheckForNewUpdateShortcut());
}

TEST(StubUtilSettingsTest, WrittenTimesReadBackWithTheirText)
{
    stubtest::AgentFolder agent;
    // A missing file is created holding only the section and the two keys.
    ASSERT_TRUE(WriteOrigProbeSecondsLast(3918758400 + 49510));
    EXPECT_EQ(testsupport::ReadFile(agent.original()),
              "[OriginalSetup]\nProbeSecondsLast=3918807910\n__ProbeSecondsLast=05-MAR-2024 13:45:10\n");
    EXPECT_EQ(ReadOrigProbeSecondsLast(), 3918807910);

    // Other sections, comments and line ends stay byte for byte; keys are replaced in place.
    const std::string before = "; local settings\r\n[OriginalSetup]\r\nVersionOriginal=3\r\nReAskSecondsLast=1\r\n"
                               "[MsgBox]\r\nFontName=Arial\r\n";
    // Keys already present are rewritten where they stand. New keys are appended at the end of the
    // section, ahead of [MsgBox], in the order they are written.
    agent.writeOriginal(before);
    // 86400 seconds is exactly one day, so the readable copy shows one day past the calendar's day
    // zero, at 00:00:00.
    ASSERT_TRUE(WriteOrigReAskSecondsLast(86400));
    ASSERT_TRUE(WriteOrigVersionOriginal(-5));
    ASSERT_TRUE(WriteOrigStamp(20240305));
    ASSERT_TRUE(WriteOrigProbeSecondsInterval(-1));
    // The extreme values show that the full signed 64-bit range, negatives included, round-trips
    // through the file.
    ASSERT_TRUE(WriteOrigReAskSecondsInterval(INT64_MAX));
    EXPECT_EQ(testsupport::ReadFile(agent.original()),
              "; local settings\r\n[OriginalSetup]\r\nVersionOriginal=-5\r\nReAskSecondsLast=86400\r\n"
              "__ReAskSecondsLast=31-DEC-1899 00:00:00\r\nStamp=20240305\r\nProbeSecondsInterval=-1\r\n"
              "ReAskSecondsInterval=9223372036854775807\r\n[MsgBox]\r\nFontName=Arial\r\n");
    EXPECT_EQ(ReadOrigReAskSecondsLast(), 86400);
    EXPECT_EQ(ReadOrigVersionOriginal(), -5);
    EXPECT_EQ(ReadOrigStamp(), 20240305);
    EXPECT_EQ(ReadOrigProbeSecondsInterval(), -1);
    EXPECT_EQ(ReadOrigReAskSecondsInterval(), INT64_MAX);
    EXPECT_EQ(ReadOrigFontName(), "Arial");
}

TEST(StubUtilSettingsTest, AWriteThatCannotLandSaysSo)
{
    stubtest::AgentFolder agent;
    // A regular file named plain stands where the agent folder should be, so no profile can be
    // created under it.
    testsupport::WriteFile(agent.file("plain"), "not a folder");
    SetAgentFolderSource([&] { return agent.file("plain"); });
    EXPECT_FALSE(WriteOrigStamp(1));
    EXPECT_FALSE(WriteOrigProbeSecondsLast(1));
    // Without package names there is no file to write.
    SetAgentFolderSource([&] { return agent.path(); });
    // An empty function as the source means there are no names at all.
    SetUpdateFileNamesSource({});
    EXPECT_FALSE(WriteOrigVersionOriginal(1));
    // Reads in the same state fall back to their defaults instead of failing.
    EXPECT_EQ(ReadOrigFontName(), "Tahoma");
}

TEST(StubUtilSettingsTest, WithoutPackageNamesNoFileIsTouchedAndNothingIsReported)
{
    // A setup package that carries no update list: the settings have no file, so every
    // read is its default and nothing is opened (the agent's folder is no settings file).
    stubtest::AgentFolder agent;
    SetUpdateFileNamesSource({});
    EXPECT_EQ(ReadOrigStartUpLink(), "");
    EXPECT_EQ(ReadOrigCheckforNewUpdateLink(), "");
    EXPECT_FALSE(ReadInfoRemoveStartUpShortcut());
    EXPECT_EQ(ReadInfoAutoInformW(), 360);
    EXPECT_EQ(ReadOrigFontName(), "Tahoma");
    EXPECT_EQ(ReadOrigAutoUpdateString("s31", "Downloading INFO File..."), "Downloading INFO File...");
    EXPECT_FALSE(WriteOrigProbeSecondsLast(1));
    // Missing names are not treated as an error: nothing reaches the error report.
    EXPECT_EQ(testsupport::ReportedErrors(), std::vector<std::string>{});
}

TEST(StubUtilSettingsTest, AProbeTimeThatCannotBeStoredIsKeptForTheRestOfTheRun)
{
    stubtest::AgentFolder agent;
    testsupport::TempDir logs;
    // Failure lines go to the debug log, which is switched on and pointed at a temporary file.
    DebugLogOn = true;
    StubGlob::SetDebugLogFileName(logs.file("debug.log"));
    const std::string stored = "[OriginalSetup]\r\nProbeSecondsLast=1000\r\n";
    agent.writeOriginal(stored);
    // Before any failure, the stored value is the one in effect.
    EXPECT_EQ(ProbeSecondsLastInEffect(), 1000);
    // A name that leaves no room for the writer's temporary file beside it: no write lands,
    // whoever runs the test.
    const std::string longName = std::string(246, 'a') + ".original";
    // 246 + 9 = 255 characters. The file itself can still be created, so the writer meets an
    // existing profile that it cannot replace.
    testsupport::WriteFile(agent.file(longName), stored);
    SetUpdateFileNamesSource([&] { return TUpdateFileNames{"app.upd.info", longName}; });

    EXPECT_FALSE(WriteOrigProbeSecondsLast(5000));
    // The failed write leaves the stored file byte for byte as it was.
    EXPECT_EQ(testsupport::ReadFile(agent.file(longName)), stored);
    EXPECT_EQ(ReadOrigProbeSecondsLast(), 1000);
    EXPECT_EQ(ProbeSecondsLastInEffect(), 5000);
    // A time set later replaces the kept one, but the decision never goes behind the file.
    EXPECT_FALSE(WriteOrigProbeSecondsLast(3000));
    EXPECT_EQ(ProbeSecondsLastInEffect(), 3000);
    EXPECT_FALSE(WriteOrigProbeSecondsLast(10));
    // 10 is below the stored 1000, so the stored time is used instead of the kept one.
    EXPECT_EQ(ProbeSecondsLastInEffect(), 1000);
    // Once a write lands, the stored time alone counts, even an earlier one.
    SetUpdateFileNamesSource([] { return TUpdateFileNames{"app.upd.info", "app.original"}; });
    // With the normal name the write lands in app.original, and the kept time no longer counts.
    EXPECT_TRUE(WriteOrigProbeSecondsLast(200));
    EXPECT_EQ(ProbeSecondsLastInEffect(), 200);

    // One line for the run of failures, naming the file.
    const std::string log = testsupport::ReadFile(logs.file("debug.log"));
    const std::string line = "Cannot write ProbeSecondsLast to " + agent.file(longName);
    // Three failed writes to the same file log this line exactly once. A second search, starting
    // one character past the first hit, finds nothing.
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    // Restore the global logging state for later tests.
    DebugLogOn = false;
    StubGlob::SetDebugLogFileName("");
}
