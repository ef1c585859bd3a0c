#include "ErrorReport.h"

#include "Debug.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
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

ErrorBox& Box()
{
    static ErrorBox box;
    return box;
}

// Reports waiting for their box. Reports may come from any thread; boxes are shown on the
// main thread only, one at a time: a report that comes in while one is up waits its turn.
struct BoxQueue {
    std::mutex mutex;
    std::deque<std::string> pending;
    bool showing = false;
    bool mainLoopEnded = false;
};
BoxQueue& Boxes()
{
    static BoxQueue queue;
    return queue;
}

std::string Caption() { return QCoreApplication::applicationName().toStdString(); }

void WriteToStderr(const std::string& caption, const std::string& text)
{
    if (caption.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

// False when the box's own event loop never ran: the application is quitting, so the box
// closed before it was seen.
bool ShowBox(const std::string& text)
{
    if (Box())
        return Box()(Caption(), text);
    if (const char* toStderr = std::getenv(kErrorBoxesToStderrVar); toStderr && std::string(toStderr) == "1") {
        WriteToStderr(Caption(), text);
        return true;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    bool ran = false;
    QTimer::singleShot(0, &box, [&ran] { ran = true; });
    box.exec();
    return ran;
}

// Shows the waiting boxes in turn unless one is up (whose caller shows the rest when it
// is closed). A box that could not be shown stays first in line, and so do the others.
void ShowWaiting()
{
    BoxQueue& q = Boxes();
    std::unique_lock lock(q.mutex);
    if (q.showing)
        return;
    q.showing = true;
    while (!q.pending.empty()) {
        std::string text = std::move(q.pending.front());
        q.pending.pop_front();
        lock.unlock();
        const bool shown = ShowBox(text);
        lock.lock();
        if (!shown) {
            q.pending.push_front(std::move(text));
            break;
        }
    }
    q.showing = false;
}

// Whether a box can be shown right here: on the main thread, after its main loop, with no
// event loop running.
bool ShowsAtOnce()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() != app->thread() || QThread::currentThread()->loopLevel() > 0)
        return false;
    BoxQueue& q = Boxes();
    std::lock_guard lock(q.mutex);
    return q.mainLoopEnded;
}
}  // namespace

void SetErrorReporter(ErrorReporter reporter) { Reporter() = std::move(reporter); }

void SetErrorBox(ErrorBox box) { Box() = std::move(box); }

void ReportError(const std::string& text)
{
    DebugLine("error", text);
    if (Reporter()) {
        Reporter()(text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        WriteToStderr(Caption(), text);
        return;
    }
    {
        BoxQueue& q = Boxes();
        std::lock_guard lock(q.mutex);
        q.pending.push_back(text);
    }
    if (ShowsAtOnce())
        ShowWaiting();
    else  // shown from the event loop, never inside the handler that failed
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { ShowWaiting(); }, Qt::QueuedConnection);
}

void MainLoopEnded()
{
    {
        BoxQueue& q = Boxes();
        std::lock_guard lock(q.mutex);
        q.mainLoopEnded = true;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && ShowsAtOnce())
        ShowWaiting();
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
