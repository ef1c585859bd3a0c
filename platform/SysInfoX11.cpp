// The lock keys of an X display, read from the server's keyboard state (kept apart from
// SysInfo.cpp: the X headers define names that clash with Qt's).
#include "SysInfo.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform::sysinfo {

namespace {

// The state of the keyboard's indicator of that name; nothing when the keymap has none.
std::optional<bool> IndicatorOn(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)  // no keymap names it
        return std::nullopt;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return std::nullopt;
    return on != False;
}

}  // namespace

std::optional<LockKeys> DisplayLockKeys(_XDisplay* display)
{
    if (!display)
        return std::nullopt;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return std::nullopt;
    const std::optional<bool> num = IndicatorOn(display, "Num Lock");
    const std::optional<bool> caps = IndicatorOn(display, "Caps Lock");
    const std::optional<bool> scroll = IndicatorOn(display, "Scroll Lock");
    if (!num && !caps && !scroll)  // indicators named otherwise: the display cannot tell
        return std::nullopt;
    LockKeys keys;
    keys.numLock = num.value_or(false);
    keys.capsLock = caps.value_or(false);
    keys.scrollLock = scroll.value_or(false);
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
