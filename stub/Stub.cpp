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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Test seam for the end-to-end tests: DOVRANE_STUB_BOX_LOG=<file> appends each message box's
// caption and text to the file and lets the box time out at once (its first button), so a
// run that reports an error still ends on its own. A relative name means the file in the
// folder the program was started from: the whole path is handed on to the programs it
// starts (a CD copy runs in another folder). Read once, before anything else starts.
std::string BoxLogFile()
{
    const char* name = std::getenv("DOVRANE_STUB_BOX_LOG");
    if (!name || !*name)
        return {};
    std::string path = name;
    if (path.front() != '/') {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(path, ec);
        if (ec) {
            ::unsetenv("DOVRANE_STUB_BOX_LOG");
            return {};
        }
        path = whole.string();
        ::setenv("DOVRANE_STUB_BOX_LOG", path.c_str(), 1);
    }
    return path;
}

// Qt ends a program that cannot open its display with an abort. While the application
// starts, that fatal message ends the stub with a message and a code of its own instead.
QtMessageHandler g_qtHandler = nullptr;
void StartUpMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (g_qtHandler)
            g_qtHandler(type, context, message);
        return;
    }
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(name) + "=" + (value ? "\"" + std::string(value) + "\"" : std::string("(not set)"));
    };
    const std::string text = "Stub: no display could be opened (" + env("DISPLAY") + ", " + env("WAYLAND_DISPLAY") +
                             ", " + env("QT_QPA_PLATFORM") +
                             "). The setup shows a window and must be started in a graphical session.\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
}
}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ApplyTestTimeScale();
    const std::string boxLog = BoxLogFile();
    // The arguments as given, before Qt takes its own options out of them.
    std::vector<std::string> args(argv + 1, argv + argc);
    g_qtHandler = qInstallMessageHandler(StartUpMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtHandler);
    Utils::SetMsgBoxExecute([log = boxLog](QWidget* owner, const std::string& text, const std::string& caption,
                                           int timeout, uint32_t flags, const std::string& buttons) {
        if (!log.empty()) {
            KDebug::AppendDebugFile(log, caption + ": " + text + "\n");
            timeout = 1;
        }
        return MsgBoxExecute(owner, text, caption, buttons, flags, timeout);
    });
    // An error that escapes the run is shown in the stub's own box, as every box of the stub.
    platform::SetErrorBox([](const std::string&, const std::string& text) {
        Utils::MsgError(1, text, "", "", 0);
        return true;
    });
    KDebug::InitDebugSink();
    Utils::SetCommandLineArguments(args);
    InetHTTP::LoadInternetLibrary();
    int exitCode = kExitOk;
    platform::Guarded(&app, [&] {
        exitCode = kExitUnexpected;  // kept only when an error escapes the run
        exitCode = StubMain::StubMain(args);
    });
    // What was reported while the window's loop ended is shown before the stub ends.
    platform::MainLoopEnded();
    InetHTTP::FreeWinInet();
    return exitCode;
}
