// Acting on an accepted offer: show an inform text once, or download, check and install an
// update package (ending the running program first by the configured method), then restart
// the agent so that an agent program the update replaced takes over.
#include "StubAU.h"

#include "StubGlob.h"
#include "StubInformDlg.h"
#include "StubOptions.h"
#include "StubSetup.h"
#include "StubUtilSettings.h"
#include "StubWorkDir.h"
#include "platform/Process.h"
#include "stub/utils/Common.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/Process.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <unistd.h>

namespace StubAU {

namespace {

TExtractAndRun ExtractAndRun;
TProgramStarter ProgramStarter;

void DebugLinePid(const std::string& text) { KDebug::DebugWriteLn(std::to_string(getpid()) + text); }

std::string AUText(const std::string& key, const std::string& def = "")
{
    return StubUtil::ReadOrigAutoUpdateString(key, def);
}

std::string WithProgramName(const std::string& text, const std::string& name)
{
    return Utils::ReplaceText(text, "PROG_NAME", name);
}

bool StartProgram(const std::vector<std::string>& argv)
{
    if (ProgramStarter)
        return ProgramStarter(argv);
    return platform::proc::StartDetached(argv);
}

QWidget* MainWindow() { return AgentHost().window ? AgentHost().window() : nullptr; }

std::string FileNameOf(const std::string& path)
{
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void SetExtractAndRunEngine(TExtractAndRun run) { ExtractAndRun = std::move(run); }
void SetProgramStarter(TProgramStarter starter) { ProgramStarter = std::move(starter); }

// Returns true only when the inform window reports that it was shown. Only in that case is the new
// version recorded as the original's, so a text that was not obtained or not shown does not count
// as answered.
bool PerformAutoInform()
{
    WriteDebugLog("PerformAutoInform() - START ");
    DebugLinePid(" ==== PerformAutoInform-1 ====");
    bool shown = false;
    const std::string location = StubUtil::ReadInfoDownloadURL_UPDATE();
    const std::string name = SafeFileNamePart(StubUtil::ReadInfoNameOfInformFile());
    // When the information names no download location or no inform file, nothing is downloaded and
    // the result stays false.
    if (!location.empty() && !name.empty()) {
        DebugLinePid(" ==== PerformAutoInform-2 ====");
        // The phase set here is not reset in this function; the tick guard in the timer tick sets
        // it back to idle when the tick ends.
        StubUtil::SetAUPhase(StubUtil::kPhaseUpdateDownload);
        PostToMonitor(kMonitorUpdateDownload, 1);
        std::string error;
        const bool obtained = DownloadFileAU(location, name, dkInform, error);
        PostToMonitor(kMonitorUpdateDownload, 2);
        if (obtained) {
            DebugLinePid(" ==== PerformAutoInform-3 ====");
            std::string text;
            // The file just downloaded is read back from the download folder, and ParseInfoText
            // splits it into an optional token and the body the window shows.
            ReadFileToString(StubUtil::GetDownloadFolder() + name, 0, text);
            std::optional<std::string> token;
            std::string body;
            ParseInfoText(text, token, body);
            shown = StubInformDlg::ShowInformWindow(
                MainWindow(), AUText("s34", "New Version"), AUText("s35", "Download"), body,
                StubUtil::ReadInfoDownloadURL_INFORM(), StubUtil::ReadInfoAutoInformW(), StubUtil::ReadInfoAutoInformH(),
                StubUtil::ReadOrigFontName(), StubUtil::ReadOrigFontSize(), StubUtil::ReadOrigCharSet());
            if (shown)
                StubUtil::WriteOrigVersionOriginal(StubUtil::ReadInfoVersionNew());
            DebugLinePid(" ==== PerformAutoInform-4 ====");
        }
    }
    WriteDebugLog("PerformAutoInform() - END " + Utils::BoolToText(shown));
    return shown;
}

// The steps run in an immediately called lambda so that every early return still reaches the END
// log and returns result. *declined becomes true only when the user answers No to one of the two
// Yes/No questions, and result becomes true only when the extract-and-run engine reports success.
bool PerformAutoUpdate(bool* declined)
{
    if (declined)
        *declined = false;
    WriteDebugLog("PerformAutoUpdate() - START");
    DebugLinePid(" ==== PerformAutoUpdate-4 ====");
    bool result = false;
    const std::string location = StubUtil::ReadInfoDownloadURL_UPDATE();
    const std::string name = SafeFileNamePart(StubUtil::ReadInfoNameOfUpdateFile());
    const std::string buttons = StubUtil::ReadOrigBtnText();
    const int charset = StubUtil::ReadOrigCharSet();
    const std::string programName = StubUtil::ReadInfoProgramName();
    // An on-demand probe (ProbeNowMode 1) asks neither confirmation question, but it does get the
    // closing message after a successful install.
    const bool interactive = ProbeNowMode == 1;

    [&] {
        if (location.empty() || name.empty())
            return;
        DebugLinePid(" ==== PerformAutoUpdate-5 ====");
        const bool confirmInstall = StubUtil::ReadInfoRequestConfirmationBeforeInstall();
        const bool forceDownload = StubUtil::ReadInfoRequestConfirmationBeforeDownloadForce();
        // The question is s11 followed by a second text: s19 with both install confirmation and
        // forced download, s13 with install confirmation only, s18 with forced download only, and
        // s12 with neither.
        std::string second = AUText(confirmInstall ? "s13" : "s12");
        if (forceDownload)
            second = AUText(confirmInstall ? "s19" : "s18");
        const std::string ask = WithProgramName(AUText("s11") + second, programName);
        bool go = true;
        // A forced download only informs, because MsgAttention's answer is ignored; otherwise No
        // stops the update here.
        if (StubUtil::ReadInfoRequestConfirmationBeforeDownload() && !interactive) {
            if (forceDownload)
                Utils::MsgAttention(2, ask, StubUtil::ReadOrigAttention(), buttons, charset, 0);
            else
                go = Utils::MsgConfirmYesNo(0, ask, StubUtil::ReadOrigConfirm(), buttons, charset, 0);
            Utils::DelayPumped(500, 0);
        }
        if (!go) {
            if (declined)
                *declined = true;
            return;
        }

        DebugLinePid(" ==== PerformAutoUpdate-6 ====");
        StubUtil::SetAUPhase(StubUtil::kPhaseUpdateDownload);
        PostToMonitor(kMonitorUpdateDownload, 1);
        std::string error;
        const bool obtained = DownloadFileAU(location, name, dkUpdate, error);
        PostToMonitor(kMonitorUpdateDownload, 2);
        const bool forceInstall = StubUtil::ReadInfoRequestConfirmationBeforeInstallForce();
        const std::string before = WithProgramName(AUText(forceInstall ? "s20" : "s14"), programName);
        // A failed download ends the update with declined still false, so the caller treats the
        // offer as not performed rather than refused.
        go = obtained;
        if (obtained && confirmInstall && !interactive) {
            if (forceInstall)
                Utils::MsgAttention(2, before, StubUtil::ReadOrigAttention(), buttons, charset, 0);
            else
                go = Utils::MsgConfirmYesNo(0, before, StubUtil::ReadOrigConfirm(), buttons, charset, 0);
            Utils::DelayPumped(100, 0);
            if (!go && declined)
                *declined = true;
        }
        if (!go)
            return;

        DebugLinePid(" ==== PerformAutoUpdate-7 ====");
        SetInstallDirs(StubUtil::ReadOrigTargetDir(), StubUtil::ReadOrigSharedDir(), StubUtil::ReadOrigAuxiliaryDir());
        std::string path;
        ExpandMacros(StubUtil::ReadInfoRunningProcess(), "/", true, false, true, path);
        const std::string method = StubUtil::ReadInfoShutDownMethod();
        // running is 1 when the named process was running before shutdown; it becomes 2 below only
        // if that process has gone afterwards. A process that was not running is never started
        // again.
        int running = !path.empty() && IsExeRunning(path) ? 1 : 0;
        WriteDebugLog("Shut Down Process() - START  (" + path + ")  Method: " + method);
        // The attention message repeats until the process is no longer running, so this loop ends
        // only once the user has closed it.
        if (method == "Issue a Message Box") {
            const std::string text = WithProgramName(AUText("s15"), FileNameOf(path));
            KDebug::DebugWriteLn("s1=" + text + "<");
            while (IsExeRunning(path))
                Utils::MsgAttention(0, text, StubUtil::ReadOrigAttention(), buttons, charset, 0);
        }
        DebugLinePid(" ==== PerformAutoUpdate-8 ====");
        // Any method text other than "Don't Shut Down", including "Issue a Message Box" and an
        // unknown text, still waits for the process to exit.
        if (!path.empty()) {
            if (method == "Using WM_CLOSE")
                CloseExe(path, true, 0);
            if (method == "Using WM_QUIT")
                QuitExe(path, true);
            if (method == "Using Terminate Process")
                TerminateExe(path, true);
            if (method != "Don't Shut Down")
                WaitForExeExit(path, 0);
        }
        DebugLinePid(" ==== PerformAutoUpdate-9 ====");
        WriteDebugLog("Shut Down Process() - END");
        if (running == 1 && !IsExeRunning(path))
            running = 2;
        // The process is restarted only when the information asks for a restart and this update
        // actually ended a running process.
        const bool restart = StubUtil::ReadInfoRestartProcess() && running == 2;

        const std::string package = StubUtil::GetDownloadFolder() + name;
        // The installer receives the information file's name as its only argument,
        // /OriginalInfoFile=<name>.
        const std::vector<std::string> arguments = {"/OriginalInfoFile=" + StubUtil::GetInfoIniName()};
        StubUtil::SetAUPhase(StubUtil::kPhaseInstall);
        PostToMonitor(kMonitorInstall, 1);
        DebugLinePid(" ==== PerformAutoUpdate-10 ====");
        const std::string workDir = StubUtil::GetTempSetupDir();
        // The injected engine wins over StubSetup's. The last argument is true unless the
        // information asks for a background update.
        const TExtractAndRun run = ExtractAndRun ? ExtractAndRun : TExtractAndRun(&StubSetup::ExtractAndRunEngine);
        result = run(workDir, package, OwnPackage().AgentExeName(), arguments, !StubUtil::ReadInfoBackgroundUpdate());
        // The work folder and the downloaded package are removed whether or not the install
        // succeeded.
        RemoveDirTree(workDir, true);
        DebugLinePid(" ==== PerformAutoUpdate-11 ====");
        PostToMonitor(kMonitorInstall, 2);
        if (result)
            StubUtil::WriteOrigVersionOriginal(StubUtil::ReadInfoVersionNew());
        ::unlink(package.c_str());

        const std::string t1 = WithProgramName(AUText("s16"), programName);
        const std::string t2 = AUText("s17");
        bool answer = true;
        // With a restart pending, the closing message is a Yes/No question, and No keeps the
        // program from being started again. When no message is shown, answer stays true and the
        // restart happens without asking.
        if (result && (StubUtil::ReadInfoInformFinish() || interactive)) {
            if (restart)
                answer = Utils::MsgConfirmYesNo(1, t1 + t2, StubUtil::ReadOrigConfirm(), buttons, charset, 0);
            else
                Utils::MsgAttention(1, t1, StubUtil::ReadOrigAttention(), buttons, charset, 0);
        }
        DebugLinePid(" ==== PerformAutoUpdate-12 ====");
        KDebug::DebugWriteLn(Utils::BoolToText(restart) + " " + Utils::BoolToText(answer) + " >" + path + "<");
        if (restart && answer)
            StartProgram({path});
    }();

    DebugLinePid(" ==== PerformAutoUpdate-13 ====");
    WriteDebugLog("PerformAutoUpdate() - END    Result=" + Utils::BoolToText(result));
    return result;
}

// Acts only when ShutDownTicks is 0 or below, that is, when no countdown is running. It starts the
// agent program from the agent folder with its own switches, waits a second while pumping events,
// and then destroys the host window so that this process ends and the new agent takes over.
void ReStartAutoUpdateExe()
{
    WriteDebugLog(".. ReStartAutoUpdateExe() - Start");
    if (ShutDownTicks <= 0) {
        const std::vector<std::string> argv = {StubUtil::GetAgentFolder() + OwnPackage().AgentExeName(), "/_ZZ=1",
                                               "/WAIT=10", "/TRANSIENT=" + StubUtil::GetTransientOptions()};
        std::string command;
        // The arguments are joined with blanks only for the log line; StartProgram gets them as
        // separate entries.
        for (const std::string& a : argv)
            command += (command.empty() ? "" : " ") + a;
        WriteDebugLog(".. WinExec - " + command);
        StartProgram(argv);
        Utils::DelayPumped(1000, 0);
        WriteDebugLog(".. PostMessage(WM_DESTROY)");
        if (AgentHost().destroy)
            AgentHost().destroy();
    }
    WriteDebugLog(".. ReStartAutoUpdateExe() - End");
}

}  // namespace StubAU
