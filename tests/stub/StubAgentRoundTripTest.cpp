// The update agent end to end: the real Stub program installed as an agent beside a running
// target program, both packages written and signed by the mkpackage program as the README
// tells (the token as the user knows it, size and signature in one step), the update
// offered by a loopback HTTP server. The agent probes, downloads and checks the package,
// ends the target, runs the package's engine (the fake engine, which reports into the
// install folder) and restarts itself; a tampered package is refused instead.
#include "HttpTestServer.h"
#include "InstallProcesses.h"
#include "TestSupport.h"
#include "platform/Process.h"
#include "platform/WindowLink.h"
#include "stub/StubMain.h"
#include "stub/StubUtilSettings.h"
#include "stub/StubWin.h"
#include "stub/utils/UtilsRegIni.h"
#include "tools/mkpackage/PackageSigner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Only reached when something is wrong; a loaded CI machine stays well inside it.
constexpr std::chrono::seconds kDeadline{60};
constexpr const char* kToken = "TOKEN-E2E";
constexpr const char* kAgentClass = ".AutoUpdate.X_agent";

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadIfExists(const std::string& path) { return Exists(path) ? testsupport::ReadFile(path) : std::string(); }

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

std::string Canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

class AgentRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_install = m_dir.file("install");
        m_offer = m_dir.file("offer");
        std::filesystem::create_directories(m_install);
        std::filesystem::create_directories(m_offer);
        ::setenv(StubMain::kAssumeNetworkVar, "1", 1);
        ::setenv("FAKE_ENGINE_REPORT", File("engine-report.txt").c_str(), 1);
        testsupport::WriteFile(m_dir.file("publisher.pem"), mkpackage::NewSigningKeyPem());
    }

    void TearDown() override
    {
        // Whatever is still running from the install folder (the agent, its restarted copy
        // waiting to take over, the target) was started by this test: end it by its pid.
        // Look again until nothing is left: an agent ended between the listing and the
        // kill may just have started the next copy.
        const std::string folder = Canonical(m_install) + "/";
        EXPECT_TRUE(stubtest::EndProgramsRunningFrom(folder, kDeadline));
        if (m_target > 0)
            platform::proc::WaitFor(m_target, 10s);
        ::unsetenv(StubMain::kAssumeNetworkVar);
        ::unsetenv("FAKE_ENGINE_REPORT");
    }

    std::string File(const std::string& name) const { return m_install + "/" + name; }
    // Where the agent keeps a package it has downloaded.
    std::string Downloaded(const std::string& name) const
    {
        return File(std::string(StubUtil::kDownloadFolderName) + "/" + name);
    }
    std::string Location() const { return m_server.Url("/u"); }
    // The update list as a user writes it, the token as the user knows it.
    std::string AgentList() const { return "|" + Location() + "|app.upd.info|agent|" + kToken + "|1|"; }
    std::string Log() const { return ReadIfExists(File("X_agent.log")); }

    static std::optional<int> RunToEnd(const std::vector<std::string>& argv)
    {
        return stubtest::RunToEnd(argv, kDeadline);
    }

    static bool RunMkPackage(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{testsupport::ToolPath("tools/mkpackage/mkpackage")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto rc = RunToEnd(argv);
        return rc && *rc == 0;
    }

    // The installed agent: the Stub with the agent's package (update list with the pinned
    // public key, debug log on), its local settings file, and the target program running.
    void Install()
    {
        ASSERT_TRUE(RunMkPackage({"--stub", testsupport::ToolPath("Stub"), "--out", File("agent"), "--au", AgentList(),
                                  "--au-key", m_dir.file("publisher.pem"), "--is-agent", "--flags", "16"}));
        testsupport::WriteFile(File("app.original"),
                               "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval=0\r\n");
        const std::string target = File("target");
        std::filesystem::copy_file(testsupport::ToolPath("wndpeer"), target);
        ::chmod(target.c_str(), 0755);
        // The agent asks the target to stop with SIGINT; a runner that ignores SIGINT (a
        // background job) must not pass that on to the target.
        const auto previous = std::signal(SIGINT, SIG_DFL);
        m_target = platform::proc::Start({target, "sleep"});
        std::signal(SIGINT, previous);
        ASSERT_GT(m_target, 0);
    }

    // Builds and signs the update package around the fake engine and serves it with its
    // update information; `tamper` changes one byte of the served package after signing.
    void Offer(bool tamper)
    {
        const std::string info = m_offer + "/app.upd.info", package = m_offer + "/pkg";
        testsupport::WriteFile(m_offer + "/readme.txt", "version 2");
        // The agent reads the package, never runs its stub part: a small one keeps it quick.
        testsupport::WriteFile(m_offer + "/stub", "NEW-AGENT-PROGRAM");
        // So does a small engine: a script in the package that hands over to the fake engine
        // with the arguments it was given. It still runs from the package, under its pid.
        const std::string engine = m_offer + "/engine.sh";
        testsupport::WriteFile(engine, "#!/bin/sh\nexec '" + testsupport::ToolPath("fakeengine") + "' \"$@\"\n");
        ::chmod(engine.c_str(), 0755);
        testsupport::WriteFile(info, "[NewSetup]\r\nDownloadURL_UPDATE=" + Location()
                                         + "\r\nNameOfUpdateFile=pkg\r\nVersionNew=2\r\nStamp=7\r\nBackgroundUpdate=1\r\n"
                                           "ShutDownMethod=Using WM_QUIT\r\nRunningProcess=" + File("target") + "\r\n");
        ASSERT_TRUE(RunMkPackage({"--stub", m_offer + "/stub", "--out", package, "--au", AgentList(),
                                  "--sign", m_dir.file("publisher.pem"), info,
                                  "engine* --delete-atom=" + engine,
                                  "readme.txt=" + m_offer + "/readme.txt"}));
        // Signing also wrote the package's size, which the agent checks before it downloads.
        std::string bytes = testsupport::ReadFile(package);
        ASSERT_FALSE(Utils::ReadIniString(info, "NewSetup", "SignatureOfUpdateFile", "").empty());
        ASSERT_EQ(Utils::ReadIniString(info, "NewSetup", "SizeOfUpdateFile", ""), std::to_string(bytes.size()));
        // One byte of the program part, from which the unpacker writes the next agent: the
        // package still reads and carries the token; only its signature tells.
        if (tamper)
            bytes[0] ^= 0x20;
        m_server.Serve("/u/app.upd.info", {.body = testsupport::ReadFile(info)});
        m_server.Serve("/u/pkg", {.body = bytes});
    }

    // Starts the installed agent as a user would; it hands over to its running copy
    // "X_agent" with the first tick as the first possible probe.
    void StartAgent()
    {
        const auto rc = RunToEnd({File("agent"), "/DELAY=0"});
        ASSERT_TRUE(rc.has_value());
        EXPECT_EQ(*rc, 0);
    }

    static std::optional<platform::wnd::WindowInfo> AgentWindow()
    {
        for (const auto& w : platform::wnd::EnumWindows())
            if (w.className == kAgentClass)
                return w;
        return std::nullopt;
    }

    bool WaitForLog(const std::string& text, int times = 1) const
    {
        return testsupport::WaitFor([&] { return Count(Log(), text) >= times; }, kDeadline);
    }

    // Whether the target program still runs (reaps it once it has ended).
    bool TargetRuns()
    {
        if (m_target <= 0)
            return false;
        if (platform::proc::WaitFor(m_target, 0ms).has_value())
            m_target = -1;
        return m_target > 0;
    }

    testsupport::TempDir m_dir;
    testsupport::HttpTestServer m_server;
    std::string m_install, m_offer;
    pid_t m_target = -1;
};

