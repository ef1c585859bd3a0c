// Starting the update agent, with the real Stub program as the agent: switches handed to a
// copy that has just been started reach it, an agent package under a file name of its own
// runs as an agent, and the run's log and debug lines are those other tools read.
#include "HttpTestServer.h"
#include "InstallProcesses.h"
#include "TestSupport.h"
#include "platform/Process.h"
#include "platform/WindowLink.h"
#include "stub/StubMain.h"
#include "stub/StubWin.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/Process.h"
#include "tools/mkpackage/PackageWriter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;
namespace wnd = platform::wnd;

namespace {

// Only reached when something is wrong.
constexpr std::chrono::seconds kDeadline{60};
constexpr uint32_t kMonitorMsg = 49152;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<wnd::WindowInfo> WindowOf(const std::string& className)
{
    for (const auto& w : wnd::EnumWindows())
        if (w.className == className)
            return w;
    return std::nullopt;
}

// A debug viewer in the test: collects what the agents write to the debug output.
class DebugViewer {
public:
    DebugViewer()
    {
        EXPECT_TRUE(m_window.Register(KDebug::kViewerClass)) << m_window.errorText();
        m_window.OnMessage = [this](const wnd::WindowMessage& m) -> int64_t {
            if (m.msg == KDebug::DebugMessageId() && m.wParam == 1) {
                std::lock_guard guard(m_lock);
                m_text += m.payload;
            }
            return 0;
        };
    }
    bool Has(const std::string& part)
    {
        std::lock_guard guard(m_lock);
        return m_text.find(part) != std::string::npos;
    }

private:
    wnd::LinkedWindow m_window;
    std::mutex m_lock;
    std::string m_text;
};

class AgentStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_install = m_dir.file("install");
        std::filesystem::create_directories(m_install);
        ::setenv(StubMain::kAssumeNetworkVar, "1", 1);
        m_server.Serve("/u/app.upd.info", {.body = "[NewSetup]\r\nVersionNew=1\r\n"});
        std::vector<std::string> argv{testsupport::ToolPath("tools/mkpackage/mkpackage"),
                                      "--stub", testsupport::ToolPath("Stub"), "--out", File("agent"), "--au",
                                      mkpackage::AgentList(m_server.Url("/u"), "app.upd.info", "agent", "TOKEN", true),
                                      "--is-agent", "--flags", "16"};
        const auto rc = RunToEnd(argv);
        ASSERT_TRUE(rc.has_value() && *rc == 0);
    }

    void TearDown() override
    {
        // Whatever still runs from the install folder was started by this test.
        const std::string folder = std::filesystem::weakly_canonical(m_install).string() + "/";
        EXPECT_TRUE(stubtest::EndProgramsRunningFrom(folder, kDeadline));
        for (pid_t pid : m_started)
            platform::proc::WaitFor(pid, 10s);
        ::unsetenv(StubMain::kAssumeNetworkVar);
    }

    std::string File(const std::string& name) const { return m_install + "/" + name; }
    std::string Log(const std::string& name) const
    {
        return Exists(File(name)) ? testsupport::ReadFile(File(name)) : std::string();
    }

    // "ProbeSecondsInterval" -1 probes only when asked to; 0 once per run.
    void Installed(int interval) const
    {
        testsupport::WriteFile(File("app.original"), "[OriginalSetup]\r\nVersionOriginal=1\r\nProbeSecondsInterval="
                                                         + std::to_string(interval) + "\r\n");
    }

    static std::optional<int> RunToEnd(const std::vector<std::string>& argv)
    {
        return stubtest::RunToEnd(argv, kDeadline);
    }

    // The agent package under another name, started as a user would; its pid.
    pid_t StartRenamed(const std::string& name)
    {
        std::filesystem::copy_file(File("agent"), File(name));
        ::chmod(File(name).c_str(), 0755);
        const pid_t pid = platform::proc::Start({File(name)});
        if (pid > 0)
            m_started.push_back(pid);
        return pid;
    }

    testsupport::TempDir m_dir;
    testsupport::HttpTestServer m_server;
    std::string m_install;
    std::vector<pid_t> m_started;
};

