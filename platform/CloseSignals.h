#pragma once
// SIGTERM and SIGINT (a desktop session that ends, Ctrl+C in a terminal) close the program
// the way closing its window does. The signal handler only writes the signal's number to
// a pipe; the read end is watched from the Qt event loop, which calls the close handler
// there, once. A second signal ends the program at once, killed by that signal.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

class CloseSignals : public QObject {
public:
    // Installs the handlers; there is one instance per program at a time.
    explicit CloseSignals(std::function<void(int signal)> onClose, QObject* parent = nullptr);
    // Gives SIGTERM and SIGINT their default action back.
    ~CloseSignals() override;
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    bool Installed() const { return m_installed; }

private:
    void Arrived();

    std::function<void(int)> m_onClose;
    QSocketNotifier* m_notifier = nullptr;
    int m_pipe[2] = {-1, -1};
    bool m_installed = false;
    bool m_closing = false;
};

}  // namespace platform
