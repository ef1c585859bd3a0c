/*
 * Builds the stub's small progress window and runs its event loop. WinMain creates the window on
 * the stack, links it to a platform window whose messages reach StubWndProc, and pumps Qt events
 * until MainLoopDone or a posted quit. A one-second timer drives either the agent tick or the
 * setup's start timer. Close requests go through CloseMainWindow, which raises the download abort
 * flag and lets the window go only once the flag was already set. DestroyMainWindow removes the
 * temporary setup folder at once or, while setup work is busy, after the loop ends.
 */
#include "stub/StubWin.h"

#include "platform/ErrorReport.h"
#include "stub/InetHTTP.h"
#include "stub/StubAU.h"
#include "stub/StubGlob.h"
#include "stub/StubMain.h"
#include "stub/StubOptions.h"
#include "stub/StubSetup.h"
#include "stub/StubUtilSettings.h"
#include "stub/StubWorkDir.h"
#include "platform/TempFolder.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/KMsgBox.h"
#include "stub/utils/Process.h"
#include "stub/utils/Utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

std::string StubClassName;
// Points to the stack window inside WinMain only, and is null before and after.
TStubWindow* MainWnd = nullptr;
bool MainLoopDone = false;

namespace {
// State shared by the window, the message handler and WinMain; a timer id of 0 means no timer is
// running.
bool g_quitPosted = false;
bool g_folderPending = false;
int g_timerId = 0;
std::function<void()> g_agentTick;
platform::wnd::LinkedWindow* g_link = nullptr;
}  // namespace

TStubWindow::TStubWindow(int charset, QWidget* parent) : QWidget(parent)
{
    const bool mirrored = charset == 177 || charset == 178;
    setFixedSize(StubWin::kClientWidth, StubWin::kClientHeight);
    StatusLabel = new QLabel(this);
    // Mirrored layouts swap the label and the small bar: normally the label spans 70..410 and bar
    // 2 spans 416..462, ending where bar 1 (70..462) ends; mirrored, bar 2 starts at 70 and the
    // label spans 122..462.
    StatusLabel->setGeometry(mirrored ? 122 : 70, 20, 340, 18);
    QFont font("Tahoma");
    font.setPixelSize(11);
    StatusLabel->setFont(font);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(70, 38, 392, 13);
    ProgressBar1->setTextVisible(false);
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setGeometry(mirrored ? 70 : 416, 20, 46, 13);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->hide();
    // The id is kept globally so that timerEvent can ignore other timers and StopTimer can kill
    // this one.
    g_timerId = startTimer(1000);
}

void TStubWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    // Without a window icon, the style's standard drive icon is painted.
    const QIcon icon = windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveCDIcon) : windowIcon();
    icon.paint(&painter, 18, 20, 32, 32);
}

void TStubWindow::closeEvent(QCloseEvent* event)
{
    // Qt never closes the widget itself; whether to close is decided by CloseMainWindow.
    event->ignore();
    platform::Guarded(this, [] {
        if (StubWin::CloseMainWindow())
            StubWin::OnDestroyMessage();
    });
}

void TStubWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != g_timerId)
        return;
    platform::Guarded(this, [] {
        // The agent runs its registered tick, and nothing when no tick is set; otherwise setup's
        // start timer runs.
        if (ThisIs_AutoUpdateProg) {
            if (g_agentTick)
                g_agentTick();
        } else {
            StubSetup::OnStartTimer();
        }
    });
}

