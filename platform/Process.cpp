/*
 * Runs other programs without a shell and finds or signals the user's own processes through /proc.
 * A command held as text is split by SplitCommand into an argv vector, and ResolveProgram turns
 * argv[0] into a path by searching PATH. Start spawns a child that the caller later reaps with
 * WaitFor, while StartDetached forks twice so the program ends up as no child of ours. A process
 * is identified by its pid plus the start time from /proc/<pid>/stat: ListProcesses reports both,
 * and QuitProcess and TerminateProcess check the start time before signalling, so a reused pid is
 * not hit.
 */
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::proc {

std::vector<std::string> SplitCommand(const std::string& commandLine)
{
    std::vector<std::string> args;
    std::string current;
    bool inQuote = false;
    bool hasWord = false;
    // Counts a run of consecutive double quotes, whose meaning is settled at the first byte after
    // it. Three in a row emit one literal quote and restart the count, so `say """hi"""` splits
    // into say and "hi" with its quotes kept.
    int quotes = 0;
    for (char c : commandLine) {
        if (c == '"') {
            ++quotes;
            if (quotes == 3) {
                quotes = 0;
                current.push_back('"');
                hasWord = true;
            }
            continue;
        }
        // A run of exactly one quote toggles quoting, a run of two cancels out, and a run still
        // open at the end of the text does nothing. A word made only of quotes never sets hasWord,
        // so "" yields no argument.
        if (quotes == 1)
            inQuote = !inQuote;
        quotes = 0;
        if (!inQuote && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (hasWord)
                args.push_back(current);
            current.clear();
            hasWord = false;
        } else {
            current.push_back(c);
            hasWord = true;
        }
    }
    if (hasWord)
        args.push_back(current);
    return args;
}

std::string JoinArguments(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty())
            out.push_back(' ');
        if (a.empty() || a.find_first_of(" \t") != std::string::npos)
            out += "\"" + a + "\"";
        else
            out += a;
    }
    return out;
}

static std::string ReadLink(const std::string& path)
{
    // readlink adds no terminating NUL, so the buffer is cut to the returned length; a failure
    // gives "". The kernel appends " (deleted)" when a running executable was removed, and that
    // suffix is stripped.
    std::string buf(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0)
        return {};
    buf.resize(size_t(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        buf.resize(buf.size() - kDeleted.size());
    return buf;
}

std::string OwnExePath()
{
    // Initialised on the first call only, so later changes to the link are never seen.
    static const std::string path = ReadLink("/proc/self/exe");
    return path;
}

std::string ResolveProgram(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return program;
    const char* env = std::getenv("PATH");
    const std::string path = (env && *env) ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Runs while start <= size so the entry after the last ':' is visited; a trailing ':' yields a
    // final empty entry, which is skipped. Only a regular file that access() says the caller may
    // execute is a match.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {  // an empty entry would mean the working folder: never searched
            const std::string candidate = dir + "/" + program;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {
// argv as the exec family wants it; the strings stay owned by the vector.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}
}  // namespace

pid_t Start(const std::vector<std::string>& argv, const std::string& workDir)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::string program = ResolveProgram(argv[0]);
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    auto args = ArgPointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    // posix_spawn returns its error code instead of setting errno, so the code is copied into
    // errno; environ hands on the caller's own environment.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workDir)
{
    if (argv.empty()) {
        errno = EINVAL;
        return false;
    }
    const std::string program = ResolveProgram(argv[0]);
    if (program.empty()) {
        errno = ENOENT;
        return false;
    }
    auto args = ArgPointers(argv);
    // The grandchild reports a failed exec through this pipe; it closes on a good one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Only async-signal-safe calls between fork and exec: everything is prepared above.
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        return false;
    }
    if (child == 0) {
        close(report[0]);
        // The first child starts a new session and exits at once, so the grandchild loses its
        // parent and is adopted by init; exit code 127 reports that the second fork failed.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 127 : 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            const int err = errno;
            (void)!write(report[1], &err, sizeof err);
            _exit(127);
        }
        execve(program.c_str(), args.data(), environ);
        const int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    // With this copy closed, the read below ends only when the grandchild execs, reports an error
    // or exits.
    close(report[1]);
    int status = 0;
    // Reaping the short-lived first child, retrying on EINTR, keeps it from lingering as a zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A full errno value means chdir or execve failed in the grandchild; a read of 0 means exec
    // succeeded or no grandchild was made, which the first child's exit status tells apart.
    if (n == ssize_t(sizeof err)) {
        errno = err;
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ExitStatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    // Stopped or other statuses map to 255. Example: a child killed by SIGKILL (9) gives 137.
    return 255;
}

std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout, const std::function<void()>& pump,
                           std::chrono::milliseconds pollInterval)
{
    if (pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs; EINTR is retried, any other error ends the wait
        // with nothing. A timeout of 0 polls exactly once.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return ExitStatusOf(status);
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        if (pump)
            pump();
        std::this_thread::sleep_for(pollInterval);
    }
}

namespace {
// Field 22 of /proc/<pid>/stat, counted after the command name's closing parenthesis.
uint64_t StartTimeFromStat(const std::string& stat)
{
    // The last ')' is used because the command name may itself hold blanks or parentheses: "42 (a)
    // b) S 1 ..." continues at " S", field 3. A text with too few fields parses as 0.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    size_t pos = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (pos < stat.size() && stat[pos] == ' ')
            ++pos;
        if (field == 22)
            return std::strtoull(stat.c_str() + pos, nullptr, 10);
        while (pos < stat.size() && stat[pos] != ' ')
            ++pos;
    }
    return 0;
}

std::string ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buf[1024];
    ssize_t n;
    // Appending stops once 64 KiB is gathered; an unopenable file gives "".
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < 65536)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}
}  // namespace

uint64_t ProcessStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    return StartTimeFromStat(ReadSmallFile("/proc/" + std::to_string(pid) + "/stat"));
}

std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> list;
    DIR* d = opendir("/proc");
    if (!d)
        return list;
    const uid_t me = getuid();
    while (const dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0)
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        struct stat st {};
        // Only entries whose /proc directory owner equals getuid() are kept.
        if (stat(base.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        ProcessEntry entry;
        entry.pid = pid_t(pid);
        entry.startTime = StartTimeFromStat(ReadSmallFile(base + "/stat"));
        if (entry.startTime == 0)
            continue;  // gone meanwhile
        entry.exePath = ReadLink(base + "/exe");
        list.push_back(entry);
    }
    closedir(d);
    std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
    });
    return list;
}

static bool SignalProcess(pid_t pid, uint64_t startTime, int signal)
{
    if (pid <= 0)
        return false;
    // A start time of 0 skips the identity check; otherwise a pid now held by another process, or
    // by none, is not signalled.
    if (startTime != 0 && ProcessStartTime(pid) != startTime)
        return false;
    return kill(pid, signal) == 0;
}

bool QuitProcess(pid_t pid, uint64_t startTime) { return SignalProcess(pid, startTime, SIGINT); }

bool TerminateProcess(pid_t pid, uint64_t startTime) { return SignalProcess(pid, startTime, SIGKILL); }

}  // namespace platform::proc