TEST_F(AgentRoundTrip, InstallsASignedUpdateAndRestarts)
{
    Install();
    Offer(false);
    StartAgent();
    ASSERT_TRUE(testsupport::WaitFor([] { return AgentWindow().has_value(); }, kDeadline)) << Log();
    const pid_t firstAgent = AgentWindow()->pid;

    // The probe: the update information, then the package, both from the server.
    ASSERT_TRUE(WaitForLog("Download START: " + Location() + "/app.upd.info")) << Log();
    ASSERT_TRUE(WaitForLog("Download START: " + Location() + "/pkg")) << Log();
    // The target is asked to stop (SIGINT: it has no window) and ends; the installation goes on.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !TargetRuns(); }, kDeadline)) << Log();
    ASSERT_TRUE(WaitForLog("PerformAutoUpdate() - END    Result=TRUE")) << Log();
    const std::string log = Log();
    const size_t shutDown = log.find("Shut Down Process() - START  (" + File("target") + ")  Method: Using WM_QUIT");
    EXPECT_NE(shutDown, std::string::npos) << log;
    EXPECT_LT(log.find("Download START: " + Location() + "/pkg"), shutDown);

    // The engine ran from the package with the update information file, and took the
    // installation's handshake; the agent recorded the new version and removed the package.
    const std::string report = ReadIfExists(File("engine-report.txt"));
    EXPECT_NE(report.find("arg=--delete-atom\n"), std::string::npos) << report;
    EXPECT_NE(report.find("arg=/OriginalInfoFile=" + File("app.upd.info") + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nend\n"), std::string::npos) << report;
    EXPECT_EQ(Utils::ReadIniString(File("app.original"), "OriginalSetup", "VersionOriginal", ""), "2");
    EXPECT_EQ(Utils::ReadIniString(File("app.original"), "OriginalSetup", "Stamp", ""), "7");
    EXPECT_FALSE(Exists(Downloaded("pkg")));
    EXPECT_EQ(Log().find("ERROR:"), std::string::npos) << Log();

    // The agent restarts through the installed agent program, which takes over after its
    // wait; the new running copy probes once more and leaves the offer it has answered.
    ASSERT_TRUE(WaitForLog(".. WinExec - " + File("agent") + " /_ZZ=1 /WAIT=10")) << Log();
    ASSERT_TRUE(testsupport::WaitFor([&] { return AgentWindow() && AgentWindow()->pid != firstAgent; },
                                     kDeadline + 10s))
        << Log();
    ASSERT_TRUE(WaitForLog("GetOkToPerformAU = 2 - Too early for retesting")) << Log();
    EXPECT_EQ(Count(Log(), "PerformAutoUpdate() - START"), 1);
    EXPECT_GE(m_server.RequestCount("/u/app.upd.info"), 2);

    // Asked to stop, the agent ends on its next tick.
    const auto window = AgentWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(platform::wnd::PostMessage(window->handle, StubWin::wm_ShutDown, 0, 0));
    EXPECT_TRUE(testsupport::WaitFor([] { return !AgentWindow().has_value(); }, kDeadline));
}

TEST_F(AgentRoundTrip, RefusesATamperedUpdateAndKeepsRunning)
{
    Install();
    Offer(true);
    StartAgent();
    ASSERT_TRUE(testsupport::WaitFor([] { return AgentWindow().has_value(); }, kDeadline)) << Log();

    ASSERT_TRUE(WaitForLog("Download START: " + Location() + "/pkg")) << Log();
    ASSERT_TRUE(WaitForLog("ERROR: Bad Signature!")) << Log();
    // Nothing installed: the package is gone, no engine ran, the target was left alone and
    // the installed version stands.
    EXPECT_FALSE(Exists(Downloaded("pkg")));
    EXPECT_FALSE(Exists(File("engine-report.txt")));
    EXPECT_TRUE(TargetRuns());
    EXPECT_EQ(Utils::ReadIniString(File("app.original"), "OriginalSetup", "VersionOriginal", ""), "1");
    EXPECT_FALSE(Utils::ReadIniString(File("app.original"), "OriginalSetup", "ProbeSecondsLast", "").empty());
    EXPECT_EQ(Log().find("Shut Down Process()"), std::string::npos) << Log();

    // The agent runs on: while its error box waits for the user it still answers the
    // messages of other programs (agent message 4: the installed version).
    const auto window = AgentWindow();
    ASSERT_TRUE(window.has_value());
    const auto version = platform::wnd::SendMessageTimeout(window->handle, StubWin::wm_AgentMsg, 4, 0, {}, kDeadline);
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version.result, 1);
    EXPECT_EQ(Count(Log(), "PerformAutoUpdate() - END"), 0);
}

}  // namespace
