// Shows one of the program's dialogs and saves pictures of it:
//   xvfb-run dialogshot sysinfo <folder>    one picture per tab
//   xvfb-run dialogshot logger <folder>
// Only facts are read; no setting of the desktop is changed.
#include "app/TLMDSysInfo.h"
#include "app/TextLogger.h"
#include "app/TextLoggerSetup.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: dialogshot sysinfo|logger <folder>\n");
        return 2;
    }
    const std::string which = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    bool ok = true;
    if (which == "sysinfo") {
        app::TfrmTLMDSysInfo dialog;
        dialog.show();
        for (int i = 0; i < dialog.PageControl1->count(); ++i) {
            dialog.PageControl1->setCurrentIndex(i);
            ok = Save(&dialog, QString("%1/sysinfo-%2.png").arg(folder).arg(i)) && ok;
        }
    } else if (which == "logger") {
        app::TTextLogger logger;
        logger.LogPath = "/tmp";
        logger.ContinueLog = true;
        logger.TimeStamp = true;
        app::TfrmTextLoggerSetup dialog(logger);
        dialog.show();
        ok = Save(&dialog, folder + "/logger.png");
    } else {
        std::fprintf(stderr, "unknown dialog %s\n", which.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
