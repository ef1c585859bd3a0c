// The setup stub program: a small executable with a setup package appended to it. See
// StubMain.h for its roles and StubSetup.h for its exit codes.
#include "platform/ErrorReport.h"
#include "stub/InetHTTP.h"
#include "stub/StubMain.h"
#include "stub/StubSetup.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/KMsgBox.h"
#include "stub/utils/Utils.h"

#include <QApplication>

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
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
