/*
 * Tests platform::proc: splitting a command line into arguments and joining arguments back into
 * one, starting children and reading their exit status, and passing arguments without a shell. It
 * also covers detached starts, listing processes with their executables and start times, and
 * stopping a process only when its start time matches. The children are the wndpeer helper found
 * through ToolPath, driven by its exit, sleep and argsto commands.
 */
#include "platform/Process.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::proc;
using testsupport::ToolPath;

TEST(ProcessTest, SplitCommandTable)
{
    // Quotes group blanks and are dropped even inside a word ("a\"b c\"d" gives "ab cd"). Three
    // quotes in a row give one literal quote, an empty pair gives no argument, and an unterminated
    // quote runs to the end. Shell characters such as ';' and '|' are plain text.
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"/OriginExe=\"/home/u/My Files/setup\" /X=1", {"/OriginExe=/home/u/My Files/setup", "/X=1"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"\"quoted\"\"\"", {"\"quoted\""}},
        {"a \"\" b", {"a", "b"}},
        {"tab\tsep", {"tab", "sep"}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"caf\xC3\xA9 \xA0x", {"caf\xC3\xA9", "\xA0x"}},  // bytes above 0x7F are never blanks
        {"a; rm -rf / | b", {"a;", "rm", "-rf", "/", "|", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommand(c.line), c.args) << c.line;
}

TEST(ProcessTest, JoinArgumentsRoundTrips)
{
    // Only arguments that are empty or hold a blank or tab get quotes. The round trip drops empty
    // arguments, because SplitCommand yields nothing for "".
    const std::vector<std::vector<std::string>> cases = {
        {"/a", "b"}, {"with blank", "/x=1"}, {"", "x"}, {"tab\there"}, {}};
    const std::string expected[] = {"/a b", "\"with blank\" /x=1", "\"\" x", "\"tab\there\"", ""};
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(JoinArguments(cases[i]), expected[i]);
        std::vector<std::string> nonEmpty;
        for (const auto& a : cases[i])
            if (!a.empty())
                nonEmpty.push_back(a);
        EXPECT_EQ(SplitCommand(JoinArguments(cases[i])), nonEmpty);
    }
}

TEST(ProcessTest, StartWaitAndExitStatus)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"exit", "0"}, 0},
        {{"exit", "3"}, 3},
        {{"exit", "255"}, 255},
    };
    // Exit codes from 0 to 255 come back unchanged.
    for (const auto& c : cases) {
        std::vector<std::string> argv{ToolPath("wndpeer")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const pid_t pid = Start(argv);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitFor(pid, std::chrono::seconds(20)), c.status);
    }

    // A killed child reads as 128 + signal, never as success; the wait pumps meanwhile.
    const pid_t sleeper = Start({ToolPath("wndpeer"), "sleep"});
    ASSERT_GT(sleeper, 0);
    int pumps = 0;
    // Long enough that the first poll comes well inside it even on a busy machine.
    EXPECT_EQ(WaitFor(sleeper, std::chrono::milliseconds(500), [&] { ++pumps; }), std::nullopt);
    EXPECT_GT(pumps, 0);
    // The current start time is passed so TerminateProcess accepts the pid. SIGKILL then shows up
    // as 128 + 9.
    EXPECT_TRUE(TerminateProcess(sleeper, ProcessStartTime(sleeper)));
    EXPECT_EQ(WaitFor(sleeper, std::chrono::seconds(20)), 128 + SIGKILL);

    // Not our child, or no such program.
    EXPECT_EQ(WaitFor(1, std::chrono::milliseconds(0)), std::nullopt);
    // Start reports -1 for a missing path, a name that cannot be found, and an empty argument
    // list.
    EXPECT_EQ(Start({"/nonexistent/program"}), -1);
    EXPECT_EQ(Start({"no-such-program-anywhere"}), -1);
    EXPECT_EQ(Start({}), -1);
}