namespace StubWin {

bool CloseMainWindow()
{
    WriteLog(".. CloseMainWindow() - Start");
    // Returns the flag as it was before it is raised: the first request only aborts downloads and
    // returns false, and a later one returns true and leads to destruction.
    const bool close = InetHTTP::GetDownloadAbort();
    InetHTTP::SetDownloadAbort(true);
    WriteLog(".. CloseMainWindow() - End");
    return close;
}

void DestroyMainWindow()
{
    WriteLog(".. DestroyMainWindow() - Start");
    InetHTTP::SetDownloadAbort(true);
    if (StubSetup::IsBusy()) {
        // The extraction or the engine still uses the folder: ask them to stop; the folder
        // goes when the work has unwound.
        StubSetup::RequestCancel();
        // The folder is removed in WinMain after the loop ends.
        g_folderPending = true;
    } else {
        const std::string folder = StubUtil::GetTempSetupDir();
        if (!folder.empty())
            platform::temp::RemoveTree(folder);
    }
    PostQuitMessage();
    // Either flag ends the loop in WinMain.
    MainLoopDone = true;
    WriteLog(".. DestroyMainWindow() - End");
}

void OnDestroyMessage()
{
    KDebug::DebugWriteLn("- wm_Destroy -");
    DestroyMainWindow();
}

// Unknown types return 0, and so do the writers, whose results are dropped. Types 20 to 25 keep
// only the low byte of the value, so 256 passes 0.
int64_t HandleAgentMsg(int type, int64_t value)
{
    using namespace StubUtil;
    switch (type) {
    case 4: return ReadOrigVersionOriginal();
    case 5: return ReadInfoVersionNew();
    case 7: return GetAUPhase();
    case 8: return ReadOrigProbeSecondsInterval();
    case 9: return ReadOrigReAskSecondsInterval();
    case 10: return ReadOrigProbeSecondsLast();
    case 11: return ReadOrigReAskSecondsLast();
    case 12: WriteOrigProbeSecondsInterval(value); return 0;
    case 13: WriteOrigReAskSecondsInterval(value); return 0;
    case 14: WriteOrigProbeSecondsLast(value); return 0;
    case 15: WriteOrigReAskSecondsLast(value); return 0;
    case 20: SetAUConfirmProbe(uint8_t(value)); return 0;
    case 21: SetAURequestConfirmationBeforeDownload(uint8_t(value)); return 0;
    case 22: SetAURequestConfirmationBeforeInstall(uint8_t(value)); return 0;
    case 23: SetAUBackgroundUpdate(uint8_t(value)); return 0;
    case 24: SetAUInformFinish(uint8_t(value)); return 0;
    case 25: SetAURestartProcess(uint8_t(value)); return 0;
    case 30: ShutDownTicks = int(value); return 0;
    case 31:
        StubAU::ProbeNow = true;
        // Raises a count of zero or below, such as one set from /SleepX, to 1.
        AutoUpdateTimerCount = std::max(1, AutoUpdateTimerCount);
        // Only the value 2 changes the mode; other values leave the current mode.
        if (value == 2)
            StubAU::ProbeNowMode = 2;
        return 0;
    case 32: JustDownloadInfoFile = true; return 0;
    default: return 0;
    }
}

int64_t StubWndProc(const platform::wnd::WindowMessage& message)
{
    int64_t result = 0;
    platform::Guarded(MainWnd, [&] {
        switch (message.msg) {
        case wm_ShutDown:
            ShutDownTicks = int(message.wParam);
            break;
        case wm_LocalMsg:
            // Stores the monitor's window and message, then reports the window handle (0 without a
            // link) and the agent message id.
            MonitorWnd = message.wParam;
            MonitorMsg = uint32_t(message.lParam);
            PostToMonitor(kMonitorMainWindow, g_link ? g_link->handle() : 0);
            PostToMonitor(kMonitorAgentMsg, wm_AgentMsg);
            break;
        case wm_AgentMsg:
            result = HandleAgentMsg(int(message.wParam), message.lParam);
            break;
        // Takes the same two-step close as closeEvent.
        case WM_CLOSE:  // another program asks the window to close
            if (CloseMainWindow())
                OnDestroyMessage();
            break;
        case WM_QUIT:
            KDebug::DebugWriteLn("- wm_Quit -");
            DestroyMainWindow();
            break;
        default:
            // A zero id means no message was registered, so it is never compared; the registered
            // message is answered with 1.
            if (Utils::GetQueryCancelAutoPlayMsg() != 0 && message.msg == Utils::GetQueryCancelAutoPlayMsg())
                result = 1;
            break;
        }
    });
    return result;
}

void WinMain(platform::wnd::LinkedWindow& link)
{
    // /SleepX=30 sets the count to -30; a missing parameter gives -1 and leaves the count as it
    // is.
    const int64_t sleep = Utils::GetParamValueInt64("/SleepX=", -1);
    if (sleep >= 0)
        AutoUpdateTimerCount = int(-sleep);
    const TGFileInfo& own = *StubFileInfo;
    {
        // The window lives only in this block; every pointer to it is cleared before the block
        // ends.
        TStubWindow window(own.Charset());
        MainWnd = &window;
        g_link = &link;
        link.SetWidget(&window);
        link.OnMessage = StubWndProc;
        window.setWindowTitle(QString::fromStdString(own.LangString("s0", kDefaultTitle)));
        int left = 0, top = 0;
        Utils::CenterInWorkArea(492, 110, left, top);
        window.move(left, top);
        SetProgressBars(window.ProgressBar1, window.ProgressBar2);
        MsgBoxSetFont(own.FontName(), own.FontSize(), own.Charset());
        // The window starts hidden; ShowMainWindow shows it.
        window.hide();
        while (!MainLoopDone && !g_quitPosted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        StopTimer();
        // Finishes the folder removal that DestroyMainWindow put off while setup work was busy.
        if (g_folderPending) {
            const std::string folder = StubUtil::GetTempSetupDir();
            if (!folder.empty())
                platform::temp::RemoveTree(folder);
        }
        // References are dropped before the window is destroyed, so no message handler or progress
        // call can reach a dead window.
        SetProgressBars(nullptr, nullptr);
        link.OnMessage = nullptr;
        link.SetWidget(nullptr);
        MainWnd = nullptr;
        g_link = nullptr;
    }
    // Runs after the window is gone, so no download can resume and the monitor learns that the
    // loop has ended.
    InetHTTP::SetDownloadAbort(true);
    InetHTTP::FreeWinInet();
    PostToMonitor(kMonitorLoopEnded, 0);
}

void PostQuitMessage()
{
    g_quitPosted = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));  // wakes the loop
}

bool QuitPosted() { return g_quitPosted; }

void ShowMainWindow(bool show)
{
    if (MainWnd)
        MainWnd->setVisible(show);
}

void StopTimer()
{
    // Does nothing without a window or a running timer; the id is zeroed so a second call does
    // nothing.
    if (MainWnd && g_timerId) {
        MainWnd->killTimer(g_timerId);
        g_timerId = 0;
    }
}

void SetAgentTick(std::function<void()> tick) { g_agentTick = std::move(tick); }

// Clears only the quit and folder flags; the timer id and the agent tick stay as they are.
void ResetWindowState()
{
    g_quitPosted = false;
    g_folderPending = false;
    MainLoopDone = false;
}

}  // namespace StubWin
