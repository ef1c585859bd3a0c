#pragma once
// The stub's real work, run on the first tick of its main window: extract the package (its
// own, the first volume named by "/SpanDiskFName1=", or in web mode a setup file fetched
// first) into the work folder, start the installer engine marked in the package, hand it
// its command line and the handshake atom, wait for it and take its exit code.
//
// The engine gets, as separate arguments (never through a shell):
//   the stub's own arguments without "/SpanCdLvl=", "/SpanDiskFName1=" and "/OriginExe="
//   switches given after the first "/OriginExe=" ... see BuildEngineArguments;
//   the switches that follow "*" in the package's run record;
//   "/TH_ID=_<thread id>"; "/OriginExe=<stub path>" unless one is there already;
//   "/AutoUpdateProg" in agent mode.
// Handshake: the stub adds the global atom "AutoUpdateAtomTokenByPakvin_<thread id>" before
// the start; an engine whose installation succeeded deletes it. After the engine has ended
// the stub waits while a window of class ".SDialog_Class_Name._<thread id>" exists.
//
// A downloaded (or local) setup file runs only when its SHA-256 digest equals the one the
// stub's package pins (web list item 5, hexadecimal); the package token alone is a tag,
// not a proof. A download takes no more than the size the package pins (web list item 4):
// once more arrives it stops, its part file goes and the run ends with kExitDownloadFailed;
// a package that pins no size downloads nothing (kExitNotVerified).
#include "stub/PackX.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Exit codes of the stub. The engine's own code is passed on unchanged, and an engine ended
// by a signal gives 128 + the signal. Each failure before or instead of the engine has one
// code of its own:
enum StubExitCode : int {
    kExitOk = 0,
    kExitDamagedPackage = 81,    // no package data, a rejected volume or damaged records
    kExitNoRoom = 82,            // too little free space, and the user chose not to go on
    kExitNoEngine = 83,          // the package marks no engine (or names an unusable one)
    kExitEngineNotStarted = 84,  // the engine could not be started
    kExitDownloadFailed = 85,    // no connection, a server error, a broken or oversized download
    kExitNotVerified = 86,       // setup file without the pinned digest (or size), or another file
    kExitDeclined = 87,          // the user declined a question (the download question)
    kExitDiskCancelled = 88,     // the user cancelled the prompt for the next disk
    kExitNoWorkFolder = 89,      // the private work folder could not be made
    kExitCopyFailed = 90,        // the copy of the stub for a CD run could not be made or started
    kExitCancelled = 91,         // the window was closed before the engine started
    kExitUnexpected = 92,        // an unexpected error stopped the run (it is reported)
    kExitNoDisplay = 93,         // no display could be opened (said on stderr)
};

namespace StubSetup {

constexpr const char* kAtomPrefix = "AutoUpdateAtomTokenByPakvin";
constexpr const char* kDialogClassPrefix = ".SDialog_Class_Name.";
constexpr const char* kForcePromptKey = "HKEY_CURRENT_USER\\Software\\Orvello\\Pakvin\\SpanDisk";

// The process exit code as the run has decided it so far (0 at start).
int ExitCode();
void SetExitCode(int code);

// "_" + the identifier of the stub's user-interface thread.
std::string ThreadTag();

// Drops every argument that begins (ASCII case ignored) with the switch, e.g. "/SpanCdLvl=".
std::vector<std::string> RemoveCmdSwitch(const std::vector<std::string>& args, const std::string& name);
// The engine's argv[1..] as described above.
std::vector<std::string> BuildEngineArguments(const std::vector<std::string>& stubArgs, const std::string& runTail,
                                              const std::string& threadTag, const std::string& stubPath,
                                              bool agentMode);
// The run record split into the engine's file name (before "*", trimmed) and the switch text after it.
void SplitRunRecord(const std::string& runRecord, std::string& engineName, std::string& tail);

// Starts the program (argv[0] must be a regular file); -1 when it cannot be started.
pid_t RunProgram(const std::vector<std::string>& argv);
// Waits, pumping messages every 500 ms, until the process ends; its exit status (128 +
// signal for a signal), or kExitEngineNotStarted when it cannot be waited for.
int WaitForProgramExit(pid_t pid);

bool GetSpanDiskForcePrompt();
bool SameWebToken(const TGFileInfo& a, const TGFileInfo& b);

// Free bytes of the folder's file system; tests replace the source (empty = the real one).
void SetFreeBytesSource(std::function<double(const std::string& folder)> source);
double FreeBytes(const std::string& folder);
bool IsEnoughTempSpace(const std::string& folder, const std::string& packageFile);
// Asks when the package wants it or the space is short; true to go on. `wasShort` tells
// which question it was.
bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& info, bool& wasShort);
// "<DRIVE>": the mount point holding the folder.
std::string DriveText(const std::string& folder);

// What the entry and the window give the routines below.
struct TSetupContext {
    std::vector<std::string> stubArgs;  // the stub's own arguments
    std::string stubPath;               // the file the user started (what /OriginExe= names)
    bool agentMode = false;
};
void SetSetupContext(TSetupContext context);
const TSetupContext& SetupContext();

// Ends the run as a damaged package: the exit code and the "s7" error box.
void ReportDamagedPackage(const TGFileInfo& info);

// True when the handshake atom was gone after the engine ended. Sets the exit code.
bool ExtractAndRunEngine(std::string workFolder, const std::string& packageFile, const std::string& agentName,
                         const std::vector<std::string>& args, bool foreground);
// Web mode: `source` is an address base or a local folder. Sets the exit code.
void DownloadAndRunSetup(const std::string& workFolder, const std::string& source, const std::string& setupFileName);
// The first tick of a setup stub.
void OnStartTimer();

// True while OnStartTimer runs: a destroy request then only asks the work to stop.
bool IsBusy();
// Asks the running work to stop: no engine is started any more, a running engine is
// asked to quit (SIGINT). Set by a destroy request during the work.
void RequestCancel();
bool CancelRequested();
void ResetRun();  // tests

}  // namespace StubSetup
