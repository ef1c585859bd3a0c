#include "platform/CloseSignals.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The first SIGTERM or SIGINT runs the close handler from the event loop, once; a second
// one ends the program at once, killed by that signal.
TEST(CloseSignalsTest, FirstSignalClosesFromTheEventLoopSecondEndsAtOnce)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::vector<int> closes;
        {
            platform::CloseSignals closer([&](int s) { closes.push_back(s); });
            ASSERT_TRUE(closer.Installed());
            ASSERT_EQ(raise(signal), 0);
            EXPECT_TRUE(closes.empty());  // never inside the handler
            EXPECT_TRUE(testsupport::WaitFor([&] { return !closes.empty(); }));
            EXPECT_EQ(closes, std::vector<int>{signal});
        }

        const pid_t pid = fork();
        if (pid == 0) {
            platform::CloseSignals closer([](int) {});
            raise(signal);
            raise(signal);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
        }
    }
}
