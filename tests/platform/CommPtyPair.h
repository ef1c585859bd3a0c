#pragma once
// Test fixture: a pty pair whose slave is linked as COM<N> in the ports folder; the
// master plays the device at the other end of the line.
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

class PtyPair {
public:
    // Links the slave as COM<port> (0: no link).
    explicit PtyPair(unsigned port = 0)
    {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        char name[128] = {};
        ptsname_r(m_master, name, sizeof name);
        m_slaveName = name;
        if (port != 0)
            Link(port);
    }
    ~PtyPair()
    {
        CloseMaster();
        if (m_slave >= 0)
            ::close(m_slave);
        if (!m_link.empty())
            ::unlink(m_link.c_str());
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void Link(unsigned port)
    {
        platform::MakePath(platform::PortsDir());
        m_link = platform::PortsDir() + "/COM" + std::to_string(port);
        ::unlink(m_link.c_str());
        if (symlink(m_slaveName.c_str(), m_link.c_str()) != 0)
            ADD_FAILURE() << "symlink failed";
    }
    const std::string& SlaveName() const { return m_slaveName; }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }

    // Stops holding the slave open, so only the port under test has it.
    void CloseSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    void Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 1000);
            } else {
                ADD_FAILURE() << "write to the pty master failed";
                return;
            }
        }
    }

    // Reads until n bytes have come or the limit passes; returns what came.
    std::string Recv(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0)
                got.append(buf, static_cast<size_t>(r));
            else if (r < 0 && errno != EAGAIN)
                break;
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
    std::string m_link;
};

// Open file descriptors and threads of this process, for leak checks.
inline int CountEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}
inline int OpenFdCount() { return CountEntries("/proc/self/fd"); }
inline int ThreadCount() { return CountEntries("/proc/self/task"); }

}  // namespace testsupport
