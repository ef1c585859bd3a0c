#pragma once
// Real programs started by the stub's end-to-end tests: run one to its end, and end all that
// still run from an install folder, so that a failed test leaves nothing running.
#include "TestSupport.h"
#include "platform/Process.h"

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace stubtest {

// Runs a program to its end; one that overruns the deadline is killed and reaped.
inline std::optional<int> RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds deadline)
{
    const pid_t pid = platform::proc::Start(argv);
    if (pid < 0)
        return std::nullopt;
    auto rc = platform::proc::WaitFor(pid, deadline);
    if (!rc) {
        ::kill(pid, SIGKILL);
        platform::proc::WaitFor(pid, std::chrono::milliseconds(-1));
    }
    return rc;
}

// Ends every program whose executable lies in the folder (canonical, with its trailing
// "/"), looking again until none is left: one ended between the listing and the kill may
// just have started the next. False when some still run at the deadline.
inline bool EndProgramsRunningFrom(const std::string& folder, std::chrono::milliseconds deadline)
{
    return testsupport::WaitFor(
        [&] {
            bool left = false;
            for (const auto& p : platform::proc::ListProcesses())
                if (p.exePath.rfind(folder, 0) == 0) {
                    platform::proc::TerminateProcess(p.pid, p.startTime);
                    left = true;
                }
            return !left;
        },
        deadline);
}

}  // namespace stubtest