TEST_F(AgentStart, SwitchesForAFreshlyStartedCopyReachIt)
{
    // No agent runs: the installed agent starts its copy and hands it the switch at once.
    Installed(-1);
    wnd::LinkedWindow monitor;
    ASSERT_TRUE(monitor.Register("Test.AgentMonitor")) << monitor.errorText();
    std::vector<std::pair<int64_t, int64_t>> heard;
    monitor.OnMessage = [&](const wnd::WindowMessage& m) {
        if (m.msg == kMonitorMsg)
            heard.emplace_back(m.wParam, m.lParam);
        return 0;
    };

    // "/TEST=1": the copy probes once (it never would by itself) and, having been started
    // for it, ends.
    ASSERT_EQ(RunToEnd({File("agent"), "/TEST=1"}), 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_server.RequestCount("/u/app.upd.info") >= 1; }, kDeadline))
        << Log("X_agent.log");
    EXPECT_TRUE(testsupport::WaitFor([&] { return !WindowOf(".AutoUpdate.X_agent") && !Exists(File("X_agent")); },
                                     kDeadline))
        << Log("X_agent.log");

    // "/WM_MSG=": the copy registers the monitor and tells it its window.
    ASSERT_EQ(RunToEnd({File("agent"), "/WM_MSG=" + std::to_string(monitor.handle()) + ":" + std::to_string(kMonitorMsg)}),
              0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return heard.size() >= 2; }, kDeadline)) << Log("X_agent.log");
    const auto agent = WindowOf(".AutoUpdate.X_agent");
    ASSERT_TRUE(agent.has_value());
    EXPECT_EQ(heard[0], (std::pair<int64_t, int64_t>{50, int64_t(agent->handle)}));
    EXPECT_EQ(heard[1], (std::pair<int64_t, int64_t>{51, StubWin::wm_AgentMsg}));

    // "/STOP=0" to the running copy, and to one started for it.
    for (const char* what : {"running", "freshly started"}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(RunToEnd({File("agent"), "/STOP=0"}), 0);
        EXPECT_TRUE(testsupport::WaitFor([&] { return !WindowOf(".AutoUpdate.X_agent") && !Exists(File("X_agent")); },
                                         kDeadline))
            << Log("X_agent.log");
    }
    const std::string log = Log("X_agent.log");
    EXPECT_EQ(log.find("X_ window not there"), std::string::npos) << log;
    const std::string probe = "Download START: " + m_server.Url("/u/app.upd.info");
    EXPECT_NE(log.find(probe), std::string::npos) << log;
    EXPECT_EQ(log.find(probe), log.rfind(probe)) << log;
}

TEST_F(AgentStart, ACopyThatNeverShowsItsWindowIsWaitedForABoundedTime)
{
    // The class of the running agent is taken (by the test): the copy the restart starts
    // finds it and ends at once, so its own window never comes.
    Installed(-1);
    wnd::LinkedWindow taken;
    ASSERT_TRUE(taken.Register(".AutoUpdate.X_agent")) << taken.errorText();
    // The test's window answers the agent's look-ups only while the test pumps messages.
    const pid_t pid = platform::proc::Start({File("agent"), StubMain::kRestartSwitch, "/STOP=0"});
    ASSERT_GT(pid, 0);
    m_started.push_back(pid);
    std::optional<int> rc;
    EXPECT_TRUE(testsupport::WaitFor([&] { return (rc = platform::proc::WaitFor(pid, 0ms)).has_value(); }, kDeadline));
    EXPECT_EQ(rc, 0);
    const std::string log = Log("X_agent.log");
    EXPECT_NE(log.find("X_ window not there after " + std::to_string(StubMain::kXWindowWaitSeconds) + " SEC: "
                       + File("X_agent")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("HandleParamOK() --- End"), std::string::npos) << log;
}

TEST_F(AgentStart, AnAgentPackageUnderAnotherNameProbesAndEndsWhenAskedTo)
{
    Installed(0);
    const pid_t pid = StartRenamed("helper");
    ASSERT_GT(pid, 0);
    // Its own window, not the copy's role: it runs the agent's tick all the same.
    ASSERT_TRUE(testsupport::WaitFor([] { return WindowOf(".AutoUpdate.helper").has_value(); }, kDeadline));
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_server.RequestCount("/u/app.upd.info") >= 1; }, kDeadline))
        << Log("X_helper.log");
    EXPECT_TRUE(testsupport::WaitFor([&] { return Log("X_helper.log").find("=== START === ") != std::string::npos; }));
    EXPECT_NE(Log("X_helper.log").find("Agent Version=1.0.0.0\r\n"), std::string::npos) << Log("X_helper.log");
    EXPECT_FALSE(WindowOf(".AutoUpdate.X_agent").has_value());

    // What "/STOP=0" posts ends it on its next tick.
    EXPECT_TRUE(wnd::PostMessage(WindowOf(".AutoUpdate.helper")->handle, StubWin::wm_ShutDown, 0, 0));
    EXPECT_EQ(platform::proc::WaitFor(pid, kDeadline), 0);
    EXPECT_FALSE(WindowOf(".AutoUpdate.helper").has_value());
}

TEST_F(AgentStart, TheWindowSaysWhenItIsDestroyedOrGetsAQuitMessage)
{
    Installed(-1);
    const struct {
        const char* name;
        std::vector<uint32_t> messages;
        const char* line;
    } cases[] = {
        {"closed", {WM_CLOSE, WM_CLOSE}, "- wm_Destroy -\n"},
        {"quit", {WM_QUIT}, "- wm_Quit -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = StartRenamed(c.name);
        ASSERT_GT(pid, 0);
        const std::string className = std::string(".AutoUpdate.") + c.name;
        ASSERT_TRUE(testsupport::WaitFor([&] { return WindowOf(className).has_value(); }, kDeadline));
        DebugViewer viewer;
        for (uint32_t message : c.messages)
            EXPECT_TRUE(wnd::PostMessage(WindowOf(className)->handle, message, 0, 0));
        EXPECT_TRUE(testsupport::WaitFor([&] { return viewer.Has(c.line); }, kDeadline));
        EXPECT_TRUE(testsupport::WaitFor([&] { return !WindowOf(className).has_value(); }, kDeadline));
        EXPECT_EQ(platform::proc::WaitFor(pid, kDeadline), 0);
    }
}

}  // namespace
