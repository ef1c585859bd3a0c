/*
 * Tests the stub's process-wide helpers: the progress callback that drives two Qt bars, the
 * progress object and its three sinks, debug-log naming and writing, and posts to a monitor
 * window. Each test that sets one of these globals puts it back before it ends, so later tests see
 * it unset. Those globals are the bars, the log file and switch, the indent, the progress string,
 * the monitor window and message, and the pump hooks.
 */
#include "stub/StubGlob.h"

#include "TestSupport.h"
#include "stub/utils/UtilsPump.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QProgressBar>
#include <fstream>
#include <sstream>

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Pumping advances a fake clock instead of sleeping.
class PumpFake {
public:
    // The clock reads now, and each yield advances it by the asked milliseconds, at least 1, so
    // zero delays still move time and any wait on the clock ends.
    PumpFake()
    {
        Utils::SetPerfTimeSource([this] { return now; });
        Utils::SetYieldXHook([this](int ms) {
            ++pumps;
            now += std::max(ms, 1);
        });
    }
    // Both hooks capture this, so they must be cleared before the object is gone.
    ~PumpFake()
    {
        Utils::SetPerfTimeSource(nullptr);
        Utils::SetYieldXHook(nullptr);
    }
    int64_t now = 0;
    int pumps = 0;
};

// "dd/mm/yy HH:NN:SS " + thread id right-aligned in at least 5 + indent + text + CR.
bool WholeLogLine(const std::string& l)
{
    // Digits may be any value, but separators must match; the line must end in CR because getline
    // strips only the LF.
    const std::string shape = "00/00/00 00:00:00 ";
    if (l.size() < shape.size() + 5 || l.back() != '\r')
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit((unsigned char)l[i]) : l[i] != shape[i])
            return false;
    size_t i = shape.size();
    const size_t idStart = i;
    // Padding plus id digits must be at least 5 wide: "  123" passes, "  12" fails.
    while (i < l.size() && l[i] == ' ')
        ++i;
    while (i < l.size() && std::isdigit((unsigned char)l[i]))
        ++i;
    if (i - idStart < 5 || !std::isdigit((unsigned char)l[i - 1]))
        return false;
    // After the id come one of the two indents the test uses, then either the parent's line or a
    // child line whose first run of 100 x's is its end; two lines run together would put that run
    // earlier.
    std::string rest = l.substr(i, l.size() - 1 - i);
    if (rest.rfind("   ", 0) != 0 && rest.rfind(" X ", 0) != 0)
        return false;
    rest = rest.substr(3);
    return rest == "parent" || (rest.rfind("child ", 0) == 0 && rest.size() > 100 && rest.find(std::string(100, 'x')) == rest.size() - 100);
}

}  // namespace

TEST(StubGlob, ProgressCallbackDrivesBothBars)
{
    QProgressBar bar1, bar2;
    SetProgressBars(&bar1, &bar2);
    // Event 0 sets the first bar's maximum and position; each event 1 steps the first bar by one
    // and moves the second bar through 1..5, wrapping to 0.
    ProgressCallback(0, 0, 10, 0, 1, {});
    EXPECT_EQ(bar1.maximum(), 10);
    EXPECT_EQ(bar2.maximum(), 5);
    std::vector<int> cycle;
    for (int i = 0; i < 7; ++i) {
        ProgressCallback(1, 0, 0, 0, 0, "ignored");
        cycle.push_back(bar2.value());
    }
    EXPECT_EQ(bar1.value(), 7);
    EXPECT_EQ(cycle, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));

    // The whole int range, and steps stop at the maximum.
    ProgressCallback(0, 0, 70000, 69999, 2, {});
    EXPECT_EQ(bar1.maximum(), 70000);
    EXPECT_EQ(bar1.value(), 69999);
    EXPECT_EQ(bar2.value(), 0);
    ProgressCallback(1, 0, 0, 0, 0, {});
    EXPECT_EQ(bar1.value(), 70000);
    ProgressCallback(7, 0, 5, 5, 5, {});  // other events change nothing
    EXPECT_EQ(bar1.maximum(), 70000);

    SetProgressBars(nullptr, nullptr);
    ProgressCallback(1, 0, 0, 0, 0, {});  // no bars: nothing to drive
}

