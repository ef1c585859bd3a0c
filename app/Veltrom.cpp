// Entry of the altimeter test program.
#include "app/VeltromWindow.h"
#include "Z5Controls/GlobalsDefs.h"
#include "platform/CloseSignals.h"
#include "platform/ErrorReport.h"
#include "platform/NumberFormat.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The sonar library's default global settings, with their built-in values.
    GlobalsDefs::Initialize();
    QApplication::setApplicationName("Veltrom Program");
    platform::NumberFormat::InitFromSystemLocale();
    auto* window = new TfrmVeltrom;
    // SIGTERM and SIGINT shut down as closing the window does: log closed, settings saved.
    platform::CloseSignals closeSignals([window](int) {
        window->close();
        QApplication::quit();
    });
    window->FormCreate();
    window->show();
    const int rc = app.exec();
    // What was reported as the loop ended is shown now, and what shut-down reports from
    // here on is shown at once.
    platform::MainLoopEnded();
    window->FormDestroy();
    delete window;
    GlobalsDefs::Finalize();
    return rc;
}
