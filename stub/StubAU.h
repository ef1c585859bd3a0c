#pragma once
// The update agent's probe decision and its test mode: when a probe of the update location
// is due (GetShotTimeStatus), and whether the update information just fetched offers
// something to do (GetOkToPerformAU). Everything runs on the agent's user-interface thread.
//
// Test mode (registry, HKEY_CURRENT_USER\Software\Orvello\Pakvin\AutoUpdate, texts):
//   TestMode = "1" and TestModeDate = today as "05-MAR-2024" switch it on; TestModeURL is a
//   folder used instead of every update location; probes fall due every 5 seconds and
//   nothing is fetched over HTTP.
#include <cstdint>
#include <string>

namespace StubAU {

// ---- process state of the agent's probing (periodic probing itself is switched by
// StubUtil::SetProbeEnabled) ----
extern bool TestMode;
extern std::string TestModeURL;
extern uint32_t LastTestModeCheck;  // tick count of the last CheckTestMode call
extern bool ProbeNow;               // probe at the next decision whatever the settings say
extern int ProbeNowMode;            // 2 = a probe asked for by the user; 1 during the tick that runs it
extern int ShotTimeStatus;          // 0 no probe, 1 probe, 2 first probe (then stop the periodic ones)

constexpr const char* kTestModeKey = "HKEY_CURRENT_USER\\Software\\Orvello\\Pakvin\\AutoUpdate";
constexpr int64_t kTestModeProbeSeconds = 5;
constexpr uint32_t kTestModeRecheckMs = 30000;
constexpr int kSizeTolerance = 100;  // bytes an offered file may differ from its announced size

// Decision states of GetOkToPerformAU; the text of each is GetOkStateText(state).
enum TAUState : int {
    auNoInfo = 0,
    auNoOriginal = 1,
    auTooEarly = 2,
    auNotHigher = 3,
    auWrongVersion = 4,
    auSizeMismatch = 5,
    auOK = 6,
};
std::string GetOkStateText(int state);

// The millisecond tick count as an unsigned 32-bit value that wraps (Utils::GetPerfTimeMS).
uint32_t GetTickCount();

// ---- locations and names ----
// True for a folder: starts with "/" or "\\", or has ":" as its second character; never for
// a text with "://". Only such a location is read as a folder.
bool IsLocalLocation(const std::string& location);
// The plain file name of a name taken from the update information: what follows the last
// "/", "\" or ":"; "" for "", "." and "..". The one name used to fetch, check, run and delete.
std::string SafeFileNamePart(const std::string& name);
// The location with any "user:password@" of an address removed, for log lines.
std::string RedactLocation(const std::string& location);

// ---- the decision ----
// Reads the test-mode values again when forced or when more than 30 s of ticks have passed
// since the previous call of any kind; every call restarts that span. Returns TestMode.
bool CheckTestMode(bool force);
// 0, 1 or 2, also kept in ShotTimeStatus; always clears ProbeNow. "ProbeSecondsInterval" 0 is
// one probe per run, any negative value never (a request to probe still counts). A stored
// time plus an interval that does not fit 64 bits never falls due.
int GetShotTimeStatus();
bool IsReAskDue();
bool IsValidVersion();
// True when the offered file (the update package, or the inform file for an inform offer)
// is within 100 bytes of its announced size; a folder location is looked at first, an
// address over HTTP only outside test mode and with a connection.
bool CheckDownloadSize(const std::string& location, const std::string& updateName, const std::string& informName);
// Runs the chain of checks; true when the state reaches auOK.
bool GetOkToPerformAU(bool infoObtained, int& state, std::string& stateText);

}  // namespace StubAU

// ======== the agent at work: tick, probe, downloads, installation ========
// Everything below runs on the agent's user-interface thread, from the main window's
// one-second timer. Long work pumps messages; ticks that arrive meanwhile are dropped.
#include "stub/PackX.h"

#include <functional>
#include <vector>

class QLabel;
class QWidget;

namespace StubAU {

// What the agent needs of its main window and process; the main window sets it, tests
// record through it. Empty members do nothing (window: none, label: none).
struct TAgentHost {
    std::function<QWidget*()> window;             // the stub's main window (owner, download window)
    std::function<void(bool visible)> showWindow;  // show or hide it
    std::function<QLabel*()> statusLabel;         // the status label for download captions
    std::function<void()> quit;                   // end the message loop (the quit message)
    std::function<void()> destroy;                // close the main window, ending this agent
};
void SetAgentHost(TAgentHost host);
// Hands the agent the stub's main window (its tick, visibility, status label, quit and
// destroy) and the stub's own package as the source of the settings file names. The
// entry calls it for the running agent before the message loop starts.
void ConnectAgent();
const TAgentHost& AgentHost();

// The stub's own package (its update list: location, file names, agent name, token, key);
// without a source, the package the entry read (StubFileInfo), else the running executable.
void SetOwnPackageSource(std::function<std::string()> source);
TGFileInfo OwnPackage();

// One timer tick of the agent.
void AUTimerTick();
void PerformShot();
bool DoJustDownloadInfoFile();
void ConfirmProbe(int& status);

// Fetches one of the agent's files from a folder or over HTTP: the update information into
// the agent's folder, a package or an inform text into the download folder
// (StubUtil::GetDownloadFolder), whatever name the update information gives them.
// Kinds: 1 update information (kept even when empty), 2 update package, 3 inform text.
// Kinds 2 and 3 must carry this package's token; kind 2 must also carry a valid signature.
enum TDownloadKind : int { dkInfo = 1, dkUpdate = 2, dkInform = 3 };
bool DownloadFileAU(const std::string& location, const std::string& fileName, int kind, std::string& errorText);
bool DownloadTokenMatches(const TGFileInfo& stubPackage, const std::string& fileName, int kind);
void ShowDownloadCaption(int kind);

// ---- authenticity of update packages ----
// The update list item holding the publisher's Ed25519 public key (base64 of its 32 bytes),
// and the update information key holding the base64 signature over the whole package file.
constexpr int kAUListPublicKeyItem = 5;
constexpr const char* kSignatureKey = "SignatureOfUpdateFile";
std::string ReadInfoSignatureOfUpdateFile();
// Empty when the file's signature verifies against the key; otherwise which check failed.
std::string CheckUpdateSignature(const std::string& fileName, const std::string& publicKeyBase64,
                                 const std::string& signatureBase64);

// ---- installation and inform action ----
bool PerformAutoInform();
// True when the package was installed. `declined`, when given, says whether the user turned
// the offer down (before the download or before the installation), as opposed to a failure.
bool PerformAutoUpdate(bool* declined = nullptr);
void ReStartAutoUpdateExe();

// Runs a package's installer engine: work folder, package, agent name, the engine's
// arguments, foreground. Without one, StubSetup::ExtractAndRunEngine; tests give their own.
using TExtractAndRun = std::function<bool(const std::string& workDir, const std::string& package,
                                          const std::string& agentName, const std::vector<std::string>& arguments,
                                          bool foreground)>;
void SetExtractAndRunEngine(TExtractAndRun run);
// Starts a program with an argument vector (argv[0] = the program); never a shell.
using TProgramStarter = std::function<bool(const std::vector<std::string>& argv)>;
void SetProgramStarter(TProgramStarter starter);

}  // namespace StubAU
