#pragma once
// Another process that holds the registry lock of a folder, as a program that is slow to
// let go would, until Release(); it then runs after() (a write of its own, say) and ends.
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class RegLockHolder {
public:
    explicit RegLockHolder(const std::string& folder, const std::function<void()>& after = {})
    {
        int ready[2] = {-1, -1};
        int go[2] = {-1, -1};
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open((folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            if (::write(ready[1], &c, 1) != 1)
                _exit(2);
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }  // until the test lets go or ends
            ::flock(fd, LOCK_UN);
            if (after)
                after();
            _exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        char c = 0;
        m_held = m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~RegLockHolder() { Release(); }
    RegLockHolder(const RegLockHolder&) = delete;
    RegLockHolder& operator=(const RegLockHolder&) = delete;

    bool Held() const { return m_held; }

    // Lets go of the lock and waits for the process to end; its exit code (-1 when gone).
    int Release()
    {
        if (m_pid <= 0)
            return -1;
        ::close(m_go);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    bool m_held = false;
};

}  // namespace testsupport
