// The lock keys of an X display, read from the server's keyboard state (kept apart from
// SysInfo.cpp: the X headers define names that clash with Qt's).
#include "SysInfo.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform::sysinfo {

namespace {

bool IndicatorOn(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)  // no keymap names it
        return false;
    Bool on = False;
    return XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
}

}  // namespace

std::optional<LockKeys> DisplayLockKeys(_XDisplay* display)
{
    if (!display)
        return std::nullopt;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return std::nullopt;
    LockKeys keys;
    keys.numLock = IndicatorOn(display, "Num Lock");
    keys.capsLock = IndicatorOn(display, "Caps Lock");
    keys.scrollLock = IndicatorOn(display, "Scroll Lock");
    return keys;
}

_XDisplay* ShownOnDisplay()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

}  // namespace platform::sysinfo
