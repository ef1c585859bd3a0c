// The stub's window: its layout, its close rule and its private messages.
#include "TestSupport.h"
#include "platform/WindowLink.h"
#include "stub/InetHTTP.h"
#include "stub/StubAU.h"
#include "stub/StubGlob.h"
#include "stub/StubOptions.h"
#include "stub/StubUtilSettings.h"
#include "stub/StubWin.h"

#include <gtest/gtest.h>

namespace {

TEST(StubWindow, LayoutMirrorsForRightToLeftCharsets)
{
    struct Case {
        int charset;
        int labelX, smallBarX;
    } cases[] = {{0, 70, 416}, {204, 70, 416}, {177, 122, 70}, {178, 122, 70}};
    for (const Case& c : cases) {
        TStubWindow w(c.charset);
        EXPECT_EQ(w.StatusLabel->geometry(), QRect(c.labelX, 20, 340, 18)) << c.charset;
        EXPECT_EQ(w.ProgressBar1->geometry(), QRect(70, 38, 392, 13));
        EXPECT_EQ(w.ProgressBar2->geometry(), QRect(c.smallBarX, 20, 46, 13)) << c.charset;
        // The small bar starts hidden.
        EXPECT_FALSE(w.ProgressBar2->isVisibleTo(&w));
    }
}

TEST(StubWindow, FirstCloseOnlyStopsTheDownloadSecondCloses)
{
    InetHTTP::SetDownloadAbort(false);
    // The first close request only raises the download abort flag and keeps the window open. Once
    // the flag is set, the next request closes it.
    EXPECT_FALSE(StubWin::CloseMainWindow());
    EXPECT_TRUE(InetHTTP::GetDownloadAbort());
    EXPECT_TRUE(StubWin::CloseMainWindow());
    InetHTTP::SetDownloadAbort(false);
}

TEST(StubWindow, AgentMessagesActOnTheAgentsState)
{
    testsupport::TempDir dir;
    // Writes made by the messages below land in a temporary folder under the usual file names.
    StubUtil::SetAgentFolderSource([&] { return dir.path() + "/"; });
    StubUtil::SetUpdateFileNamesSource([] { return StubUtil::TUpdateFileNames{"app.upd.info", "app.original"}; });
    StubUtil::ResetAgentOptions();

    // Written values read back through the matching read type.
    EXPECT_EQ(StubWin::HandleAgentMsg(12, 3600), 0);
    EXPECT_EQ(StubWin::HandleAgentMsg(8, 0), 3600);
    EXPECT_EQ(StubWin::HandleAgentMsg(13, 60), 0);
    EXPECT_EQ(StubWin::HandleAgentMsg(9, 0), 60);
    StubUtil::SetAUPhase(StubUtil::kPhaseInstall);
    EXPECT_EQ(StubWin::HandleAgentMsg(7, 0), StubUtil::kPhaseInstall);
    StubUtil::SetAUPhase(StubUtil::kPhaseIdle);
    for (int type = 20; type <= 25; ++type) {
        // Types 20 to 25 set option slots 0 to 5 to the low byte of the value. For example, 256 +
        // 22 = 278 puts 22 in slot 2.
        EXPECT_EQ(StubWin::HandleAgentMsg(type, 256 + type), 0);
        EXPECT_EQ(StubUtil::GetTransientOption(type - 20), type) << type;
    }
    EXPECT_EQ(StubWin::HandleAgentMsg(30, 4), 0);
    EXPECT_EQ(ShutDownTicks, 4);

    AutoUpdateTimerCount = -5;
    StubAU::ProbeNow = false;
    StubAU::ProbeNowMode = 0;
    // Type 31 asks for a probe now with the given mode. It also sets the timer count to 1,
    // replacing the negative count.
    EXPECT_EQ(StubWin::HandleAgentMsg(31, 2), 0);
    EXPECT_TRUE(StubAU::ProbeNow);
    EXPECT_EQ(AutoUpdateTimerCount, 1);
    EXPECT_EQ(StubAU::ProbeNowMode, 2);

    const std::string before = StubUtil::GetTransientOptions();
    EXPECT_EQ(StubWin::HandleAgentMsg(6, 1), 0);  // unknown: nothing changes
    EXPECT_EQ(StubUtil::GetTransientOptions(), before);
    EXPECT_EQ(AutoUpdateTimerCount, 1);

    JustDownloadInfoFile = false;
    EXPECT_EQ(StubWin::HandleAgentMsg(32, 0), 0);
    // Type 32 sets JustDownloadInfoFile.
    EXPECT_TRUE(JustDownloadInfoFile);

    // Restore every global the messages touched so later tests start clean.
    JustDownloadInfoFile = false;
    ShutDownTicks = -1;
    AutoUpdateTimerCount = -3;
    StubAU::ProbeNow = false;
    StubAU::ProbeNowMode = 0;
    StubUtil::ResetAgentOptions();
    StubUtil::SetAgentFolderSource({});
    StubUtil::SetUpdateFileNamesSource({});
}

TEST(StubWindow, LocalMessageRegistersTheMonitorWhichThenHearsFromTheStub)
{
    platform::wnd::LinkedWindow monitor;
    ASSERT_TRUE(monitor.Register("stub-test-monitor"));
    std::vector<std::pair<int64_t, int64_t>> heard;
    monitor.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        if (m.msg == 0xC123)
            heard.emplace_back(m.wParam, m.lParam);
        return int64_t(0);
    };
    platform::wnd::WindowMessage local;
    // wParam carries the monitor's handle, and lParam the message number the monitor listens for.
    local.msg = StubWin::wm_LocalMsg;
    local.wParam = monitor.handle();
    local.lParam = 0xC123;
    StubWin::StubWndProc(local);
    EXPECT_EQ(MonitorWnd, monitor.handle());
    // The notices may arrive after StubWndProc returns, so the test polls until two are heard:
    // first the main window, then the agent message number.
    ASSERT_TRUE(testsupport::WaitFor([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard[0].first, kMonitorMainWindow);
    EXPECT_EQ(heard[1], (std::pair<int64_t, int64_t>{kMonitorAgentMsg, StubWin::wm_AgentMsg}));

    // A sent agent message is answered with HandleAgentMsg's result.
    platform::wnd::WindowMessage agent;
    agent.msg = StubWin::wm_AgentMsg;
    agent.wParam = 6;
    agent.sent = true;
    // Type 6 is unknown to HandleAgentMsg, so the answer is 0.
    EXPECT_EQ(StubWin::StubWndProc(agent), 0);
    MonitorWnd = 0;
    MonitorMsg = 0;
}

}  // namespace
