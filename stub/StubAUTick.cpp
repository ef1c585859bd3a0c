// The agent's timer tick and its probe: when a probe falls due, ask first when so
// configured, fetch the update information, decide, and act on an offer.
#include "StubAU.h"

#include "InetHTTP.h"
#include "StubGlob.h"
#include "StubMain.h"
#include "StubWin.h"
#include "StubOptions.h"
#include "StubUtilSettings.h"
#include "platform/DateTime.h"
#include "platform/Process.h"
#include "stub/utils/Common.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/KMsgBox.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <unistd.h>

namespace StubAU {

namespace {

// Callbacks into the main window. Any member may be empty, so each use checks it first.
TAgentHost Host;
std::function<std::string()> OwnPackageSource;
// Re-entry guard. Dialogs pump events during a tick, and a tick that arrives meanwhile returns at
// once.
bool TickRunning = false;

void DebugLinePid(const std::string& text) { KDebug::DebugWriteLn(std::to_string(getpid()) + text); }

// Holds the tick guard for one tick; every way out of the tick ends idle and unguarded.
class TickGuard {
public:
    TickGuard() { TickRunning = true; }
    // Runs on every return from the tick, so the phase always ends idle even after an early
    // return.
    ~TickGuard()
    {
        StubUtil::SetAUPhase(StubUtil::kPhaseIdle);
        TickRunning = false;
    }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;
};

void ShowMainWindow(bool visible)
{
    if (Host.showWindow)
        Host.showWindow(visible);
}

}  // namespace

void SetAgentHost(TAgentHost host) { Host = std::move(host); }
const TAgentHost& AgentHost() { return Host; }

void SetOwnPackageSource(std::function<std::string()> source) { OwnPackageSource = std::move(source); }

// The path comes first from the injected source, then from StubFileInfo, and last from the running
// program's own path.
TGFileInfo OwnPackage()
{
    if (OwnPackageSource)
        return TGFileInfo(OwnPackageSource());
    return StubFileInfo ? *StubFileInfo : TGFileInfo(platform::proc::OwnExePath());
}

// Must run before the first tick, because the tick, the shutdown and the restart reach the window
// only through Host.
void ConnectAgent()
{
    SetAgentHost({.window = [] { return static_cast<QWidget*>(MainWnd); },
                  .showWindow = [](bool visible) { StubWin::ShowMainWindow(visible); },
                  .statusLabel = [] { return MainWnd ? MainWnd->StatusLabel : nullptr; },
                  .quit = [] { StubWin::PostQuitMessage(); },
                  .destroy = [] { StubWin::OnDestroyMessage(); }});
    StubUtil::SetUpdateFileNamesSource([] { return StubUtil::UpdateFileNamesOf(OwnPackage()); });
    StubWin::SetAgentTick([] { AUTimerTick(); });
}

void AUTimerTick()
{
    if (TickRunning)
        return;
    TickGuard guard;
    // One-shot request: the flag is cleared before the fetch, and the tick does nothing else.
    if (JustDownloadInfoFile) {
        KDebug::DebugWriteLn("-------------- JustDownloadInfoFile ---------------");
        JustDownloadInfoFile = false;
        DoJustDownloadInfoFile();
        return;
    }
    MsgBoxSetFont(StubUtil::ReadOrigFontName(), StubUtil::ReadOrigFontSize(), StubUtil::ReadOrigCharSet());
    StubUtil::SetAUPhase(StubUtil::kPhaseIdle);
    // Mode 2 becomes 1. Mode 1 zeroes the counter so that the increment below gives 1 and the
    // probe check runs on this tick; mode 1 is cleared at the end, so it lasts a single tick.
    if (ProbeNowMode == 2)
        ProbeNowMode = 1;
    if (ProbeNowMode == 1)
        AutoUpdateTimerCount = 0;
    // The countdown quits on the tick that finds 0 and then moves on to -1, where it stays. For
    // example, 2 becomes 1, then 0, and the third tick quits.
    if (ShutDownTicks == 0 && Host.quit)
        Host.quit();
    if (ShutDownTicks >= 0)
        --ShutDownTicks;
    ++AutoUpdateTimerCount;
    DebugLinePid(" AutoUpdateTimerCount=" + std::to_string(AutoUpdateTimerCount));
    // The counter starts at -3, so on a normal start the first three ticks reach -2, -1 and 0 and
    // return here; the fourth tick reaches 1 and checks.
    if (AutoUpdateTimerCount < 1)
        return;
    CheckTestMode(false);
    int status = GetShotTimeStatus();
    DebugLinePid(" ShotTimeStatus=" + std::to_string(status));
    // Status 2 turns probing off for later ticks, but this shot is still made. ConfirmProbe may
    // reset the status to 0, which cancels the shot.
    if (status == 2)
        StubUtil::SetProbeEnabled(false);
    if (status > 0 && (ProbeNowMode == 1 || StubUtil::GetAUConfirmProbe()))
        ConfirmProbe(status);
    if (status > 0)
        PerformShot();
    if (ProbeNowMode == 1)
        ProbeNowMode = 0;
}

void ConfirmProbe(int& status)
{
    // The question is s22+s23+s24, with the test-mode note appended only in test mode. s23 is
    // dropped for a local location or one shorter than two characters. A No sets status to 0.
    const std::string location = CheckTestMode(true) ? TestModeURL : OwnPackage().UpdateURL();
    const std::string q1 = StubUtil::ReadOrigAutoUpdateString("s22", "");
    std::string q2 = StubUtil::ReadOrigAutoUpdateString("s23", "");
    const std::string q3 = StubUtil::ReadOrigAutoUpdateString("s24", "");
    std::string note = "<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!";
    // A folder needs no Internet connection, so the part of the question about it goes.
    if (location.size() < 2 || IsLocalLocation(location))
        q2.clear();
    if (!CheckTestMode(true))
        note.clear();
    const std::string text =
        Utils::ReplaceText(q1 + q2 + q3 + note, "PROG_NAME", StubUtil::ReadOrigProgramName());
    if (!Utils::MsgConfirmYesNo(1, text, StubUtil::ReadOrigConfirm(), StubUtil::ReadOrigBtnText(),
                                StubUtil::ReadOrigCharSet(), 0))
        status = 0;
}

bool DoJustDownloadInfoFile()
{
    PostToMonitor(kMonitorInfoDownload, 1);
    std::string error;
    const bool obtained = DownloadFileAU(OwnPackage().UpdateURL(), StubUtil::GetInfoIniName(), dkInfo, error);
    PostToMonitor(kMonitorInfoDownload, 2);
    return obtained;
}

// Fetches the information file, decides with GetOkToPerformAU, and acts on an offer. The probe
// time is written whether or not the fetch worked.
void PerformShot()
{
    DebugLinePid(" Fire  " + Utils::FormatDateTimeText(" ", platform::Now()));
    CheckTestMode(true);
    bool done = false;
    StubUtil::SetAUPhase(StubUtil::kPhaseInfoDownload);
    PostToMonitor(kMonitorInfoDownload, 1);
    std::string error;
    const bool obtained = DownloadFileAU(OwnPackage().UpdateURL(), StubUtil::GetInfoIniName(), dkInfo, error);
    PostToMonitor(kMonitorInfoDownload, 2);
    StubUtil::WriteOrigProbeSecondsLast(GetTimeSeconds());

    int state = auNoInfo;
    std::string stateText;
    if (GetOkToPerformAU(obtained, state, stateText)) {
        DebugLinePid(" ==== PerformShot-1 ====");
        done = true;
        // The re-ask time and the stamp are written before acting and restored afterwards when the
        // offer neither happened nor was declined.
        const int64_t askedBefore = StubUtil::ReadOrigReAskSecondsLast();
        const int32_t stampBefore = StubUtil::ReadOrigStamp();
        StubUtil::WriteOrigReAskSecondsLast(GetTimeSeconds());
        StubUtil::WriteOrigStamp(StubUtil::ReadInfoStamp());
        bool declined = false;
        bool performed = false;
        if (StubUtil::ReadInfoAutoInform()) {
            performed = PerformAutoInform();
        } else {
            performed = PerformAutoUpdate(&declined);
            if (performed)
                ReStartAutoUpdateExe();
        }
        if (!performed && !declined) {
            // The stamp marks an offer the user has answered. An update that failed (not
            // obtained, refused by its checks, not installed) or an inform text that was
            // neither obtained nor shown is offered again at the next probe rather than
            // after the re-ask interval. The probe time written above keeps that to one
            // attempt per probe interval.
            StubUtil::WriteOrigReAskSecondsLast(askedBefore);
            StubUtil::WriteOrigStamp(stampBefore);
        }
        DebugLinePid(" ==== PerformShot-2 ====");
    }

    // Only an on-demand probe goes on. It hides the main window after a second and, if nothing was
    // offered, reports a connection error, the download error, or s21 (with the state appended in
    // developer mode).
    if (ProbeNowMode != 1)
        return;
    Utils::DelayPumped(1000, 0);
    ShowMainWindow(false);
    if (done)
        return;
    DebugLinePid(" TestMode=" + Utils::BoolToText(TestMode)
                 + " InternetConnected=" + Utils::BoolToText(InetHTTP::IsInternetConnected()));
    const std::string buttons = StubUtil::ReadOrigBtnText();
    const int charset = StubUtil::ReadOrigCharSet();
    std::string connectionError;
    if (!TestMode && !InetHTTP::CheckInternetConnection(connectionError)) {
        std::string text = StubUtil::ReadOrigAutoUpdateString("s2", "");
        if (!connectionError.empty())
            text += "<P><P>" + connectionError;
        Utils::MsgError(0, text, StubUtil::ReadOrigError(), buttons, charset);
    } else if (!TestMode && !error.empty()) {
        Utils::MsgError(0, error, StubUtil::ReadOrigError(), buttons, charset);
    } else {
        std::string text = StubUtil::ReadOrigAutoUpdateString("s21", "");
        if (Utils::IsDeveloperMode())
            text += "<P><P>(" + std::to_string(state) + " - " + stateText + ")   ";
        Utils::MsgAttention(1, text, StubUtil::ReadOrigAttention(), buttons, charset, 0);
    }
}

}  // namespace StubAU
