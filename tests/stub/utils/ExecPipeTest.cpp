/*
 * Tests the piped program runner. BuildCommandLine is checked on quoting alone. RunPiped starts
 * real programs and is checked for its result, exit code, separate output and error text, chunked
 * callback delivery, start failures, cancellation and how a bare name is found.
 */
#include "stub/utils/ExecPipe.h"

#include "TestSupport.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(ExecPipe, CommandLine)
{
    // A command with a blank is quoted. One already quoted is trimmed and kept. One holding its
    // own quote passes through untouched. Empty parameters add no trailing blank.
    const struct {
        const char* command;
        const char* parameters;
        const char* expected;
    } cases[] = {
        {"/opt/my tools/run", "-a b", "\"/opt/my tools/run\" -a b"},
        {"/usr/bin/env", "x", "/usr/bin/env x"},
        {"  \"/opt/my tools/run\"  ", "", "\"/opt/my tools/run\""},
        {"/opt/a\"b c", "p", "/opt/a\"b c p"},
        {"/bin/true", "", "/bin/true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCommandLine(c.command, c.parameters), c.expected) << c.command;
}

TEST(ExecPipe, RunsAndCollects)
{
    // ok is true only with exit code 0, and a process killed by signal 9 reports 128 + 9. The last
    // row shows /bin/echo gets $(), backquotes, ; | and * unexpanded.
    const struct {
        const char* name;
        std::string command, parameters;
        bool ok;
        int exitCode;
        std::string output, errors;
    } cases[] = {
        {"exit code and both streams", "/bin/sh", "-c \"echo out; echo err >&2; exit 3\"", false, 3, "out\n", "err\n"},
        {"success", "sh", "-c \"printf 'a b'\"", true, 0, "a b", ""},
        {"killed by a signal", "/bin/sh", "-c \"kill -9 $$\"", false, 128 + 9, "", ""},
        {"no shell between", "/bin/echo", "$(id) `id` ; | *", true, 0, "$(id) `id` ; | *\n", ""},
    };
    for (const auto& c : cases) {
        int exitCode = -1;
        std::string output, errors;
        EXPECT_EQ(RunPiped(c.command, c.parameters, 0, exitCode, output, errors), c.ok) << c.name;
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

TEST(ExecPipe, LargeOutputArrivesWholeThroughTheCallback)
{
    std::string seen;
    int calls = 0;
    int exitCode = -1;
    std::string output, errors;
    // 100,000 zeros arrive in callback calls of at most 30,000 bytes, each with user value 42, so
    // at least four calls, whose concatenation equals the collected output.
    ASSERT_TRUE(RunPiped("/bin/sh", "-c \"printf '%0100000d' 0\"", 0, exitCode, output, errors, 5, 42,
                         [&](int32_t user, const std::string& chunk, bool&) {
                             EXPECT_EQ(user, 42);
                             EXPECT_LE(chunk.size(), 30000u);
                             seen += chunk;
                             ++calls;
                         }));
    EXPECT_EQ(output, std::string(100000, '0'));
    EXPECT_EQ(seen, output);
    EXPECT_GE(calls, 4);
}

TEST(ExecPipe, FailuresAndCancel)
{
    int exitCode = -1;
    std::string output, errors, told;
    auto tell = [&](int32_t, const std::string& chunk, bool&) { told += chunk; };
    // A program that cannot start gives exit code 21 and an error text beginning with the command
    // line and " --- ". The callback receives that text plus a CR LF pair.
    EXPECT_FALSE(RunPiped("/nonexistent/prog", "x", 0, exitCode, output, errors, 0, 0, tell));
    EXPECT_EQ(exitCode, 21);
    EXPECT_EQ(errors.rfind("/nonexistent/prog x --- ", 0), 0u) << errors;
    EXPECT_EQ(told, errors + "\r\n");

    const std::string longLine(40000, 'x');
    // A 40,000-character parameter is refused with exit code 21 and a fixed message.
    EXPECT_FALSE(RunPiped("/bin/echo", longLine, 0, exitCode, output, errors));
    EXPECT_EQ(exitCode, 21);
    EXPECT_EQ(errors, "Command line is too long");

    // A name only runs from the search path, never from the working folder.
    testsupport::TempDir dir;
    std::filesystem::copy_file("/bin/true", dir.file("localtool"));
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(RunPiped("localtool", "", 0, exitCode, output, errors));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(exitCode, 21);

    // Cancel from the callback ends the program.
    const auto start = std::chrono::steady_clock::now();
    // The callback cancels at its first call, after "hi". The run returns false with 255 long
    // before the 30-second sleep ends.
    EXPECT_FALSE(RunPiped("/bin/sh", "-c \"echo hi; exec sleep 30\"", 0, exitCode, output, errors, 0, 0,
                          [](int32_t, const std::string&, bool& cancel) { cancel = true; }));
    EXPECT_EQ(exitCode, 255);
    EXPECT_EQ(output, "hi\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // A program path with a blank.
    platform::MakePath(dir.file("with blank"));
    std::filesystem::copy_file("/bin/true", dir.file("with blank/ok"));
    EXPECT_TRUE(RunPiped(dir.file("with blank/ok"), "", 0, exitCode, output, errors));
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
