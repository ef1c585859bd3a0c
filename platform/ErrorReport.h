#pragma once
// One reporter per program for errors that reach an entry point from the event loop
// (slots, event handlers, timer ticks) and for boxes the operator must see. The default
// shows one queued message box at a time with the program's caption; tests install a
// capturing reporter so nothing ever blocks on a modal box.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

class QObject;

namespace platform {

using ErrorReporter = std::function<void(const std::string& text)>;

void SetErrorReporter(ErrorReporter reporter);  // empty restores the message box
void ReportError(const std::string& text);
// Reports the text only the first time this key is reported in the process (a damaged
// settings file is told once per start, however often it is read).
void ReportErrorOnce(const std::string& key, const std::string& text);
// The standard report of an exception caught at an event-loop entry point.
void ReportException(QObject* sender, const std::exception& e);

// Where a guard hands what it caught; ReportException unless a library has a hook of its own.
using ExceptionHandler = void (*)(QObject* sender, const std::exception& e);

// The one guard for every entry point from the event loop or a thread (slots, event
// handlers, timer ticks, socket signals): runs f and hands anything it raises to handle,
// an exception of no std::exception class as "unknown exception". Nothing passes on to
// the caller. A module that needs more around its handlers wraps this guard.
template <typename F>
void Guarded(QObject* sender, F&& f, ExceptionHandler handle = &ReportException)
{
    try {
        f();
    } catch (const std::exception& e) {
        handle(sender, e);
    } catch (...) {
        handle(sender, std::runtime_error("unknown exception"));
    }
}

}  // namespace platform
