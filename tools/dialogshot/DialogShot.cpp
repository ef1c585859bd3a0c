// Shows the program's dialogs and saves pictures of them, for checking their look under
// a real X server:
//   xvfb-run dialogshot sysinfo <folder>    one picture per tab
//   xvfb-run dialogshot logger|options|comm <folder>
//   xvfb-run dialogshot menus <folder>      each dialog opened from the main window's menu
//   xvfb-run dialogshot window <folder>     the main window at its smallest in each mode
// Only facts are read; no setting of the desktop is changed.
#include "app/AltOptions.h"
#include "app/TLMDSysInfo.h"
#include "app/TextLogger.h"
#include "app/TextLoggerSetup.h"
#include "app/VeltromWindow.h"
#include "app/comms/CommForm.h"

#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

bool Save(QWidget* w, const QString& file)
{
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    QApplication::processEvents();
    const bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

// Chooses the menu item, saves the modal dialog it opens and closes that dialog.
bool ThroughMenu(QAction* item, const QString& file)
{
    bool ok = false;
    QTimer::singleShot(300, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog) {
            ok = Save(dialog, file);
            dialog->close();
        }
    });
    item->trigger();
    if (!ok)
        std::printf("FAILED %s: no dialog\n", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: dialogshot sysinfo|logger|options|comm|menus|window <folder>\n");
        return 2;
    }
    const std::string which = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    bool ok = true;
    if (which == "sysinfo") {
        TfrmTLMDSysInfo dialog;
        dialog.show();
        for (int i = 0; i < dialog.PageControl1->count(); ++i) {
            dialog.PageControl1->setCurrentIndex(i);
            ok = Save(&dialog, QString("%1/sysinfo-%2.png").arg(folder).arg(i)) && ok;
        }
    } else if (which == "logger") {
        TTextLogger logger;
        logger.LogPath = "/tmp";
        logger.ContinueLog = true;
        logger.TimeStamp = true;
        TfrmTextLoggerSetup dialog(logger);
        dialog.show();
        ok = Save(&dialog, folder + "/logger.png");
    } else if (which == "options") {
        TfrmVeltrom main;
        main.FormCreate();
        main.show();
        main.SetAltMode(amASCIIInterrogate);
        main.SetAutoInterrogate(true);
        TfrmAltOptions dialog(main);
        dialog.show();
        ok = Save(&dialog, folder + "/options.png");
        main.close();
    } else if (which == "comm") {
        TDcComPort port;
        TCommFrm dialog;
        dialog.LoadFrom(port);
        dialog.show();
        ok = Save(&dialog, folder + "/comm.png");
    } else if (which == "window") {
        TfrmVeltrom main;
        main.FormCreate();
        main.show();
        main.SetNodes(0xFF);
        for (TAltMode mode : {amFreeRunning, amASCIIInterrogate, amZInterrogate}) {
            main.SetAltMode(mode);
            main.resize(1, 1);
            ok = Save(&main, QString("%1/window-%2.png").arg(folder).arg(int(mode))) && ok;
        }
        main.close();
    } else if (which == "menus") {
        TfrmVeltrom main;
        main.FormCreate();
        main.show();
        if (!QTest::qWaitForWindowExposed(&main))
            return 1;
        ok = ThroughMenu(main.mnuSettingsOptions, folder + "/menu-options.png") && ok;
        ok = ThroughMenu(main.mnuLogSetup, folder + "/menu-logger.png") && ok;
        ok = ThroughMenu(main.mnuHelpSysInfo, folder + "/menu-sysinfo.png") && ok;
        ok = ThroughMenu(main.mnuSettingsPort, folder + "/menu-comm.png") && ok;
        main.close();
    } else {
        std::fprintf(stderr, "unknown dialog %s\n", which.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
