// Entry of the altimeter test program.
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Veltrom Program");
    platform::NumberFormat::InitFromSystemLocale();
    QMainWindow window;
    window.setWindowTitle(QApplication::applicationName());
    window.resize(800, 600);
    window.show();
    return app.exec();
}
