#pragma once
// The stub's spine: the run's role, taken from its own file and command line, and the
// copies the stub makes of itself. Four roles share one executable:
//   setup stub  shows its window and on the first tick extracts and runs the engine;
//   CD copy     a package that asks for it copies the stub, started from the medium
//               (level 1), into the work folder as "Y_<name>" and lets that copy (level 2)
//               do the work from the original's volumes, so the medium can be changed;
//   plain agent the update agent as installed: copies itself to "X_<name>" beside itself,
//               starts the copy and passes switches on to it;
//   X agent     the running update agent: a hidden window, its file deleted at the end.
// Each run that makes a window claims its class atomically (the full path of its file, or
// ".AutoUpdate." + the file name without its last extension in agent mode): a second start
// of the same file finds the first one's window and ends with exit code 0.
//
// Copies of the stub are written to a fresh temporary name (O_EXCL|O_NOFOLLOW), made
// executable, given the original's modification time and renamed into place. A run
// deletes its own file only while the path still names the file it started from.
#include "stub/PackX.h"

#include <string>
#include <vector>

// The package of the stub's own file; set for the whole run.
extern TGFileInfo* StubFileInfo;

namespace StubMain {

// The restart marker another agent run passes; any value counts when it is read.
constexpr const char* kRestartSwitch = "/_ZZ=1";
// Set to "1", the run takes the machine as connected without looking at its network
// interfaces: for an update location on this machine or a network that the interface test
// does not see (a sandbox with loopback only). Restarted agents inherit it.
constexpr const char* kAssumeNetworkVar = "DOVRANE_ASSUME_NETWORK";
// How long a plain agent with switches to pass on waits for the copy it has started to show
// its window (the switches are posted to that window); the wait running out is logged.
constexpr int kXWindowWaitSeconds = 10;

enum class TStubRole {
    None,      // a window of the class exists: nothing to do
    CreateX,   // plain agent: copy to X_ and start it
    RunX,      // X agent: hidden window, then delete the own file
    CdCopy,    // CD level 1: copy to the work folder and start the copy
    Setup,     // setup stub (also the CD copy at level 2)
};
struct TRoleInput {
    bool classWindowExists = false;
    bool plainAgent = false;   // ThisIs_Plain_AutoUpdate_Exe
    bool xAgent = false;       // ThisIs_X_AutoUpdate_Exe
    bool cdLevel1 = false;     // IsCdSpanLevel1
};
TStubRole DecideRole(const TRoleInput& input);
// The value of "/SpanCdLvl=" read as a number; 1 when absent or not a number.
int CdSpanLevel(const std::string& value);
// ".AutoUpdate." + file name without its last extension (agent mode), else the full path.
std::string ClassNameFor(const std::string& ownPath, bool agentMode);

bool ThisIs_Plain_AutoUpdate_Exe();
bool ThisIs_X_AutoUpdate_Exe();
bool X_ExeIsRunning();
bool IsCdSpanLevel1();
bool IsCdSpanLevel2();

// The arguments a CD copy is started with: the own ones without the stub's switches,
// then "/SpanCdLvl=2", "/SpanDiskFName1=<own>.001", "/OriginExe=<own>".
std::vector<std::string> CdCopyArguments(const std::vector<std::string>& args, const std::string& ownPath);
// The X agent's arguments: "/TRANSIENTx=" and "/SleepX=" from "/TRANSIENT=" and "/DELAY=".
std::vector<std::string> XAgentArguments();

// Writes `bytes` to `dest` through a fresh temporary name beside it; mode and
// modification time (seconds) as given. False (nothing left behind) on failure.
bool WriteFileAtomically(const std::string& dest, const std::string& bytes, unsigned mode, int64_t mtime);
// Copies the running program's own file.
bool CopySelf(const std::string& dest, unsigned mode);
// Web mode: the own image as an update agent (trailer's IsAgent set) in the folder.
bool WriteAgentCopy(const std::string& folder, const std::string& agentName);
// Deletes the own file (and its then empty folder) only when the path names the file
// this run started from.
void DeleteMySelfIfSame(bool removeFolder);

void RunFromTempForCdSpan();
void CreateAndRun_X_Exe();
void HandleParamOK(bool wasRunning);
void DoRunStubWin();
// The whole run with the program's arguments; the process exit code.
int StubMain(const std::vector<std::string>& args);

}  // namespace StubMain
