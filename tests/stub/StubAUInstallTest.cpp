/*
 * Tests the agent's update and inform paths end to end through an AgentRig. The rig offers a
 * package signed with its key, and the test either calls AUTimerTick or fetches the info file and
 * calls PerformAutoUpdate or PerformAutoInform directly. Afterwards the test checks what the rig
 * recorded (engine runs, process starts, window destroys, message boxes, fetch counts) and the
 * settings read back through StubUtil. Globals such as AutoUpdateTimerCount, ProbeNow and
 * ProbeNowMode are set just before the call that reads them, and installed hooks are cleared again
 * before the test ends. Target runs a copy of the test peer so that shutdown methods can be
 * checked by that copy's path.
 */
#include "AgentRig.h"

#include "platform/Process.h"
#include "stub/StubInformDlg.h"
#include "stub/StubSetup.h"
#include "stub/StubWorkDir.h"
#include "stub/utils/Process.h"
#include "stub/StubUtilSettings.h"
#include "stub/utils/PackToken.h"
#include "stub/utils/ProcessViewer.h"
#include "stub/utils/UtilsPaths.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <csignal>
#include <filesystem>

using namespace StubAU;
using stubtest::AgentRig;

namespace {

// A copy of the test peer under a path of its own, so that it is found by that path only.
class Target {
public:
    // The constructor copies the peer into the Target's own TempDir, starts it with the mode
    // arguments appended, and waits until the process reports the copy as its executable.
    explicit Target(const std::vector<std::string>& mode)
    {
        path = dir.file("target-" + std::to_string(::getpid()));
        std::filesystem::copy_file(testsupport::ToolPath("wndpeer"), path);
        // owner_all replaces every permission bit. The copy becomes readable, writable and
        // executable by the owner alone, and without the execute bit Start could not run it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        std::vector<std::string> argv = {path};
        argv.insert(argv.end(), mode.begin(), mode.end());
        pid = platform::proc::Start(argv);
        // Until the process reports this path, a lookup of the target by path could miss it, so
        // the tests would race the start.
        EXPECT_TRUE(testsupport::WaitFor([&] { return processviewer::ExePathOfPid(pid) == path; }));
    }
    ~Target()
    {
        // ESRCH means the pid no longer exists at all. A process already killed but not yet reaped
        // still accepts the signal, so it is reaped here as well, with a limit of ten seconds.
        if (::kill(pid, SIGKILL) == 0 || errno != ESRCH)
            platform::proc::WaitFor(pid, std::chrono::seconds(10));
    }
    // A copy would have two destructors killing and waiting on the same pid.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    testsupport::TempDir dir;
    std::string path;
    // Stays -1 only if Start is never reached.
    pid_t pid = -1;
};

}  // namespace

// The tick probes, answers the probe question with YES, downloads the package, runs the engine in
// the background and restarts the agent. The transient options text comes back unchanged in the
// successor's /TRANSIENT= argument.
TEST(StubAUInstall, ASignedUpdateIsInstalledAndTheAgentRestarts)
{
    AgentRig rig;
    rig.Installed();
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey, "BackgroundUpdate=1\r\n");
    StubUtil::SetTransientOptions("|1|255|255|255|255|255|255|255|");
    AutoUpdateTimerCount = 0;
    rig.answers = {Utils::IDYES};  // the probe question (option item 0)
    AUTimerTick();

    // Exactly one engine run. It receives the downloaded package, which existed while the engine
    // ran, and both the package and the temporary setup folder are gone afterwards.
    ASSERT_EQ(rig.engineRuns.size(), 1u);
    const AgentRig::EngineRun& run = rig.engineRuns[0];
    EXPECT_EQ(run.package, rig.downloaded("pkg"));
    EXPECT_TRUE(run.packageExisted);
    EXPECT_EQ(run.agentName, "agent");
    EXPECT_EQ(run.arguments, (std::vector<std::string>{"/OriginalInfoFile=" + rig.info()}));
    EXPECT_FALSE(run.foreground);
    EXPECT_EQ(run.workDir, StubUtil::GetTempSetupDir());
    EXPECT_FALSE(std::filesystem::exists(run.package));
    EXPECT_FALSE(std::filesystem::exists(run.workDir));
    // On success the offered version and stamp are recorded, and the re-ask time is set to the
    // rig's current time.
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 2);
    EXPECT_EQ(StubUtil::ReadOrigStamp(), 7);
    EXPECT_EQ(StubUtil::ReadOrigReAskSecondsLast(), rig.nowSeconds);
    // The agent starts its successor with an argument vector, then closes its window.
    ASSERT_EQ(rig.starts.size(), 1u);
    EXPECT_EQ(rig.starts[0], (std::vector<std::string>{rig.path() + "/agent", "/_ZZ=1", "/WAIT=10",
                                                        "/TRANSIENT=|1|255|255|255|255|255|255|255|"}));
    EXPECT_EQ(rig.destroys, 1);
    EXPECT_TRUE(rig.LogHas("PerformAutoUpdate() - END    Result=TRUE"));
}

