/*
 * Turns SIGTERM and SIGINT into a single call of a close handler on the Qt event loop. The handler
 * only writes the signal's number to a non-blocking pipe. A QSocketNotifier on the read end calls
 * Arrived, which drains the pipe and runs the handler, guarded. The shared flag and descriptor
 * live at file scope because the handler cannot reach the instance.
 */
#include "CloseSignals.h"

#include "ErrorReport.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Read by the handler: only a descriptor and a flag, nothing that may lock or allocate.
volatile std::sig_atomic_t g_writeFd = -1;
std::atomic<bool> g_arrived{false};

extern "C" void OnCloseSignal(int signal)
{
    // A write in the handler can change errno under the code it interrupted, so errno is put back
    // before returning.
    const int savedErrno = errno;
    // The exchange sets the flag and returns its old value in one atomic step, so only the first
    // signal is written to the pipe.
    if (g_arrived.exchange(true)) {
        // The second one: the shut-down is under way or stuck, so end now.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // Both numbers fit in one byte, and a single-byte write to a pipe is never split.
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_writeFd >= 0)
        (void)!::write(g_writeFd, &number, 1);
    errno = savedErrno;
}

}  // namespace

CloseSignals::CloseSignals(std::function<void(int)> onClose, QObject* parent)
    : QObject(parent), m_onClose(std::move(onClose))
{
    // If this fails, no handler is installed, Installed() stays false and the pipe ends stay -1,
    // so the destructor closes nothing.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Arrived(); });
    // The flag is cleared before the handlers go in, so an arrival seen by an earlier instance
    // does not make the next signal count as a second one.
    g_arrived = false;
    g_writeFd = m_pipe[1];
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    m_installed = true;
}

CloseSignals::~CloseSignals()
{
    if (m_installed) {
        for (int s : kSignals)
            ::signal(s, SIG_DFL);
        g_writeFd = -1;
    }
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void CloseSignals::Arrived()
{
    unsigned char number = 0;
    int signal = 0;
    // The pipe is non-blocking, so read fails once it is empty and the loop ends; if several
    // numbers are queued, the last one is used.
    while (::read(m_pipe[0], &number, 1) == 1)
        signal = number;
    // m_closing keeps the close handler to one call even if the notifier fires again.
    if (signal == 0 || m_closing)
        return;
    m_closing = true;
    Guarded(this, [&] {
        if (m_onClose)
            m_onClose(signal);
    });
}

}  // namespace platform
