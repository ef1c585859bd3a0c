// The screen-size part of GenFun: the primary screen through Qt, replaceable in tests.
#include "GenFun.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace GenFun {

namespace {
std::function<ScreenSize()>& Source()
{
    static std::function<ScreenSize()> source;
    return source;
}
}  // namespace

ScreenSize PrimaryScreenSize()
{
    if (Source())
        return Source()();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QSize size = screen->geometry().size();
    return {size.width(), size.height()};
}

void SetScreenSizeSource(std::function<ScreenSize()> source) { Source() = std::move(source); }

void KeepRectOnScreen(TRect& R)
{
    const ScreenSize screen = PrimaryScreenSize();
    if (R.Right > screen.Width)
        R.Right = screen.Width;
    if (R.Bottom > screen.Height)
        R.Bottom = screen.Height;
    // Window rectangle (Left, Top, Left + Width, Top + Height), 64-bit so no sum overflows.
    const std::int64_t right = std::int64_t(R.Left) + R.Right;
    const std::int64_t bottom = std::int64_t(R.Top) + R.Bottom;
    // The union with the screen rectangle sticks out only where the window does.
    const std::int64_t unionRight = std::max<std::int64_t>(right, screen.Width);
    const std::int64_t unionBottom = std::max<std::int64_t>(bottom, screen.Height);
    R.Left = static_cast<std::int32_t>(R.Left - (unionRight - screen.Width));
    R.Top = static_cast<std::int32_t>(R.Top - (unionBottom - screen.Height));
}

}  // namespace GenFun
