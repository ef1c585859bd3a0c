/*
 * Implements the shared test helpers: temporary folders, waits on a predicate, the list of
 * reported errors, and whole-file reads and writes. TempDir makes its folder with mkdtemp under
 * TMPDIR (which the test main points at the private folder) and removes the whole tree when
 * destroyed. WaitFor runs the Qt event loop between checks, so the queued work and timers of the
 * code under test go on. WaitWithoutEvents only sleeps between checks. Both check pred once more
 * after the deadline passes.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ftw.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/t-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Removes depth-first (FTW_DEPTH), so each folder is already empty when remove reaches it;
// FTW_PHYS keeps links from being followed out of the folder.
TempDir::~TempDir() { nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // After the deadline pred gets one last check, so a condition that came true during the
        // final sleep still counts.
        if (timer.elapsed() > deadline.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

bool WaitWithoutEvents(const std::function<bool()>& pred, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string>& ReportedErrors()
{
    static std::vector<std::string> errors;
    return errors;
}

std::string ReadFile(const std::string& path)
{
    // One buffer of the file's size: the stub's tests read executables of tens of MiB,
    // which a growing string stream copies over and over.
    std::ifstream in(path, std::ios::binary);
    std::string data;
    if (!in)
        return data;
    std::error_code error;
    if (const auto size = std::filesystem::file_size(path, error); !error)
        data.reserve(size);
    char chunk[1 << 16];
    // The read of the last, partial chunk fails, but gcount still holds its bytes, so they are
    // appended before the loop ends.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        data.append(chunk, size_t(in.gcount()));
    return data;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ToolPath(const std::string& name) { return std::string(DOV_BINARY_DIR) + "/" + name; }

}  // namespace testsupport
