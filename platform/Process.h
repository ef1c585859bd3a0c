#pragma once
// Starting, waiting for and finding processes. Nothing here goes through a shell: a
// program gets its arguments as a vector, and a command line held as one text is split
// with fixed quoting rules first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::proc {

// Splits a command line: blanks and tabs separate arguments, double quotes group (and are
// removed, also inside a word), three double quotes in a row stand for one literal quote.
// Empty arguments are dropped.
std::vector<std::string> SplitCommand(const std::string& commandLine);

// Joins arguments with one blank; an argument that is empty or holds a blank or tab is
// put in double quotes.
std::string JoinArguments(const std::vector<std::string>& args);

// The program's own executable, from /proc/self/exe, read once (" (deleted)" removed).
std::string OwnExePath();

// The absolute path a program name would run: a name with "/" as it stands, else the
// first executable match on $PATH. "" when none.
std::string ResolveProgram(const std::string& program);

// Starts argv[0] with the arguments argv[1..], the inherited environment and working
// folder (or `workDir` when given). Returns the pid, or -1 with errno set.
pid_t Start(const std::vector<std::string>& argv, const std::string& workDir = {});

// Starts a process that is not our child (it is adopted by init), so it never becomes a
// zombie of ours. True when the program could be run.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workDir = {});

// Exit status of a process: its exit code, or 128 + signal number when a signal ended it,
// so a crash never reads as success.
int ExitStatusOf(int waitStatus);

// Waits for the child `pid` only (never for any other child), calling `pump` between
// polls. Nothing when the time runs out first (timeout < 0 waits for ever) or the pid is
// not our child.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout,
                           const std::function<void()>& pump = {},
                           std::chrono::milliseconds pollInterval = std::chrono::milliseconds(10));

// One process of our own user as /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    std::string exePath;      // "" when the link cannot be read
    uint64_t startTime = 0;   // clock ticks after boot; tells a reused pid apart
};
// Our user's processes, oldest first (then by pid).
std::vector<ProcessEntry> ListProcesses();
// Start time of a process, 0 when it does not exist.
uint64_t ProcessStartTime(pid_t pid);

// Asking another program to stop. A program with a registered window is asked through a
// close message to that window (the caller's business); these map the remaining requests
// onto signals:
//   quit      -> SIGINT  (the program may clean up and exit on its own terms)
//   terminate -> SIGKILL (immediate, as a forced termination is)
// When startTime is not 0 the process must still have that start time (pid not reused).
bool QuitProcess(pid_t pid, uint64_t startTime = 0);
bool TerminateProcess(pid_t pid, uint64_t startTime = 0);

}  // namespace platform::proc
