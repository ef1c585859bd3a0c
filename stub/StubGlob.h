#pragma once
// The globals shared by the stub's flow units, the two progress bars of the main window
// as the progress callback drives them, the agent's debug log file, and the monitor
// channel (events posted to a window another program registered with the stub).
#include "KProgBar.h"
#include "platform/WindowLink.h"

#include <QPointer>
#include <QProgressBar>

#include <cstdint>
#include <string>

// The agent's probe state (TestMode, TestModeURL, ProbeNow, ProbeNowMode) is held by StubAU,
// beside the decision that reads it.
extern bool ThisIs_AutoUpdateProg;      // agent mode
extern bool DebugLogOn;                 // write the debug log file
extern int ShutDownTicks;               // ticks before the agent quits; -1 never
extern int AutoUpdateTimerCount;        // the agent's tick counter
extern bool JustDownloadInfoFile;       // next tick only fetches the information file
extern platform::wnd::Handle MonitorWnd;  // registered monitor window, 0 = none
extern uint32_t MonitorMsg;             // its message number, 0 = none
extern TProgBar* ProgBar;               // made by CreateProgBar, lives until the program ends
extern std::string LogIndent;           // three blanks at start

// Monitor events (wParam; lParam in brackets).
enum MonitorEvent : int {
    kMonitorInfoDownload = 40,    // (1 start, 2 end)
    kMonitorUpdateDownload = 41,  // (1 start, 2 end)
    kMonitorInstall = 42,         // (1 start, 2 end)
    kMonitorLoopEnded = 43,       // (0)
    kMonitorMainWindow = 50,      // (the stub's main window)
    kMonitorAgentMsg = 51,        // (1125, the agent message number)
};

// The main window hands its two bars here; the progress callback drives them. A bar
// that goes away is simply no longer driven. Resets the second bar's cycle.
void SetProgressBars(QProgressBar* bar1, QProgressBar* bar2);
// Event 0: bar 1 takes the range 0..maximum (any int), the position and the step; bar 2
// the range 0..5 at 0. Event 1: bar 1 steps (stopping at its maximum) and bar 2 shows
// the cycle 1, 2, 3, 4, 5, 0, 1, ... Other events and the text are ignored.
void ProgressCallback(int event, int reserved, int maximum, int position, int step, const std::string& text);
void CreateProgBar();

// The stub's folder + "X_" (unless the name begins with exactly "X_") + the name with
// the extension ".log"; computed once.
std::string GetDebugLogFileName();
// The same rule for a given executable path.
std::string DebugLogFileNameFor(const std::string& exePath);
void SetLogIndent(const std::string& indent);
// When DebugLogOn: appends "dd/mm/yy HH:NN:SS <thread id, 5 wide><LogIndent><text>\r\n"
// in one write (O_APPEND), so two agent processes can share the file line by line.
void WriteDebugLog(const std::string& text);
inline void WriteLog(const std::string& text) { WriteDebugLog(text); }
// Posts MonitorMsg (event, value) to MonitorWnd when both are set; the result is not checked.
void PostToMonitor(int event, int64_t value);

namespace StubGlob {
// Tests point the log elsewhere (empty = the rule above again).
void SetDebugLogFileName(const std::string& path);
}  // namespace StubGlob
