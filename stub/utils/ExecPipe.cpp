/*
 * Starts a program with posix_spawn on three fresh pipes, then polls it in a loop. Each round
 * checks for exit with a non-blocking waitpid and drains whatever output and error bytes are
 * waiting; it sleeps through the message pump only when neither pipe had more. The Pipes object
 * owns every pipe end and closes them when RunPiped returns, while the parent's copies of the
 * child's ends are closed right after the spawn. The callback sees each chunk and can set cancel,
 * which kills the child. After the child exits, the optional delay passes and both pipes are read
 * until a read takes everything waiting.
 */
#include "ExecPipe.h"

#include "UtilsPump.h"
#include "platform/Process.h"
#include "platform/SysError.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {

// Upper bound on one read in DrainPipe, so a single call takes at most this many bytes even when
// more are waiting.
constexpr size_t kMaxDrain = 30000;
// A longer command line fails with exit code 21 before anything is started.
constexpr size_t kMaxCommandLine = 32766;

// Trims blanks and drops one pair of enclosing double quotes, so `  "/opt/my tool"  ` gives
// `/opt/my tool`; a quote at only one end stays.
std::string Unquoted(const std::string& text)
{
    std::string t = platform::text::Trim(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

// The pipes of one run; every end is closed with the object.
struct Pipes {
    // Each pair is read end, then write end; -1 marks an end that is not open, which Close skips.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // Opens the pipes in order and stops at the first failure; pipes opened before it stay in the
    // object and the destructor closes them. Close-on-exec keeps these descriptors out of the
    // child except where dup2 places them on 0, 1 and 2.
    bool Open()
    {
        return ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
    }
    // Resetting to -1 means the early closes in RunPiped and the destructor never close the same
    // number twice.
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~Pipes()
    {
        for (int* p : {in, out, err}) {
            Close(p[0]);
            Close(p[1]);
        }
    }
};

// Starts the program with the pipes as its standard handles. The pid, or -1 with errno.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, Pipes& pipes)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the read end of the input pipe as stdin and the write ends of the other two
    // as stdout and stderr.
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    // argv points into the strings of args, which must outlive the spawn; the trailing null
    // pointer ends the vector as posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so the path must already be resolved; the child inherits
    // this process's environment.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error rather than setting errno, so it is copied into errno, which
    // the caller reads next.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

// Example: command "/opt/my tool" with parameters "-v" gives "/opt/my tool" in double quotes
// followed by " -v". The line is only used for the length check and the error text.
std::string BuildCommandLine(const std::string& command, const std::string& parameters)
{
    std::string line = Unquoted(command);
    if (line.find(' ') != std::string::npos && line.find('"') == std::string::npos)
        line = "\"" + line + "\"";
    if (!parameters.empty())
        line += " " + parameters;
    return line;
}

// FIONREAD tells how many bytes wait, so read never blocks on an empty pipe. Example: with 45,000
// bytes waiting, it reads 30,000 and returns true, so the caller reads again.
bool DrainPipe(int fd, std::string& text, bool& cancel, int32_t userValue, const TPipeOutputProc& callback)
{
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return false;
    std::string chunk(std::min<size_t>(size_t(waiting), kMaxDrain), '\0');
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0)
        return false;
    chunk.resize(size_t(n));
    text += chunk;
    if (callback)
        callback(userValue, chunk, cancel);
    return size_t(waiting) > size_t(n);
}

bool RunPiped(const std::string& command, const std::string& parameters, int /*showWindow*/, int& exitCode,
              std::string& output, std::string& errors, int delayAfterEndMs, int32_t userValue,
              const TPipeOutputProc& callback)
{
    // Both texts start empty, so results of an earlier run never mix into this one.
    output.clear();
    errors.clear();
    const std::string commandLine = BuildCommandLine(command, parameters);
    bool cancel = false;
    // Every failure to start ends here: exit code 21, errors holds the reason, and the callback
    // gets it once with a trailing CRLF.
    auto fail = [&](const std::string& text) {
        exitCode = 21;
        errors = text;
        if (callback)
            callback(userValue, errors + "\r\n", cancel);
        return false;
    };
    if (commandLine.size() > kMaxCommandLine)
        return fail("Command line is too long");

    // The program from its path, or from the search path (never the working folder).
    std::vector<std::string> args = platform::proc::SplitCommand(parameters);
    const std::string program = platform::proc::ResolveProgram(Unquoted(command));
    // argv[0] is the command as written without quotes, not the resolved path.
    args.insert(args.begin(), Unquoted(command));
    Pipes pipes;
    pid_t pid = -1;
    // ENOENT is the reason when the program cannot be resolved, since errno is not read on that
    // path.
    int startError = ENOENT;
    if (!program.empty() && pipes.Open()) {
        pid = Spawn(program, args, pipes);
        startError = errno;
    } else if (!program.empty()) {
        startError = errno;
    }
    // The error text holds at most the first 256 characters of the command line.
    if (pid < 0)
        return fail(commandLine.substr(0, 256) + " --- " + platform::SysErrorText(startError));
    ::setpriority(PRIO_PROCESS, id_t(pid), 19);  // idle priority
    // The child has its ends; ours of its input closes at once so a reader sees the end.
    Pipes::Close(pipes.in[0]);
    Pipes::Close(pipes.in[1]);
    Pipes::Close(pipes.out[1]);
    Pipes::Close(pipes.err[1]);

    // With a callback the wait stays at 1 ms so output reaches it quickly. Without one it starts
    // at 100 ms and drops by 10 ms in each round that brings new bytes, down to 10 ms.
    int interval = callback ? 1 : 100;
    bool running = true, killed = false;
    int status = 0;
    for (;;) {
        if (running) {
            // ECHILD also counts as ended, so a child that can no longer be waited for cannot keep
            // the loop alive.
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD))
                running = false;
        }
        const size_t before = output.size() + errors.size();
        const bool moreOut = DrainPipe(pipes.out[0], output, cancel, userValue, callback);
        const bool moreErr = DrainPipe(pipes.err[0], errors, cancel, userValue, callback);
        // killed prevents a second kill; the loop keeps draining until waitpid reports the killed
        // child.
        if (cancel && running && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (!running && !moreOut && !moreErr)
            break;
        if (output.size() + errors.size() > before && interval > 10)
            interval -= 10;
        // Sleeping is skipped while a pipe still has bytes waiting, so large output is read
        // without pauses.
        if (!moreOut && !moreErr)
            Utils::DelayPumped(interval, interval);
    }
    // A cancelled run reports 255, whatever status the kill produced.
    exitCode = killed ? 255 : platform::proc::ExitStatusOf(status);
    if (delayAfterEndMs > 0)
        Utils::DelayPumped(delayAfterEndMs, 0);
    while (DrainPipe(pipes.out[0], output, cancel, userValue, callback)) {
    }
    while (DrainPipe(pipes.err[0], errors, cancel, userValue, callback)) {
    }
    return exitCode == 0;
}
