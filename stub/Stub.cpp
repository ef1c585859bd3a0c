// The setup stub program: a small executable with a setup package appended to it. See
// StubMain.h for its roles and StubSetup.h for its exit codes.
#include "platform/ErrorReport.h"
#include "platform/StrictNumbers.h"
#include "stub/InetHTTP.h"
#include "stub/StubMain.h"
#include "stub/StubSetup.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/KMsgBox.h"
#include "stub/utils/Utils.h"
#include "stub/utils/UtilsPump.h"

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// Test seam for the end-to-end tests: DOVRANE_STUB_TIME_SCALE=N (2..100) runs the program's
// clock N times faster, so its fixed pumped pauses take a fraction of their time while
// waits that end on a condition (an engine's exit) still end on it.
void ApplyTestTimeScale()
{
    const char* text = std::getenv("DOVRANE_STUB_TIME_SCALE");
    const auto scale = text ? platform::ParseStrictInt(text) : std::nullopt;
    if (!scale || *scale < 2 || *scale > 100)
        return;
    Utils::SetPerfTimeSource([n = *scale] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() * n;
    });
}
}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ApplyTestTimeScale();
    // The arguments as given, before Qt takes its own options out of them.
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication app(argc, argv);
    Utils::SetMsgBoxExecute([](QWidget* owner, const std::string& text, const std::string& caption, int timeout,
                               uint32_t flags, const std::string& buttons) {
        return MsgBoxExecute(owner, text, caption, buttons, flags, timeout);
    });
    KDebug::InitDebugSink();
    Utils::SetCommandLineArguments(args);
    InetHTTP::LoadInternetLibrary();
    int exitCode = kExitOk;
    platform::Guarded(&app, [&] {
        exitCode = kExitUnexpected;  // kept only when an error escapes the run
        exitCode = StubMain::StubMain(args);
    });
    InetHTTP::FreeWinInet();
    return exitCode;
}
