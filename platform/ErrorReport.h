#pragma once
// One reporter per program for errors that reach an entry point from the event loop
// (slots, event handlers, timer ticks) and for boxes the operator must see. The default
// shows one queued message box at a time with the program's caption; tests install a
// capturing reporter so nothing ever blocks on a modal box.
#include <exception>
#include <functional>
#include <string>

class QObject;

namespace platform {

using ErrorReporter = std::function<void(const std::string& text)>;

void SetErrorReporter(ErrorReporter reporter);  // empty restores the message box
void ReportError(const std::string& text);
// The standard report of an exception caught at an event-loop entry point.
void ReportException(QObject* sender, const std::exception& e);

// Runs a handler of an event-loop entry point; nothing it raises passes into Qt.
template <typename F>
void Guarded(QObject* sender, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        ReportException(sender, e);
    }
}

}  // namespace platform
