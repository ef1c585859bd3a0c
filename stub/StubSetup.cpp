/*
 * Runs the stub's setup from its first timer tick. OnStartTimer makes the work folder, then either
 * fetches and checks a setup file (DownloadAndRunSetup) or takes a local package; both paths end
 * in ExtractAndRunEngine, which unpacks, starts the engine with rebuilt arguments and waits for
 * it. The run state lives in file-scope globals: the exit code, the busy and cancel flags used by
 * the window's destroy handling, the running engine's pid used by RequestCancel, and the context
 * that SetSetupContext must store before the tick. Success is judged by a global atom handshake,
 * not by the engine's exit code alone.
 */
#include "stub/StubSetup.h"

#include "platform/GlobalAtoms.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"
#include "platform/Text.h"
#include "stub/CommUtils.h"
#include "stub/InetHTTP.h"
#include "stub/StubGlob.h"
#include "stub/StubMain.h"
#include "stub/StubStatus.h"
#include "stub/StubUtilSettings.h"
#include "stub/StubWin.h"
#include "stub/StubWorkDir.h"
#include "stub/UnPack.h"
#include "stub/utils/Files.h"
#include "stub/utils/Process.h"
#include "stub/utils/SUB.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <exception>

namespace StubSetup {
namespace {

// Starts at kExitOk. Each failure path below overwrites it, and the engine's own status replaces
// it when the engine was waited for.
int g_exitCode = kExitOk;
bool g_busy = false;
bool g_cancel = false;
// -1 means no engine is running. RequestCancel signals only a positive pid, and the pid is set
// back to -1 once the engine's exit has been taken.
pid_t g_enginePid = -1;
TSetupContext g_context;
// When empty, FreeBytes asks the file system through GetDiskFreeBytes.
std::function<double(const std::string&)> g_freeBytes;

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return Utils::StartsWithText(prefix, text, true);
}

// Prefixes each debug line with the process id.
void Debug(const std::string& text) { KDebug::DebugWriteLn(std::to_string(::getpid()) + text); }

std::string Lang(const TGFileInfo& info, const char* key, const char* def) { return info.LangString(key, def); }

std::string ButtonTexts(const TGFileInfo& info) { return Lang(info, "BtnText", Utils::kDefaultButtons); }

void SetStatus(const TGFileInfo& info, const std::string& text)
{
    // Does nothing while there is no main window.
    if (MainWnd)
        StubUtil::SetControlTextAndFont(MainWnd->StatusLabel, text, info.FontName(), info.FontSize(), info.Charset());
}

void ShowError(const TGFileInfo& info, const std::string& text)
{
    Utils::MsgError(1, text, Lang(info, "Error", "Error"), ButtonTexts(info), info.Charset());
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    // Uses lstat, not stat, so a symbolic link is not followed: a link to a regular file does not
    // count as one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // Examples: "/tmp/a/stub" gives "/tmp/a", "/stub" gives "/", and "stub" gives ".".
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Removes the files named by the local settings file's links when the update information
// asks for it: only the link or file itself, never a folder, never through a link.
void RemoveShortcut(const std::string& link, bool asked)
{
    // `asked` is the update information's removal flag. An empty link means the settings name no
    // file.
    if (!asked || link.empty())
        return;
    struct stat st;
    // lstat again, so that a link is removed itself rather than its target, and folders and other
    // kinds of file are left alone.
    if (::lstat(link.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        ::unlink(link.c_str());
        WriteLog("Removed shortcut " + link);
    }
}

}  // namespace

int ExitCode() { return g_exitCode; }
void SetExitCode(int code) { g_exitCode = code; }

// Takes the id of the calling thread. Called during OnStartTimer, the same tag names the atom, the
// dialog class and the engine's "/TH_ID=".
std::string ThreadTag() { return "_" + std::to_string(::gettid()); }

std::vector<std::string> RemoveCmdSwitch(const std::vector<std::string>& args, const std::string& name)
{
    std::vector<std::string> out;
    // This is a prefix match. Removing "/SpanCdLvl=" also drops "/spancdlvl=2", while an argument
    // that only contains the switch further in is kept.
    for (const std::string& a : args)
        if (!StartsWithNoCase(a, name))
            out.push_back(a);
    return out;
}

void SplitRunRecord(const std::string& runRecord, std::string& engineName, std::string& tail)
{
    // For example, "setup.bin * /S /Q" gives the name "setup.bin" and the tail "/S /Q". Without
    // '*', substr(0, npos) takes the whole record as the name, and the tail is empty.
    const size_t star = runRecord.find('*');
    engineName = platform::text::Trim(runRecord.substr(0, star));
    tail = star == std::string::npos ? std::string() : platform::text::Trim(runRecord.substr(star + 1));
}

std::vector<std::string> BuildEngineArguments(const std::vector<std::string>& stubArgs, const std::string& runTail,
                                              const std::string& threadTag, const std::string& stubPath,
                                              bool agentMode)
{
    // Only the stub's own arguments lose the span-disk switches. Switches of the same names in the
    // run tail are added afterwards and are kept.
    std::vector<std::string> args = RemoveCmdSwitch(RemoveCmdSwitch(stubArgs, "/SpanCdLvl="), "/SpanDiskFName1=");
    for (const std::string& a : platform::proc::SplitCommand(runTail))
        args.push_back(a);
    args.push_back("/TH_ID=" + threadTag);
    // An "/OriginExe=" already present, whether from the stub's arguments or from the run tail,
    // wins over the stub path.
    bool haveOrigin = false;
    for (const std::string& a : args)
        haveOrigin = haveOrigin || StartsWithNoCase(a, "/OriginExe=");
    if (!haveOrigin)
        args.push_back("/OriginExe=" + stubPath);
    if (agentMode)
        args.push_back("/AutoUpdateProg");
    return args;
}

pid_t RunProgram(const std::vector<std::string>& argv)
{
    // Checked first, so a missing or non-regular argv[0] gives -1 without any attempt to start it.
    if (argv.empty() || !IsRegularFile(argv[0]))
        return -1;
    return platform::proc::Start(argv);
}

int WaitForProgramExit(pid_t pid)
{
    bool askedToQuit = false;
    for (;;) {
        // Each round pumps messages for half a second. This keeps the window responsive and lets
        // RequestCancel set g_cancel in the meantime.
        Utils::DelayPumped(500, 0);
        // The quit request is sent only once; after that the loop keeps waiting for the engine to
        // end.
        if (g_cancel && !askedToQuit) {
            askedToQuit = true;
            platform::proc::QuitProcess(pid);
        }
        // A zero timeout makes this a poll: an empty result means the process is still running.
        const auto status = platform::proc::WaitFor(pid, std::chrono::milliseconds(0));
        if (status)
            return *status;
        // kill with signal 0 only tests whether the process exists. ESRCH means it is gone but no
        // status could be collected.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return kExitEngineNotStarted;
    }
}

bool GetSpanDiskForcePrompt()
{
    // Only the exact text "1" turns the forced prompt on. The default "0", and any other value,
    // leave it off.
    return Utils::ReadRegString(kForcePromptKey, "ForcePrompt", "0", Utils::UseRegistry64()) == "1";
}

bool SameWebToken(const TGFileInfo& a, const TGFileInfo& b) { return SameToken(a.WebToken(true), b.WebToken(true)); }

void SetFreeBytesSource(std::function<double(const std::string&)> source) { g_freeBytes = std::move(source); }

double FreeBytes(const std::string& folder) { return g_freeBytes ? g_freeBytes(folder) : GetDiskFreeBytes(folder); }

bool IsEnoughTempSpace(const std::string& folder, const std::string& packageFile)
{
    struct stat st;
    // A missing path, or one that is not a folder, counts as not enough space.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The comparison is strict, so required space equal to the free space counts as short.
    return TGFileInfo(packageFile).GetSpaceRequired(folder) < FreeBytes(folder);
}

std::string DriveText(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::string path = folder;
    // GetDriveRoot rewrites `path` in place. On failure the placeholder gets an empty string.
    return GetDriveRoot(path, true) ? path : std::string();
}

bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& info, bool& wasShort)
{
    const double required = info.GetSpaceRequired(folder);
    const double available = FreeBytes(folder);
    // Written as not-less-than, so equal values count as short, and so does a NaN on either side.
    wasShort = !(required < available);
    std::string text = info.ShowTempSpaceAlways()
                           ? Lang(info, "s2", "Pakvin will extract files to your Temp Drive (<DRIVE>)<P>")
                           : "";
    // The short-space warning replaces the optional notice, so only one heading is used.
    if (wasShort)
        text = Lang(info, "s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>");
    // When the space is enough and the package does not ask for the notice, there is no question
    // and the run goes on.
    if (text.empty())
        return true;
    text += Lang(info, "s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>");
    text += Lang(info, "s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>");
    text += Lang(info, "s6", "<P>Continue with Setup?<P>");
    // The placeholders are filled only after all parts are joined, so a token in any of the
    // language strings is replaced.
    text = Utils::ReplaceText(text, "<DRIVE>", DriveText(folder));
    text = Utils::ReplaceText(text, "<SPACE_REQ>", StubUtil::BytesToMBStr(required));
    text = Utils::ReplaceText(text, "<SPACE_AVAIL>", StubUtil::BytesToMBStr(available));
    return Utils::MsgConfirmYesNo(1, text, Lang(info, "Confirm", "Confirm"), ButtonTexts(info), info.Charset(), 0);
}

void ReportDamagedPackage(const TGFileInfo& info)
{
    g_exitCode = kExitDamagedPackage;
    ShowError(info, Lang(info, "s7", "Bad CRC!<P>This indicates that your setup file might be corrupted..."));
}

void SetSetupContext(TSetupContext context) { g_context = std::move(context); }
const TSetupContext& SetupContext() { return g_context; }

bool ExtractAndRunEngine(std::string workFolder, const std::string& packageFile, const std::string& agentName,
                         const std::vector<std::string>& args, bool foreground)
{
    bool result = false;
    const TGFileInfo info(packageFile);
    if (MainWnd && info.ShowSecondBar())
        MainWnd->ProgressBar2->show();
    SetStatus(info, Lang(info, "s1", "Extracting Files..."));
    // The alternate folder replaces the given one only when space is short and a better drive is
    // found. An empty alternate keeps the original.
    if (!IsEnoughTempSpace(workFolder, packageFile) && StubUtil::FindBestTempDrive()) {
        const std::string alt = StubUtil::GetAltTempSetupDir();
        if (!alt.empty())
            workFolder = alt;
    }
    Debug(std::string(" ========= ForegroundOp=") + Utils::BoolToText(foreground) + " ==========");
    bool goOn = true, wasShort = false;
    // Hidden runs never ask, so they go on whatever the free space.
    if (foreground)
        goOn = ConfirmTempSpace(workFolder, info, wasShort);
    if (!goOn) {
        g_exitCode = wasShort ? kExitNoRoom : kExitDeclined;
    } else {
        const std::string prompt = Lang(info, "s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue");
        if (foreground)
            StubWin::ShowMainWindow(true);
        Utils::DelayPumped(1000, 0);
        bool crcState = false;
        std::string runRecord;
        // UnpackPackage sets crcState and fills runRecord. The disk prompt texts are passed so
        // that it can ask for further volumes.
        const UnpackResult unpacked =
            UnpackPackage(packageFile, workFolder, agentName, crcState, ProgressCallback, prompt,
                          Lang(info, "Attention", "Attention"), ButtonTexts(info), info.Charset(),
                          GetSpanDiskForcePrompt(), runRecord);
        Utils::DelayPumped(1000, 0);
        std::string engineName, tail;
        SplitRunRecord(runRecord, engineName, tail);
        std::string relative;
        const std::string enginePath = workFolder + "/" + engineName;
        // The order decides the code. A cancelled disk prompt wins over a bad CRC, which wins over
        // a missing engine. The user's cancel is checked last, just before anything is started.
        if (unpacked.outcome == UnpackOutcome::Cancelled) {
            g_exitCode = kExitDiskCancelled;
        } else if (!crcState || unpacked.outcome != UnpackOutcome::Completed) {
            g_exitCode = kExitDamagedPackage;
        } else if (runRecord.empty() || !UnPack::SafeRelativeName(engineName, relative) ||
                   !IsRegularFile(workFolder + "/" + relative)) {
            g_exitCode = kExitNoEngine;
            Debug(" ==== no engine in the package: " + runRecord);
        } else if (g_cancel) {
            g_exitCode = kExitCancelled;
        } else {
            // Both links are read before the engine runs. They are removed only after a successful
            // handshake.
            const std::string startUpLink = StubUtil::ReadOrigStartUpLink();
            const std::string updateLink = StubUtil::ReadOrigCheckforNewUpdateLink();
            const std::string tag = ThreadTag();
            // argv[0] is built from the checked relative name, not from the raw engineName.
            std::vector<std::string> argv{workFolder + "/" + relative};
            for (std::string& a : BuildEngineArguments(args, tail, tag, g_context.stubPath, g_context.agentMode))
                argv.push_back(std::move(a));
            Debug(" ==== WinExec(Engine.exe) >>" + platform::proc::JoinArguments(argv) + "<<");
            const std::string atomName = std::string(kAtomPrefix) + tag;
            // Without the atom an engine could not tell its success: the run then counts as failed.
            const platform::atoms::Atom atom = platform::atoms::GlobalAddAtom(atomName);
            if (atom == 0)
                Debug(" ==== GlobalAddAtom failed: " + atomName);
            // Kept in the global so that RequestCancel can ask this engine to quit while
            // WaitForProgramExit pumps messages.
            g_enginePid = RunProgram(argv);
            StubWin::ShowMainWindow(false);
            Utils::DelayPumped(1000, 0);
            if (g_enginePid < 0) {
                g_exitCode = kExitEngineNotStarted;
                Debug(" ==== the engine could not be started: " + argv[0]);
            } else {
                // The engine's status becomes the exit code. The pid is reset so that a later
                // cancel signals nothing.
                g_exitCode = WaitForProgramExit(g_enginePid);
                g_enginePid = -1;
            }
            // Then waits while a dialog window with this run's tag is still open.
            WaitWhileWindowExists(std::string(kDialogClassPrefix) + tag, std::nullopt);
            Utils::DelayPumped(1000, 0);
            const platform::atoms::Atom left = platform::atoms::GlobalFindAtom(atomName);
            // Success needs both that the atom was added and that the engine deleted it. For
            // example, if the engine fails and leaves the atom, `left` is non-zero, the result is
            // false, and the atom is deleted here.
            result = atom != 0 && left == 0;
            if (left != 0)
                platform::atoms::GlobalDeleteAtom(left);
            if (result) {
                RemoveShortcut(startUpLink, StubUtil::ReadInfoRemoveStartUpShortcut());
                RemoveShortcut(updateLink, StubUtil::ReadInfoRemoveCheckForNewUpdateShortcut());
            }
        }
        // A CRC failure is reported unless the user cancelled. ReportDamagedPackage also sets
        // kExitDamagedPackage over any code set above.
        if (!crcState && unpacked.outcome != UnpackOutcome::Cancelled)
            ReportDamagedPackage(info);
    }
    // Runs whichever branch was taken.
    StubUtil::RemoveAltTempSetupDir();
    return result;
}

void DownloadAndRunSetup(const std::string& workFolder, const std::string& source, const std::string& setupFileName)
{
    const TGFileInfo& own = *StubFileInfo;
    std::string error;
    bool downloaded = false;
    const bool hidden = Utils::IsParamPresent("/hide") || own.HideWindow();
    // The name comes from the package: a plain file name only.
    const std::string name = setupFileName.find_first_of("/\\") == std::string::npos && setupFileName != "." &&
                                     setupFileName != ".."
                                 ? platform::text::Trim(setupFileName)
                                 : std::string();
    const bool isUrl = source.find("://") != std::string::npos;
    // For a local folder the target sits beside the source. For an address it is set later, in the
    // download branch.
    std::string target = isUrl || name.empty() ? std::string() : Utils::RemoveTrailingBackslash(source) + "/" + name;
    int failure = kExitDownloadFailed;
    // A rejected name skips the download and the checks, and ends with kExitNotVerified.
    if (name.empty()) {
        error = "Bad setup file name: " + setupFileName;
        failure = kExitNotVerified;
    } else if (!target.empty() && IsRegularFile(target)) {
        // A setup file beside the stub: no download, but it is checked all the same.
    } else {
        SetStatus(own, Lang(own, "s10", "Downloading File..."));
        // Asked only in a visible run. A "no" sets the "!" marker, which stops the download
        // without showing an error box.
        if (own.AskBeforeDownload() && !hidden) {
            double size = 0;
            int64_t bytes = 0;
            if (Utils::TryStrToInt64(own.SetupSize(), bytes))
                size = double(bytes);
            const std::string text = Utils::ReplaceText(
                Lang(own, "s11",
                     "<b>INTERNET DOWNLOAD</b><p><p>Pakvin will download the Setup File from the Internet...<p>Please "
                     "make sure your Internet connection is properly set.<p><p>Continue with Setup?<p><P>Size: <SIZE> "
                     "MB<P>"),
                "<SIZE>", StubUtil::BytesToMBStr(size));
            if (!Utils::MsgConfirmYesNo(1, text, Lang(own, "Confirm", "Confirm"), ButtonTexts(own), own.Charset(), 0)) {
                error = "!";
                failure = kExitDeclined;
            }
        }
        std::string reason;
        if (!InetHTTP::CheckInternetConnection(reason)) {
            error = Lang(own, "s12", "No valid Internet Connection.<p>Can not Download File!");
            if (!reason.empty())
                error += "<P><P>" + reason;
            failure = kExitDownloadFailed;
        }
        // The package pins the setup file's size: no server makes the download take more.
        int64_t pinnedSize = -1;
        // A size that is missing, unreadable, zero or negative counts as unpinned (-1).
        if (!Utils::TryStrToInt64(platform::text::Trim(own.SetupSize()), pinnedSize) || pinnedSize <= 0)
            pinnedSize = -1;
        // Set only when nothing failed before, so an earlier error keeps its own code.
        if (error.empty() && pinnedSize < 0) {
            error = "The package pins no size of the setup file!";
            failure = kExitNotVerified;
        }
        InetHTTP::SetDownloadAbort(false);
        // Downloaded into the user's private folder, never a shared one.
        target = platform::temp::PrivateTempDir() + "/" + name;
        CreateProgBar();
        if (error.empty()) {
            std::string data;
            // No window is passed in a hidden run. The pinned size limits the transfer.
            InetHTTP::HTTP_DownloadFile(hidden ? nullptr : MainWnd, source + "/" + name, target, data, ProgBar, error,
                                        pinnedSize);
            if (error.empty()) {
                // A download counts only when there is no error and the target is a regular file.
                downloaded = IsRegularFile(target);
                if (!downloaded)
                    error = source + "/" + name + " --- Error downloading file";
            }
        }
        Utils::DelayPumped(300, 0);
        ProgressCallback(0, 0, 10, 0, 1, "");
        Utils::DelayPumped(700, 0);
    }
    // Also reached for a setup file found beside the stub, so local and downloaded files face the
    // same checks in order: an HTML error page, the pinned digest, then the web token.
    if (error.empty()) {
        const TGFileInfo setup(target);
        const std::string pinned = platform::text::Trim(SUB::Item(own.WebList, 5, ""));
        const std::string actual = CommUtils::FileSha256Hex(target);
        if (CommUtils::IsHtmlErrorPage(target, "")) {
            // The server sent an error page instead of the file.
            CommUtils::GetDownloadErrorText(target, "", source + "/" + name, "Bad Secret Token!", error);
            failure = kExitDownloadFailed;
        } else if (pinned.empty() || actual.empty() || !Utils::SameTextTrim(pinned, actual)) {
            CommUtils::GetDownloadErrorText(target, "", source + "/" + name,
                                            pinned.empty() ? "The package pins no digest of the setup file!"
                                                           : "The setup file's digest does not match!",
                                            error);
            failure = kExitNotVerified;
        } else if (!SameWebToken(setup, own)) {
            CommUtils::GetDownloadErrorText(target, "", source + "/" + name, "Bad Secret Token!", error);
            failure = kExitNotVerified;
        }
    }
    // Runs in the foreground unless hidden, and hands the engine the stub's own arguments.
    if (error.empty())
        ExtractAndRunEngine(workFolder, target, "", g_context.stubArgs, !hidden);
    else
        g_exitCode = failure;
    // Only a file this run downloaded is deleted; a local setup file is left in place.
    if (downloaded)
        ::unlink(target.c_str());
    // The "!" marker of a declined question shows no error box.
    if (!error.empty() && error != "!")
        ShowError(own, error);
}

void OnStartTimer()
{
    g_busy = true;
    // However the work ends, even by an error that escapes it, the work folder goes, the
    // run is no longer busy and the window's loop ends.
    struct Unwind {
        std::string folder;
        ~Unwind()
        {
            // An escaping exception changes the code to kExitUnexpected only while it is still
            // kExitOk; a failure code already set stands.
            if (std::uncaught_exceptions() > 0 && g_exitCode == kExitOk)
                g_exitCode = kExitUnexpected;
            if (!folder.empty())
                platform::temp::RemoveTree(folder);
            g_busy = false;
            // Ends the window's message loop once the work is over, whatever the outcome.
            StubWin::PostQuitMessage();
        }
    } unwind;
    // Stopped first so that the work runs only once.
    StubWin::StopTimer();
    const TGFileInfo& own = *StubFileInfo;
    std::string source = own.WebURL();
    // An agent name is taken only when the package asks for an agent; empty means no agent copy is
    // written.
    const std::string agentName = own.MakeAgent() ? own.AgentExeName() : std::string();
    const std::string workFolder = StubUtil::GetTempSetupDir();
    // Given to the guard before the check, so any folder that was made is removed at the end.
    unwind.folder = workFolder;
    if (workFolder.empty()) {
        g_exitCode = kExitNoWorkFolder;
        ShowError(own, "Unable to create Directory!");
    } else if (own.WebMode()) {
        if (!agentName.empty())
            StubMain::WriteAgentCopy(workFolder, agentName);
        const std::string beside = FolderOf(g_context.stubPath);
        // A setup file beside the stub replaces the web address as the source, unless local lookup
        // is turned off.
        if (!own.NoLocalLookup() && IsRegularFile(beside + "/" + own.SetupFileName()))
            source = beside;
        DownloadAndRunSetup(workFolder, source, own.SetupFileName());
    } else {
        // Without the switch, the package file is the stub itself.
        const std::string packageFile = Utils::GetParamValue("/SpanDiskFName1=", g_context.stubPath);
        const bool hidden = Utils::IsParamPresent("/hide") || own.HideWindow();
        ExtractAndRunEngine(workFolder, packageFile, agentName, g_context.stubArgs, !hidden);
    }
}

bool IsBusy() { return g_busy; }

void RequestCancel()
{
    // WaitForProgramExit also sees this flag and sends its own single quit request, so a running
    // engine may be asked twice.
    g_cancel = true;
    if (g_enginePid > 0)
        platform::proc::QuitProcess(g_enginePid);
}

bool CancelRequested() { return g_cancel; }

void ResetRun()
{
    g_exitCode = kExitOk;
    g_busy = false;
    g_cancel = false;
    g_enginePid = -1;
}

}  // namespace StubSetup
