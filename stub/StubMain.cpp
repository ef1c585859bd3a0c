/*
 * Runs the stub. StubMain records the identity of its own file and reads the package trailer.
 * DoRunStubWin then picks one role from the trailer's agent flag, the file's name, the CD span
 * level and any existing window of its class. Depending on the role, the stub runs the window
 * loop, copies itself to an X_ or Y_ name and starts that copy, or does nothing; a plain agent
 * afterwards posts its switches to the X_ copy's window. Self-copies go through ReadOwnImage and
 * WriteFileAtomically, and self-deletion depends on the device and inode captured at start.
 */
#include "stub/StubMain.h"

#include "platform/NetworkState.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"
#include "platform/Text.h"
#include "platform/WindowLink.h"
#include "stub/StubAU.h"
#include "stub/StubGlob.h"
#include "stub/StubOptions.h"
#include "stub/StubSetup.h"
#include "stub/StubWin.h"
#include "stub/StubWorkDir.h"
#include "stub/UnPack.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/Process.h"
#include "stub/utils/SUB.h"
#include "stub/utils/Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

// Points at a local of StubMain and is reset to null before StubMain returns.
TGFileInfo* StubFileInfo = nullptr;

namespace StubMain {
namespace {

// The device and inode of the own file at start; DeleteMySelfIfSame compares against them. Both
// stay 0 when the start-up stat fails.
dev_t g_ownDev = 0;
ino_t g_ownIno = 0;

std::string OwnPath() { return platform::proc::OwnExePath(); }

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "name" gives ".", "/x" gives "/", and "/a/b" gives "/a".
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NoLastExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // "agent.exe" gives "agent", "a.b.c" gives "a.b", and a leading dot as in ".rc" keeps the name
    // whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void Debug(const std::string& text) { KDebug::DebugWriteLn(std::to_string(::getpid()) + text); }

// The process that shows the running agent's window; 0 when there is none.
pid_t XWindowPid()
{
    const platform::wnd::Handle window =
        platform::wnd::FindWindow(".AutoUpdate.X_" + NoLastExtension(StubFileInfo->AgentExeName()));
    // A window that is found but has no info counts as absent, like no window.
    const auto info = window != 0 ? platform::wnd::GetWindowInfo(window) : std::nullopt;
    return info ? info->pid : 0;
}

// Waits, pumping messages, until a process other than `before` shows the agent's window.
bool WaitForXWindow(pid_t before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kXWindowWaitSeconds);
    for (;;) {
        // A window still owned by `before` (an X agent that was running before the restart) does
        // not count; only a new owner does.
        const pid_t now = XWindowPid();
        if (now != 0 && now != before)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Events keep being handled while the loop polls about every 200 ms until the deadline.
        Utils::DelayPumped(200, 0);
    }
}

bool ReadOwnImage(std::string& image, int64_t& mtime)
{
    // /proc/self/exe names the running file even after its path has been replaced or removed.
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        mtime = st.st_mtime;
        image.resize(size_t(st.st_size));
        size_t done = 0;
        while (ok && done < image.size()) {
            // Reads until the size taken from fstat is reached. A read of 0 (the file got shorter)
            // or an error fails the whole read.
            const ssize_t n = ::pread(fd, image.data() + done, image.size() - done, off_t(done));
            ok = n > 0;
            if (ok)
                done += size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The checks run in a fixed order: an existing class window beats everything, and a file that is
// both plain and X is treated as plain.
TStubRole DecideRole(const TRoleInput& in)
{
    if (in.classWindowExists)
        return TStubRole::None;
    if (in.plainAgent)
        return TStubRole::CreateX;
    if (in.xAgent)
        return TStubRole::RunX;
    if (in.cdLevel1)
        return TStubRole::CdCopy;
    return TStubRole::Setup;
}

int CdSpanLevel(const std::string& value)
{
    int64_t n = 0;
    // " 2 " gives 2. A value that does not parse gives 1, so an absent switch means level 1.
    return Utils::TryStrToInt64(platform::text::Trim(value), n) ? int(n) : 1;
}

std::string ClassNameFor(const std::string& ownPath, bool agentMode)
{
    // For example, "/opt/a/Agent.bin" becomes ".AutoUpdate.Agent" in agent mode and stays the full
    // path otherwise.
    return agentMode ? ".AutoUpdate." + NoLastExtension(NameOf(ownPath)) : ownPath;
}

bool ThisIs_Plain_AutoUpdate_Exe()
{
    // The agent name is compared with SameTextTrim, so whether the match ignores case and blanks
    // is that helper's rule.
    return ThisIs_AutoUpdateProg && Utils::SameTextTrim(NameOf(OwnPath()), StubFileInfo->AgentExeName());
}

bool ThisIs_X_AutoUpdate_Exe()
{
    return ThisIs_AutoUpdateProg && Utils::SameTextTrim(NameOf(OwnPath()), "X_" + StubFileInfo->AgentExeName());
}

bool X_ExeIsRunning()
{
    return platform::wnd::FindWindow(".AutoUpdate.X_" + NoLastExtension(StubFileInfo->AgentExeName())) != 0;
}

bool IsCdSpanLevel1()
{
    return StubFileInfo->CopyToTempOnCd() && CdSpanLevel(Utils::GetParamValue("/SpanCdLvl=", "")) == 1;
}

bool IsCdSpanLevel2()
{
    return StubFileInfo->CopyToTempOnCd() && CdSpanLevel(Utils::GetParamValue("/SpanCdLvl=", "")) == 2;
}

std::vector<std::string> CdCopyArguments(const std::vector<std::string>& args, const std::string& ownPath)
{
    // Old copies of the three switches are removed first, so a relaunch never carries two
    // conflicting values.
    std::vector<std::string> out = args;
    for (const char* name : {"/SpanCdLvl=", "/SpanDiskFName1=", "/OriginExe="})
        out = StubSetup::RemoveCmdSwitch(out, name);
    out.push_back("/SpanCdLvl=2");
    out.push_back("/SpanDiskFName1=" + ownPath + ".001");
    out.push_back("/OriginExe=" + ownPath);
    return out;
}

std::vector<std::string> XAgentArguments()
{
    std::vector<std::string> out;
    const std::string transient = Utils::GetParamValue("/TRANSIENT=", "");
    const std::string delay = Utils::GetParamValue("/DELAY=", "");
    if (!transient.empty())
        out.push_back("/TRANSIENTx=" + transient);
    if (!delay.empty())
        out.push_back("/SleepX=" + delay);
    return out;
}

bool WriteFileAtomically(const std::string& dest, const std::string& bytes, unsigned mode, int64_t mtime)
{
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    // The suffix takes the low 32 bits of the random value as 8 hex digits. A name that already
    // exists makes CreateExclusive fail, and the write returns false without retrying.
    std::snprintf(suffix, sizeof suffix, ".~%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    const std::string temp = dest + suffix;
    const int fd = platform::temp::CreateExclusive(temp);
    if (fd < 0)
        return false;
    size_t written = 0;
    // The mode is set on the open descriptor, before the rename makes the file visible under
    // `dest`.
    bool ok = files::WriteFully(fd, bytes.data(), bytes.size(), written) && ::fchmod(fd, mode_t(mode)) == 0;
    if (ok) {
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        ok = ::futimens(fd, times) == 0;
    }
    // A failed close also fails the write. The temporary name sits beside `dest` and is renamed
    // onto it, so readers see either the old file or the whole new one.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), dest.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool CopySelf(const std::string& dest, unsigned mode)
{
    std::string image;
    int64_t mtime = 0;
    return ReadOwnImage(image, mtime) && WriteFileAtomically(dest, image, mode, mtime);
}

bool WriteAgentCopy(const std::string& folder, const std::string& agentName)
{
    std::string relative;
    std::string image;
    int64_t mtime = 0;
    // The name must be a single component: any slash or backslash is refused before
    // SafeRelativeName is consulted.
    if (agentName.find_first_of("/\\") != std::string::npos || !UnPack::SafeRelativeName(agentName, relative) ||
        !ReadOwnImage(image, mtime))
        return false;
    // The trailer ends the data: at the end of the file, or at a PE image's data-end mark,
    // which the copy then no longer carries.
    if (IsPEFile("/proc/self/exe")) {
        const int64_t end = GetDataEndFromImage(image);
        if (end > 0 && end < int64_t(image.size()))
            image.resize(size_t(end));
        // In a PE image, the four bytes at offsets 252 to 255 are cleared, within the image's
        // length.
        for (size_t i = 252; i < 256 && i < image.size(); ++i)
            image[i] = 0;
    }
    // The image must hold a whole trailer before a byte counted from its end is written.
    if (image.size() < size_t(kTrailerSize))
        return false;
    image[image.size() - 5] = 1;  // IsAgent, the fifth byte from the trailer's end
    return WriteFileAtomically(folder + "/" + relative, image, 0755, mtime);
}

void DeleteMySelfIfSame(bool removeFolder)
{
    const std::string path = OwnPath();
    struct stat st;
    // lstat is used, so a link put in place of the file has an inode of its own and is not
    // followed to a deletion.
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != g_ownDev || st.st_ino != g_ownIno) {
        Debug(" ==== DeleteMySelf: the file is no longer ours: " + path);
        return;
    }
    DeleteMySelf(removeFolder, false);
}

void RunFromTempForCdSpan()
{
    const std::string own = OwnPath();
    const std::string work = StubUtil::GetTempSetupDir();
    // The copy keeps the own name behind "Y_", in the temporary setup folder.
    const std::string yPath = work + "/Y_" + NameOf(own);
    std::vector<std::string> argv{yPath};
    for (std::string& a : CdCopyArguments(StubSetup::SetupContext().stubArgs, own))
        argv.push_back(std::move(a));
    // The copy's working folder is the private base, never the medium (which then could
    // not be ejected).
    const bool ok = !work.empty() && CopySelf(yPath, 0700) && platform::proc::StartDetached(argv, FolderOf(work));
    Debug(" ==== RunFromTempForCdSpan: " + platform::proc::JoinArguments(argv) + (ok ? " started" : " FAILED"));
    if (!ok)
        StubSetup::SetExitCode(kExitCopyFailed);
}

void CreateAndRun_X_Exe()
{
    WriteLog("CreateAndRun_X_Exe() --- Start");
    const std::string restart = Utils::GetParamValue("/_ZZ=", "");
    Debug(" CreateAndRun_X_Exe-1 " + restart);
    const std::string own = OwnPath();
    // The copy is made only from a file named exactly as the agent. A restart marker with any
    // value forces a new copy even while an X_ window exists.
    if ((!X_ExeIsRunning() || !restart.empty()) && Utils::SameTextTrim(NameOf(own), StubFileInfo->AgentExeName())) {
        Debug(" CreateAndRun_X_Exe-2");
        const int64_t seconds = Utils::GetParamValueInt64("/WAIT=", 0);
        WriteLog("Wait " + std::to_string(seconds) + " SEC");
        // /WAIT= is in seconds; events are handled during the wait, and 0 or less skips it.
        if (seconds > 0)
            Utils::DelayPumped(seconds * 1000, 0);
        const std::string xPath = FolderOf(own) + "/X_" + NameOf(own);
        const bool copied = CopySelf(xPath, 0755);
        WriteLog(std::string("Create X_ File ") + (copied ? "" : "FAILED"));
        std::vector<std::string> argv{xPath};
        for (std::string& a : XAgentArguments())
            argv.push_back(std::move(a));
        WriteLog("WinExec: " + platform::proc::JoinArguments(argv));
        // The current window owner is captured before the start, so WaitForXWindow waits for the
        // new copy rather than an old X_ agent.
        const pid_t before = XWindowPid();
        const bool started = copied && platform::proc::StartDetached(argv);
        if (!started)
            WriteLog("WinExec FAILED");
        // The switches are posted to the copy's window, which it makes only once it has
        // started up: until then a message would go nowhere.
        if (started && !StubSetup::SetupContext().stubArgs.empty() && !WaitForXWindow(before))
            WriteLog("X_ window not there after " + std::to_string(kXWindowWaitSeconds) + " SEC: " + xPath);
    }
    WriteLog("CreateAndRun_X_Exe() --- End");
}

void HandleParamOK(bool wasRunning)
{
    WriteLog("HandleParamOK() --- Start");
    const std::string own = OwnPath();
    const std::string xPath = FolderOf(own) + "/X_" + NameOf(own);
    struct stat st;
    const bool exists = ::stat(xPath.c_str(), &st) == 0;
    const auto post = [&](uint32_t msg, int64_t w, int64_t l) {
        // Nothing is posted when the X_ file does not exist, though each step is still logged.
        if (exists)
            PostProcessMessage(xPath, true, msg, w, l);
    };
    // Each switch is checked independently, and several in one run are posted in this order.
    const int64_t stop = Utils::GetParamValueInt64("/STOP=", -1);
    if (stop >= 0) {
        WriteLog("PostProcessMessage(wm_ShutDown) to: " + xPath);
        post(StubWin::wm_ShutDown, stop, 0);
    }
    const std::string wm = Utils::GetParamValue("/WM_MSG=", "");
    if (!wm.empty()) {
        // The value is wrapped in colons, so "5:7" becomes ":5:7:" and its first two items become
        // the message's two parameters, each 0 when missing.
        const std::string list = ":" + wm + ":";
        WriteLog("PostProcessMessage(wm_LocalMsg) to: " + xPath + " - " + list);
        post(StubWin::wm_LocalMsg, SUB::ItemInt64(list, 0, 0), SUB::ItemInt64(list, 1, 0));
    }
    const int64_t test = Utils::GetParamValueInt64("/TEST=", -1);
    if (test >= 0) {
        WriteLog("PostProcessMessage(wm_AgentMsg) to: " + xPath + " - AU_PerformUpdateCycle (" +
                 std::to_string(test) + ")");
        post(StubWin::wm_AgentMsg, 31, test);
        // Also posted only when no X_ window existed before this run and the /TEST= value is above
        // 0.
        if (!wasRunning && test > 0)
            post(StubWin::wm_ShutDown, 2, 0);
    }
    const std::string transient = Utils::GetParamValue("/TRANSIENTx=", "");
    // Applied in this process as well as handed to the X_ copy as an argument.
    if (!transient.empty())
        StubUtil::SetTransientOptions(transient);
    WriteLog("HandleParamOK() --- End");
}

void DoRunStubWin()
{
    WriteLog("DoRunStubWin() --- Start");
    // Must be set before the FindWindow and Register calls below, which both use it.
    StubClassName = ClassNameFor(OwnPath(), ThisIs_AutoUpdateProg);
    const bool wasRunning = X_ExeIsRunning();
    const bool plain = ThisIs_Plain_AutoUpdate_Exe(), x = ThisIs_X_AutoUpdate_Exe();
    WriteLog(std::string("X_ExeIsRunning=") + Utils::BoolToText(wasRunning));
    WriteLog(std::string("ThisIs_Plain_AutoUpdate_Exe=") + Utils::BoolToText(plain));
    WriteLog(std::string("ThisIs_X_AutoUpdate_Exe=") + Utils::BoolToText(x));
    TRoleInput input{platform::wnd::FindWindow(StubClassName) != 0, plain, x, IsCdSpanLevel1()};
    TStubRole role = DecideRole(input);
    platform::wnd::LinkedWindow link;
    if (role == TStubRole::RunX || role == TStubRole::Setup) {
        // Claiming the class is the test: of two starts only one can bind it.
        if (!link.Register(StubClassName, StubFileInfo->LangString("s0", StubWin::kDefaultTitle), false) &&
            platform::wnd::FindWindow(StubClassName) != 0)
            role = TStubRole::None;
    }
    Debug(" ==== role " + std::to_string(int(role)));
    switch (role) {
    case TStubRole::None:
        break;
    case TStubRole::CreateX:
        CreateAndRun_X_Exe();
        break;
    case TStubRole::RunX: {
        WriteLog("CheckTestMode");
        StubAU::CheckTestMode(true);
        const std::string transient = Utils::GetParamValue("/TRANSIENTx=", "");
        if (!transient.empty())
            StubUtil::SetTransientOptions(transient);
        // The running agent's window timer drives the agent's tick.
        StubAU::ConnectAgent();
        WriteLog("WinMain");
        StubWin::WinMain(link);
        WriteLog("DeleteMySelf");
        // The own file is removed only after the window loop has ended.
        DeleteMySelfIfSame(false);
        break;
    }
    case TStubRole::CdCopy:
        RunFromTempForCdSpan();
        break;
    case TStubRole::Setup:
        // An agent package under a name of its own runs as the agent it is: its window
        // timer drives the agent's tick.
        if (ThisIs_AutoUpdateProg)
            StubAU::ConnectAgent();
        StubWin::WinMain(link);
        // Only the level-2 CD copy removes itself, together with its folder.
        if (IsCdSpanLevel2())
            DeleteMySelfIfSame(true);
        break;
    }
    // Runs after the switch for every plain agent, whatever role was chosen.
    if (plain)
        HandleParamOK(wasRunning);
    WriteLog("DoRunStubWin() --- End");
}

int StubMain(const std::vector<std::string>& args)
{
    const std::string own = OwnPath();
    struct stat st;
    if (::stat(own.c_str(), &st) == 0) {
        g_ownDev = st.st_dev;
        g_ownIno = st.st_ino;
    }
    // Anything other than exactly "1" leaves the network check as it is.
    if (const char* assume = std::getenv(kAssumeNetworkVar); assume && std::string(assume) == "1")
        platform::SetNetworkConnectedCheck([] { return true; });
    const std::string commandLine = Utils::GetCmdLineParams();
    Debug(" ==== STUB START ====> " + commandLine + "<");
    TGFileInfo info(own);
    // `info` lives only in this call; StubFileInfo is cleared on both return paths below.
    StubFileInfo = &info;
    if (info.Trailer.TrailerMagic != kTrailerMagic) {
        // No magic, no package: none of the other trailer bytes (agent, CD copy, web) decides
        // anything, and nothing is started, copied or made.
        Debug(" ==== no package data in " + own);
        StubSetup::ReportDamagedPackage(info);
        StubFileInfo = nullptr;
        Debug(" ==== STUB END ====> " + commandLine + "<");
        // The exit code is whatever ReportDamagedPackage leaves set.
        return StubSetup::ExitCode();
    }
    ThisIs_AutoUpdateProg = info.IsAgent();
    // Debug logging is turned on only for agent packages whose trailer asks for it.
    DebugLogOn = ThisIs_AutoUpdateProg && info.DebugLog();
    if (ThisIs_X_AutoUpdate_Exe())
        SetLogIndent(" X ");
    WriteLog("");
    WriteLog("");
    WriteLog("=== START === " + own);
    WriteLog("CommandLine=" + commandLine);
    WriteLog("Agent Version=" + Utils::GetExeVersion(own, 1, 4));
    Debug(std::string(" ==== ThisIs_AutoUpdateProg=") + Utils::BoolToText(ThisIs_AutoUpdateProg));
    // Must come before DoRunStubWin, which reads stubArgs for the CD and X_ paths.
    StubSetup::SetSetupContext({args, own, ThisIs_AutoUpdateProg});
    DoRunStubWin();
    StubFileInfo = nullptr;
    Debug(" ==== STUB END ====> " + commandLine + "<");
    KDebug::DebugWriteLn("");
    WriteLog("=== EXIT === " + own);
    WriteLog("");
    return StubSetup::ExitCode();
}

}  // namespace StubMain