// The package is deleted even though the engine failed, unlike a declined installation, which
// keeps it. The installed version stays 1 and nothing is restarted or destroyed.
TEST(StubAUInstall, AFailedInstallationChangesNothingAndDoesNotRestart)
{
    AgentRig rig;
    rig.Installed();
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey);
    rig.engineResult = false;
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    EXPECT_EQ(rig.engineRuns.size(), 1u);
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 1);
    EXPECT_TRUE(rig.starts.empty());
    EXPECT_EQ(rig.destroys, 0);
    EXPECT_FALSE(std::filesystem::exists(rig.downloaded("pkg")));
}

// A nonzero ShutDownTicks makes ReStartAutoUpdateExe start nothing and destroy no window.
TEST(StubAUInstall, AnAgentAboutToQuitDoesNotRestartItself)
{
    AgentRig rig;
    ShutDownTicks = 5;
    ReStartAutoUpdateExe();
    EXPECT_TRUE(rig.starts.empty());
    EXPECT_EQ(rig.destroys, 0);
}

// Each row sets the confirmation flags, the probe mode and the scripted answers. It then states
// whether the package is fetched and installed, and which box captions appear, in order.
TEST(StubAUInstall, QuestionsBeforeDownloadAndInstall)
{
    const struct {
        const char* what;
        const char* flags;
        int probeNowMode;
        std::vector<int> answers;
        bool downloaded, installed;
        std::vector<std::string> boxes;  // captions in order
    } cases[] = {
        {"declined download", "RequestConfirmationBeforeDownload=1\r\n", 0, {Utils::IDNO}, false, false, {"Confirm"}},
        {"forced download is told, not asked",
         "RequestConfirmationBeforeDownload=1\r\nRequestConfirmationBeforeDownloadForce=1\r\n", 0, {}, true, true,
         {"Attention"}},
        {"declined installation", "RequestConfirmationBeforeInstall=1\r\n", 0, {Utils::IDNO}, true, false, {"Confirm"}},
        {"asked-for probe skips the questions but reports the end",
         "RequestConfirmationBeforeDownload=1\r\nRequestConfirmationBeforeInstall=1\r\n", 1, {}, true, true,
         {"Attention"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        // The PROG_NAME placeholder in s11 is replaced by the ProgramName key of the offered info.
        rig.writeOriginal("[AutoUpdate]\r\ns11=Get PROG_NAME\r\ns16=Done\r\n");
        rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey, std::string(c.flags) + "ProgramName=Veltrom\r\n");
        std::string error;
        // PerformAutoUpdate is called without a tick, so the info file has to be fetched
        // beforehand.
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error));
        ProbeNowMode = c.probeNowMode;
        rig.answers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(PerformAutoUpdate(), c.installed);
        EXPECT_EQ(rig.Fetches("pkg"), c.downloaded ? 1 : 0);
        EXPECT_EQ(rig.engineRuns.size(), c.installed ? 1u : 0u);
        std::vector<std::string> captions;
        for (const auto& box : rig.boxes)
            captions.push_back(box.caption);
        EXPECT_EQ(captions, c.boxes);
        // A declined installation leaves the downloaded package in place.
        if (c.downloaded && !c.installed) {
            EXPECT_TRUE(std::filesystem::exists(rig.downloaded("pkg")));  // kept for a later attempt
        }
        // Only rows that ask before the download, outside probe mode 1, have the download question
        // as their first box.
        if (c.probeNowMode == 0 && std::string(c.flags).find("BeforeDownload=1") != std::string::npos) {
            EXPECT_NE(rig.boxes[0].text.find("Get Veltrom"), std::string::npos);
        }
    }
}