TEST(ProcessTest, ArgumentsArriveAsData)
{
    testsupport::TempDir dir;
    const std::string out = dir.file("args.txt");
    // argsto writes its working folder and then each argument on its own line. The exact output
    // proves that no shell expanded "$(touch x)", quotes or "*". It also proves the second Start
    // argument sets the working folder.
    const std::vector<std::string> argv{ToolPath("wndpeer"), "argsto", out, "a b", "$(touch x)", "'q'", "*"};
    const pid_t pid = Start(argv, dir.path());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitFor(pid, std::chrono::seconds(20)), 0);
    EXPECT_EQ(testsupport::ReadFile(out), dir.path() + "\na b\n$(touch x)\n'q'\n*\n");
}

TEST(ProcessTest, DetachedStartLeavesNoChildOfOurs)
{
    testsupport::TempDir dir;
    const std::string out = dir.file("detached.txt");
    ASSERT_TRUE(StartDetached({ToolPath("wndpeer"), "argsto", out, "x y"}, dir.path()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ReadFile(out) == dir.path() + "\nx y\n"; }));
    // No child is left for us to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_FALSE(StartDetached({"/nonexistent/program"}));
    // A failed detached start leaves errno set, here ENOENT for the missing program.
    EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessTest, ProcessListAndOwnExecutable)
{
    const std::string self = OwnExePath();
    EXPECT_EQ(self.rfind("/", 0), 0u);
    EXPECT_NE(self.find("platform_tests"), std::string::npos);

    const pid_t pid = Start({ToolPath("wndpeer"), "sleep"});
    ASSERT_GT(pid, 0);
    const auto list = ListProcesses();
    bool foundSelf = false, foundChild = false;
    for (const auto& p : list) {
        foundSelf |= p.pid == getpid() && p.exePath == self;
        foundChild |= p.pid == pid && p.exePath == ToolPath("wndpeer");
    }
    EXPECT_TRUE(foundSelf);
    EXPECT_TRUE(foundChild);
    // ListProcesses returns entries ordered by ascending start time.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1].startTime, list[i].startTime);
    // A wrong start time (a reused pid) is never signalled.
    EXPECT_FALSE(QuitProcess(pid, ProcessStartTime(pid) + 1));
    EXPECT_TRUE(QuitProcess(pid, ProcessStartTime(pid)));
    EXPECT_EQ(WaitFor(pid, std::chrono::seconds(20)), 128 + SIGINT);
    EXPECT_EQ(ProcessStartTime(pid), 0u);
}

TEST(ProcessTest, AppendedDataAndReplacedExecutables)
{
    testsupport::TempDir dir;
    // A payload appended to an executable leaves it runnable.
    const std::string copy = dir.file("with payload");
    // 4096 filler bytes and a trailer are appended after the helper's own bytes, and the copy must
    // still run and return 7.
    testsupport::WriteFile(copy, testsupport::ReadFile(ToolPath("wndpeer")) + std::string(4096, '\xA5') + "TRAILER");
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    const pid_t pid = Start({copy, "exit", "7"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, std::chrono::seconds(20)), 7);

    // A running program whose file was removed is still listed under its path.
    const std::string gone = dir.file("gone");
    testsupport::WriteFile(gone, testsupport::ReadFile(ToolPath("wndpeer")));
    ASSERT_EQ(chmod(gone.c_str(), 0700), 0);
    const pid_t sleeper = Start({gone, "sleep"});
    ASSERT_GT(sleeper, 0);
    // The executable is deleted while it runs, and ListProcesses must still report the path it
    // started from.
    ASSERT_EQ(unlink(gone.c_str()), 0);
    bool found = false;
    for (const auto& p : ListProcesses())
        found |= p.pid == sleeper && p.exePath == gone;
    EXPECT_TRUE(found);
    // Called without a start time, TerminateProcess still kills the child.
    EXPECT_TRUE(TerminateProcess(sleeper));
    EXPECT_EQ(WaitFor(sleeper, std::chrono::seconds(20)), 128 + SIGKILL);
}
