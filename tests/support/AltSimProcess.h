#pragma once
// The simulated altimeter (tools/altsim) as a child process, and a reader of the log of
// replies it writes. Header only, so the benchmarks use it as well as the tests.
#include "platform/Folders.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// Starts argv[0] with argv and its output to /dev/null (its errors too when quietErrors);
// the process id, or -1 when it cannot start.
inline pid_t SpawnQuiet(std::vector<std::string> argv, bool quietErrors)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs argv[0] with argv, quietly, to its end: its exit code, or -1 when it could not
// start or did not exit normally.
inline int RunQuiet(std::vector<std::string> argv)
{
    const pid_t pid = SpawnQuiet(std::move(argv), true);
    if (pid <= 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One altsim linked as COM<port> in the ports folder; stopped and reaped with the object.
class AltSimProcess {
public:
    AltSimProcess(const std::string& program, unsigned port, std::vector<std::string> args)
        : m_link(platform::PortsDir() + "/COM" + std::to_string(port))
    {
        platform::MakePath(platform::PortsDir());
        args.insert(args.begin(), {program, "--ports", platform::PortsDir(), "--port", std::to_string(port)});
        m_pid = SpawnQuiet(std::move(args), false);
        // Its port link appears once the pty is ready; give a loaded machine ten seconds.
        struct stat st {};
        for (int i = 0; m_pid > 0 && i < 10000 && lstat(m_link.c_str(), &st) != 0; ++i)
            ::usleep(1000);
    }
    ~AltSimProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    AltSimProcess(const AltSimProcess&) = delete;
    AltSimProcess& operator=(const AltSimProcess&) = delete;

    // True when the process runs and its port link is there.
    bool Started() const
    {
        struct stat st {};
        return m_pid > 0 && lstat(m_link.c_str(), &st) == 0;
    }
    const std::string& Link() const { return m_link; }

private:
    std::string m_link;
    pid_t m_pid = -1;
};

// One line of altsim's log: <local date and time> TAB <monotonic us> TAB <escaped reply>.
struct LoggedReply {
    int64_t monotonicUs = 0;
    std::string escaped;  // as written: \r, \n, \t, \\ and \xHH
    std::string reply;    // the bytes sent
};

inline std::string UnescapeAltSimText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += e;
    }
    return out;
}

// The replies of the log, in the order they were sent; lines that do not parse are skipped.
inline std::vector<LoggedReply> ReadAltSimLog(const std::string& path)
{
    std::vector<LoggedReply> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto t1 = line.find('\t');
        const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        LoggedReply r;
        r.monotonicUs = std::stoll(line.substr(t1 + 1, t2 - t1 - 1));
        r.escaped = line.substr(t2 + 1);
        r.reply = UnescapeAltSimText(r.escaped);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace testsupport