// Each ShutDownMethod text is tried against a live Target. Where the program ends, the finish box
// joins s16 and s17 into "DoneAgain" and the target path is started once. Otherwise an "Attention"
// box appears and nothing is started.
TEST(StubAUInstall, TheRunningProgramIsEndedByItsMethodAndStartedAgain)
{
    const struct {
        const char* method;
        std::vector<std::string> mode;  // how the target runs
        bool ends;
    } cases[] = {
        {"Using Terminate Process", {"sleep"}, true},
        {"Using WM_QUIT", {"sleep"}, true},  // no window: SIGINT
        {"Using WM_CLOSE", {"window", "DovTest.AUTarget"}, false},  // the peer ignores a close
        {"Don't Shut Down", {"sleep"}, false},
        {"Some other text", {"sleep"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        AgentRig rig;
        rig.writeOriginal("[AutoUpdate]\r\ns16=Done\r\ns17=Again\r\n");
        // The target must run before the offer is written, because its path becomes
        // RunningProcess.
        Target target(c.mode);
        rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey,
                        "ShutDownMethod=" + std::string(c.method) + "\r\nRunningProcess=" + target.path
                            + "\r\nRestartProcess=1\r\nInformFinish=1\r\n");
        std::string error;
        ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error));
        rig.answers = {Utils::IDYES};
        EXPECT_TRUE(PerformAutoUpdate());
        EXPECT_EQ(IsExeRunning(target.path), !c.ends);
        ASSERT_EQ(rig.boxes.size(), 1u);
        if (c.ends) {
            EXPECT_EQ(rig.boxes[0].text.find("DoneAgain") != std::string::npos, true) << rig.boxes[0].text;
            EXPECT_EQ(rig.starts, (std::vector<std::vector<std::string>>{{target.path}}));
        } else {
            EXPECT_EQ(rig.boxes[0].caption, "Attention");
            EXPECT_TRUE(rig.starts.empty());
        }
    }
}

// With "Issue a Message Box" the close request repeats while the program runs. The hook kills the
// target when the second box appears, so exactly two boxes are shown.
TEST(StubAUInstall, TheCloseBoxComesBackUntilTheProgramHasEnded)
{
    AgentRig rig;
    rig.writeOriginal("[AutoUpdate]\r\ns15=Please close PROG_NAME\r\n");
    Target target({"sleep"});
    rig.OfferUpdate(AgentRig::UpdatePackage(), rig.signingKey,
                    "ShutDownMethod=Issue a Message Box\r\nRunningProcess=" + target.path + "\r\n");
    std::string error;
    ASSERT_TRUE(DownloadFileAU(rig.Location(), StubUtil::GetInfoIniName(), dkInfo, error));
    rig.onBox = [&](const AgentRig::Box&) {
        if (rig.boxes.size() == 2)
            ::kill(target.pid, SIGKILL);
    };
    EXPECT_TRUE(PerformAutoUpdate());
    ASSERT_EQ(rig.boxes.size(), 2u);
    // With no ProgramName in the info, PROG_NAME takes the file name of the running program.
    EXPECT_NE(rig.boxes[1].text.find("Please close " + std::filesystem::path(target.path).filename().string()), std::string::npos);
}

// The body contains markup, but the window's text control returns it unchanged as plain text.
// NameOfInformFile "../news.txt" is fetched from /u/news.txt, so its folder parts are dropped.
// SizeOfInformFile equals the composed text's size, so the size check passes.
TEST(StubAUInform, AnInformTextIsShownOnceAsPlainText)
{
    AgentRig rig;
    rig.Installed();
    const std::string body = "<b>Version 2</b> is out";
    const std::string text = PackToken::ComposeInfoText("1", "TOKEN-1", 7, "", "", body);
    rig.server.Serve("/u/app.upd.info",
                     {.body = "[General]\r\nAutoInform=1\r\n[NewSetup]\r\nDownloadURL_UPDATE=" + rig.Location()
                              + "\r\nVersionNew=2\r\nStamp=3\r\n[AutoInform]\r\nNameOfInformFile=../news.txt\r\nSizeOfInformFile="
                              + std::to_string(text.size()) + "\r\n"});
    rig.server.Serve("/u/news.txt", {.body = text});
    std::vector<std::string> shown;
    StubInformDlg::SetInformWindowHook([&](StubInformDlg::TInformWindow* window) {
        shown.push_back(window->TextControl()->toPlainText().toStdString());
        window->close();
    });
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    EXPECT_EQ(shown, (std::vector<std::string>{body}));
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 2);
    EXPECT_TRUE(rig.engineRuns.empty());
    // Asked for again: the version is no longer higher, nothing is shown.
    ProbeNowMode = 2;
    ProbeNow = true;
    rig.answers = {Utils::IDYES};
    AUTimerTick();
    EXPECT_EQ(rig.Fetches("app.upd.info"), 2);
    EXPECT_EQ(shown.size(), 1u);
    // Clearing the hook keeps later tests from closing inform windows.
    StubInformDlg::SetInformWindowHook({});
}

