/*
 * Implements the shared globals, the progress callback that drives the main window's two bars, the
 * debug log writer and its file name, and the monitor post. The log name is computed once under a
 * mutex; SetDebugLogFileName replaces it, and an empty name makes the next GetDebugLogFileName
 * compute it again.
 */
#include "StubGlob.h"

#include "platform/DateTime.h"
#include "platform/Process.h"
#include "stub/utils/Files.h"
#include "stub/utils/UtilsText.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

bool ThisIs_AutoUpdateProg = false;
bool DebugLogOn = false;
int ShutDownTicks = -1;
// Starts at -3, so the agent's first three ticks only count.
int AutoUpdateTimerCount = -3;
bool JustDownloadInfoFile = false;
platform::wnd::Handle MonitorWnd = 0;
uint32_t MonitorMsg = 0;
TProgBar* ProgBar = nullptr;
std::string LogIndent = "   ";

namespace {

QPointer<QProgressBar> g_bar1, g_bar2;
int g_step = 1;
// Position of the second bar. Event 1 advances it 1, 2, 3, 4, 5 and then back to 0.
int g_barCycle = 0;

std::mutex g_logLock;
std::string g_logName;

}  // namespace

void SetProgressBars(QProgressBar* bar1, QProgressBar* bar2)
{
    g_bar1 = bar1;
    g_bar2 = bar2;
    g_barCycle = 0;
    g_step = 1;
}

void ProgressCallback(int event, int, int maximum, int position, int step, const std::string&)
{
    if (event == 0) {
        g_step = step;
        if (g_bar1) {
            g_bar1->setRange(0, std::max(0, maximum));
            g_bar1->setValue(std::clamp(position, 0, g_bar1->maximum()));
        }
        if (g_bar2) {
            g_bar2->setRange(0, 5);
            g_bar2->setValue(0);
        }
    } else if (event == 1) {
        if (g_bar1) {
            // The sum is taken in 64 bits so that a large step cannot overflow before clamping to
            // the bar's range.
            const int64_t next = int64_t(std::max(g_bar1->value(), 0)) + g_step;
            g_bar1->setValue(int(std::clamp<int64_t>(next, g_bar1->minimum(), g_bar1->maximum())));
        }
        g_barCycle = g_barCycle >= 5 ? 0 : g_barCycle + 1;
        if (g_bar2)
            g_bar2->setValue(g_barCycle);
    }
}

void CreateProgBar()
{
    if (!ProgBar)
        ProgBar = new TProgBar(ProgressCallback);
}

std::string DebugLogFileNameFor(const std::string& exePath)
{
    const size_t slash = exePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : exePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
    // For example, "/opt/app/agent.bin" gives "/opt/app/X_agent.log", while "X_run" keeps its
    // prefix and gives "X_run.log".
    if (name.rfind("X_", 0) != 0)
        name = "X_" + name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot >= 2)
        name.resize(dot);
    return folder + name + ".log";
}

std::string GetDebugLogFileName()
{
    std::lock_guard guard(g_logLock);
    if (g_logName.empty())
        g_logName = DebugLogFileNameFor(platform::proc::OwnExePath());
    return g_logName;
}

void SetLogIndent(const std::string& indent) { LogIndent = indent; }

void WriteDebugLog(const std::string& text)
{
    if (!DebugLogOn)
        return;
    char tid[32];
    std::snprintf(tid, sizeof tid, "%5ld", long(::syscall(SYS_gettid)));
    const std::string line = Utils::FormatTimeStamp(false, platform::Now()) + " " + tid + LogIndent + text + "\r\n";
    AppendTextToFile(GetDebugLogFileName(), line);
}

void PostToMonitor(int event, int64_t value)
{
    if (MonitorWnd != 0 && MonitorMsg != 0)
        platform::wnd::PostMessage(MonitorWnd, MonitorMsg, event, value);
}

namespace StubGlob {

void SetDebugLogFileName(const std::string& path)
{
    std::lock_guard guard(g_logLock);
    g_logName = path;
}

}  // namespace StubGlob
