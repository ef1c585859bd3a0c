#include "ErrorReport.h"

#include "Debug.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <exception>
#include <mutex>
#include <set>

namespace platform {

namespace {
ErrorReporter& Reporter()
{
    static ErrorReporter reporter;
    return reporter;
}

// Boxes are shown one at a time: a report that comes in while one is up waits its turn.
struct BoxQueue {
    std::deque<std::string> pending;
    bool showing = false;
};
BoxQueue& Boxes()
{
    static BoxQueue queue;
    return queue;
}

void ShowNextBox()
{
    BoxQueue& q = Boxes();
    if (q.showing || q.pending.empty())
        return;
    q.showing = true;
    const std::string text = q.pending.front();
    q.pending.pop_front();
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                          QString::fromStdString(text));
    q.showing = false;
    ShowNextBox();
}
}  // namespace

void SetErrorReporter(ErrorReporter reporter) { Reporter() = std::move(reporter); }

void ReportError(const std::string& text)
{
    DebugLine("error", text);
    if (Reporter()) {
        Reporter()(text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    Boxes().pending.push_back(text);
    // Shown from the event loop, never inside the handler that failed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { ShowNextBox(); }, Qt::QueuedConnection);
}

void ReportErrorOnce(const std::string& key, const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(key).second)
            return;
    }
    ReportError(text);
}

void ReportException(QObject*, const std::exception& e) { ReportError(e.what()); }

}  // namespace platform
