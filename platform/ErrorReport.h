#pragma once
// One reporter per program for errors that reach an entry point from the event loop
// (slots, event handlers, timer ticks) and for boxes the operator must see. The default
// shows one message box at a time with the program's caption: queued while an event loop
// runs, so never inside the handler that failed, and at once after the main loop has
// ended; without a QApplication the text goes to stderr. Tests install a capturing
// reporter (or box) so nothing ever blocks on a modal box.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

class QObject;

namespace platform {

// Set to "1", the error boxes are written to stderr as "<caption>: <text>" instead of
// shown, so a test can read what a real program would have shown.
constexpr const char* kErrorBoxesToStderrVar = "DOVRANE_ERROR_BOXES_TO_STDERR";

using ErrorReporter = std::function<void(const std::string& text)>;

void SetErrorReporter(ErrorReporter reporter);  // empty restores the message box
void ReportError(const std::string& text);
// Reports the text only the first time this key is reported in the process (a damaged
// settings file is told once per start, however often it is read).
void ReportErrorOnce(const std::string& key, const std::string& text);
// The standard report of an exception caught at an event-loop entry point.
void ReportException(QObject* sender, const std::exception& e);

// The modal box a report is shown in (the program's caption and the text), on the main
// thread, one at a time. Returns false when no box could be shown because the event loop
// that would run it is ending: the report then waits for the next chance to be shown
// (MainLoopEnded at the latest).
using ErrorBox = std::function<bool(const std::string& caption, const std::string& text)>;
void SetErrorBox(ErrorBox box);  // empty restores the message box

// The entry point calls this once its main loop has ended: the boxes still waiting are
// shown now, and from here on a report made where no event loop runs is shown at once.
void MainLoopEnded();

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