TEST(StubGlob, ProgressObjectReportsToTheFirstSinkSet)
{
    PumpFake pump;
    std::vector<std::string> plain, events;
    // Only event, maximum, position, step and text are recorded. Start(3, 9) reports maximum 9 at
    // position 3 with step 1, and SetCaption never reaches this sink.
    TProgBar bar([&](int event, int, int maximum, int position, int step, const std::string& text) {
        plain.push_back(std::to_string(event) + "," + std::to_string(maximum) + "," + std::to_string(position) + "," +
                        std::to_string(step) + "," + text);
    });
    bar.Start(3, 9);
    bar.Step("file");
    bar.SetCaption("caption");
    bar.Finish(0, 0);
    EXPECT_EQ(plain, (std::vector<std::string>{"0,9,3,1,", "1,0,0,0,file", "0,0,0,1,"}));
    EXPECT_GE(pump.pumps, 7);  // every zero delay still pumps

    // Once set, OnEvent takes the events in place of the plain callback, and it also gets
    // captions, as event 5.
    bar.OnEvent = [&](TProgBar* sender, int event, int value, int value2, const std::string& text) {
        EXPECT_EQ(sender, &bar);
        events.push_back(std::to_string(event) + "," + std::to_string(value) + "," + std::to_string(value2) + "," + text);
    };
    plain.clear();
    bar.Start(1, 2);
    bar.SetCaption("c");
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"1,1,2,", "5,0,0,c"}));

    KProgBar::ClearProgressString();
    // A nonzero TargetWnd sends steps to the shared progress string, keyed by the window, and
    // OnEvent hears nothing.
    bar.TargetWnd = 4711;
    events.clear();
    bar.Step("x|y");
    EXPECT_TRUE(events.empty());
    const std::string entries = KProgBar::ProgressString();
    EXPECT_NE(entries.find("4711="), std::string::npos) << entries;
    EXPECT_NE(entries.find("x|y"), std::string::npos) << entries;
    bar.Reset();
    EXPECT_EQ(bar.TargetWnd, 0);
    KProgBar::ClearProgressString();
    bar.OnEvent = nullptr;
}

TEST(StubGlob, DebugLogFileNames)
{
    // The log name is X_ + the file name without its last extension + .log, beside the program; an
    // upper-case X_ is not doubled, a lower-case x_ is, and a dot in a folder name is ignored.
    const std::pair<const char*, const char*> cases[] = {{"/opt/app/agent", "/opt/app/X_agent.log"},
                                                         {"/opt/app/X_agent", "/opt/app/X_agent.log"},
                                                         {"/opt/app/x_agent", "/opt/app/X_x_agent.log"},
                                                         {"/opt/app/setup.bin", "/opt/app/X_setup.log"},
                                                         {"/opt/a.b/X_setup.bin", "/opt/a.b/X_setup.log"}};
    for (const auto& [exe, log] : cases)
        EXPECT_EQ(DebugLogFileNameFor(exe), log);
}

TEST(StubGlob, DebugLogLinesStayWholeAcrossProcesses)
{
    TempDir dir;
    const std::string log = dir.file("X_agent.log");
    StubGlob::SetDebugLogFileName(log);
    DebugLogOn = false;
    WriteDebugLog("not written");
    EXPECT_FALSE(std::ifstream(log).good());

    DebugLogOn = true;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        // Two children write 200 long lines each into one file at the same time, so a torn line
        // fails the shape check; _exit skips the framework's exit handling in the child.
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < 200; ++i)
                WriteDebugLog("child " + std::to_string(c) + " line " + std::to_string(i) + std::string(100, 'x'));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    SetLogIndent(" X ");
    WriteDebugLog("parent");
    SetLogIndent("   ");
    DebugLogOn = false;
    StubGlob::SetDebugLogFileName({});

    std::istringstream in(ReadFile(log));
    std::string l;
    int count = 0;
    while (std::getline(in, l)) {
        EXPECT_TRUE(WholeLogLine(l)) << l;
        ++count;
    }
    // 2 × 200 child lines plus the parent's one.
    EXPECT_EQ(count, 401);
}

TEST(StubGlob, MonitorReceivesEventsOnlyOnceRegistered)
{
    platform::wnd::LinkedWindow monitor;
    ASSERT_TRUE(monitor.Register("Test.Monitor.Window")) << monitor.errorText();
    std::vector<std::pair<int64_t, int64_t>> received;
    monitor.OnMessage = [&](const platform::wnd::WindowMessage& m) {
        received.emplace_back(m.wParam, m.lParam);
        return 0;
    };
    // A post is dropped while the window or the message is 0, so only the two install posts
    // arrive, in order, each with 42 as wParam and the posted value as lParam.
    MonitorWnd = 0;
    MonitorMsg = 1125;
    PostToMonitor(kMonitorInfoDownload, 1);
    MonitorWnd = monitor.handle();
    MonitorMsg = 0;
    PostToMonitor(kMonitorInfoDownload, 1);
    MonitorMsg = 2000;
    PostToMonitor(kMonitorInstall, 1);
    PostToMonitor(kMonitorInstall, 2);
    EXPECT_TRUE(testsupport::WaitFor([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, (std::vector<std::pair<int64_t, int64_t>>{{42, 1}, {42, 2}}));
    MonitorWnd = 0;
    MonitorMsg = 0;
}