// When the inform text is empty, the DownloadURL_INFORM address is opened with its surrounding
// spaces trimmed and the version recorded. When the fetch fails, nothing is opened and the version
// stays 1.
TEST(StubAUInform, AnEmptyInformTextOpensItsAddressAndAFailedFetchShowsNothing)
{
    const struct {
        const char* what;
        bool served;
        bool shown;
    } cases[] = {{"fetched", true, true}, {"not fetched", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRig rig;
        rig.Installed();
        rig.writeInfo("[General]\r\nAutoInform=1\r\n[NewSetup]\r\nDownloadURL_UPDATE=" + rig.Location()
                      + "\r\nVersionNew=2\r\n[AutoInform]\r\nNameOfInformFile=news.txt\r\nDownloadURL_INFORM=  http://example.test/new  \r\n");
        if (c.served)
            rig.server.Serve("/u/news.txt", {.body = PackToken::ComposeInfoText("1", "TOKEN-1", 9, "", "", "")});
        std::vector<std::string> opened;
        Utils::SetUrlOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        EXPECT_EQ(PerformAutoInform(), c.shown);
        Utils::SetUrlOpener({});
        EXPECT_EQ(opened, c.shown ? std::vector<std::string>{"http://example.test/new"} : std::vector<std::string>{});
        EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), c.shown ? 2 : 1);
    }
}

TEST(StubAUInstall, ASignedPackageRunsItsEngineThroughTheStubsExtractAndRun)
{
    AgentRig rig;
    // An empty engine replaces the rig's fake, so the stub itself extracts and runs the package's
    // engine. The fake engine writes its arguments to the file named by FAKE_ENGINE_REPORT.
    StubAU::SetExtractAndRunEngine({});  // the stub's own extract-and-run
    const std::string report = rig.file("report.txt");
    ::setenv("FAKE_ENGINE_REPORT", report.c_str(), 1);
    StubSetup::ResetRun();
    StubSetup::SetSetupContext({{}, rig.file("own.pkg"), true});
    mkpackage::Package p;
    p.stub = "NEW-AGENT-PROGRAM";
    p.auList = mkpackage::AgentList("http://elsewhere/u", "app.upd.info", "agent", "TOKEN-1", false);
    mkpackage::File engine;
    engine.name = "engine* --delete-atom";
    engine.data = testsupport::ReadFile(testsupport::ToolPath("fakeengine"));
    p.items.push_back(mkpackage::FileItem(engine));
    // The built package comes as volumes, and the first one is offered.
    const std::string package = mkpackage::BuildVolumes(p).front();
    rig.Installed();
    rig.OfferUpdate(package, rig.signingKey);
    AutoUpdateTimerCount = 0;
    AUTimerTick();
    ::unsetenv("FAKE_ENGINE_REPORT");
    StubSetup::SetSetupContext({});
    StubUtil::ResetWorkFolders();

    ASSERT_TRUE(std::filesystem::exists(report));
    EXPECT_NE(testsupport::ReadFile(report).find("arg=/OriginalInfoFile=" + rig.info() + "\n"), std::string::npos)
        << testsupport::ReadFile(report);
    EXPECT_EQ(StubUtil::ReadOrigVersionOriginal(), 2);
    EXPECT_FALSE(std::filesystem::exists(rig.downloaded("pkg")));
    ASSERT_EQ(rig.starts.size(), 1u);
    EXPECT_EQ(rig.destroys, 1);
}
