/*
 * Tests the process and window lookup helpers, first on fixed data (window scoring, tasklist
 * output, window enumeration) and then on live copies of the wndpeer test program. ProcessPeers
 * copies that program under a name unique to this test process and starts it. It waits until /proc
 * shows the copy and kills every process it started in TearDown, so lookups by name see only these
 * copies. The live tests find copies by name or path through several routes, end them by signal or
 * window message, and talk to the peer's window through a registered sink window.
 */
#include "stub/utils/Process.h"

#include "TestSupport.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/WindowLink.h"
#include "stub/utils/ProcessViewer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using testsupport::WaitFor;
namespace proc = platform::proc;
namespace wnd = platform::wnd;

namespace {

// Windows are added in the order 2, 5, 1, 3, 4, 6, and Scores stays parallel to Windows. In this
// table, having no owner adds 4 (window 6), a caption adds 2 and visibility adds 1 (window 5
// scores 3, window 2 scores 1). Window 1 scores 23, the written (1+4)*4 + 2 + 1.
TEST(Process, AnalizerScores)
{
    // 1 main window owning dialogs 2, 3, 4; tool window 5 owned by 2; 6 hidden, no caption.
    const std::map<wnd::Handle, wnd::Handle> owner = {{2, 1}, {3, 1}, {4, 1}, {5, 2}};
    const std::map<wnd::Handle, bool> captioned = {{1, true}, {2, false}, {3, false}, {4, false}, {5, true}, {6, false}};
    const std::map<wnd::Handle, bool> visible = {{1, true}, {2, true}, {3, false}, {4, false}, {5, true}, {6, false}};
    TAnalizer a(77);
    for (wnd::Handle h : {2, 5, 1, 3, 4, 6})
        ASSERT_TRUE(a.Add(h));
    a.Score([&](wnd::Handle h) { return owner.count(h) ? owner.at(h) : wnd::Handle(0); },
            [&](wnd::Handle h) { return captioned.at(h); }, [&](wnd::Handle h) { return visible.at(h); });
    const std::map<wnd::Handle, int> expected = {{1, (1 + 4) * 4 + 2 + 1}, {2, 1}, {5, 3}, {3, 0}, {4, 0}, {6, 4}};
    for (int i = 0; i < a.Count; ++i)
        EXPECT_EQ(a.Scores[size_t(i)], expected.at(a.Windows[size_t(i)])) << a.Windows[size_t(i)];
    // The highest score wins.
    EXPECT_EQ(a.MainWindow(), 1);

    TAnalizer tie(1);
    tie.Add(8);
    tie.Add(9);
    tie.Score([](wnd::Handle) { return wnd::Handle(0); }, [](wnd::Handle) { return true; }, [](wnd::Handle) { return true; });
    // Equal scores keep the window added first.
    EXPECT_EQ(tie.MainWindow(), 8);

    TAnalizer none(1);
    // No windows gives handle 0.
    EXPECT_EQ(none.MainWindow(), 0);

    TAnalizer full(1);
    int added = 0;
    for (int i = 1; i <= 2002; ++i)
        added += full.Add(i) ? 1 : 0;
    // Add refuses the 2002nd window, leaving Count at 2001.
    EXPECT_EQ(added, 2001);
    EXPECT_EQ(full.Count, 2001);
}

// PidFromTasklist reads CSV lines, skips the header row and compares names without regard to case
// or folder. It returns the last match, or the first one when the flag is true: setup.exe gives
// 200, or 100 as first.
TEST(Process, TasklistListing)
{
    const std::string out =
        "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
        "\"System\",\"4\",\"Services\",\"0\",\"1,234 K\"\r\n"
        "\"setup.exe\",\"100\",\"Console\",\"1\",\"5,000 K\"\r\n"
        "\"other.exe\",\"150\",\"Console\",\"1\",\"5,000 K\"\r\n"
        "\"SETUP.EXE\",\"200\",\"Console\",\"1\",\"5,000 K\"\r\n";
    EXPECT_EQ(PidFromTasklist(out, "setup.exe", false), 200);
    EXPECT_EQ(PidFromTasklist(out, "setup.exe", true), 100);
    EXPECT_EQ(PidFromTasklist(out, "C:/x/other.exe", false), 150);
    EXPECT_EQ(PidFromTasklist(out, "missing.exe", false), 0);
    EXPECT_EQ(PidFromTasklist(out, "Image Name", false), 0);
    EXPECT_EQ(PidFromTasklist("", "setup.exe", false), 0);
}

// Copies of the test peer under names no other process has, so lookups by name are exact.
class ProcessPeers : public ::testing::Test {
protected:
    // Gives the copy owner read, write and execute rights so it can be started.
    std::string Copy(const std::string& name)
    {
        const std::string path = dir.file(name);
        std::filesystem::copy_file(testsupport::ToolPath("wndpeer"), path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Records the pid before waiting, so TearDown still kills it if the wait fails.
    pid_t Run(const std::vector<std::string>& argv)
    {
        const pid_t pid = proc::Start(argv);
        EXPECT_GT(pid, 0);
        started.push_back(pid);
        // Running once /proc shows the copy's own file.
        EXPECT_TRUE(WaitFor([&] { return processviewer::ExePathOfPid(pid) == argv[0]; }));
        return pid;
    }
    // True when the process exits within 10 s.
    bool Gone(pid_t pid) { return proc::WaitFor(pid, std::chrono::seconds(10)).has_value(); }
    // kill fails for a process already reaped, and then there is nothing to wait for.
    void TearDown() override
    {
        for (pid_t pid : started)
            if (::kill(pid, SIGKILL) == 0)
                proc::WaitFor(pid, std::chrono::seconds(10));
    }
    testsupport::TempDir dir;
    // The test process's pid keeps names apart between test processes running at the same time.
    std::string unique = "peer" + std::to_string(::getpid());
    std::vector<pid_t> started;
};

// second was started last, so plain lookups return it and the first-listed flag returns first.
// With the full-path flag a bare name matches nothing, while quoted, padded and upper-case names
// still match. The tasklist route compares only the file name.
TEST_F(ProcessPeers, FindsByNameAndPathLatestFirst)
{
    const std::string path = Copy(unique + "a");
    const std::string name = unique + "a";
    const pid_t first = Run({path, "sleep"});
    const pid_t second = Run({path, "sleep"});
    const struct {
        const char* what;
        int32_t found;
        int32_t expected;
    } cases[] = {
        {"name list by name", FindPIDByNameList(name, false, false), second},
        {"name list, first listed", FindPIDByNameList(name, false, true), first},
        {"name list by path with full paths", FindPIDByNameList(path, true, false), second},
        {"name list: bare name against full paths", FindPIDByNameList(name, true, false), 0},
        {"name list: quoted and padded", FindPIDByNameList("  \"" + path + "\" ", false, false), second},
        {"name list: upper case", FindPIDByNameList(platform::text::UpperCase(name), false, false), second},
        {"toolhelp by name", FindPIDByToolhelp(name, false, false), second},
        {"toolhelp first listed", FindPIDByToolhelp(name, false, true), first},
        {"toolhelp full path only", FindPIDByToolhelp(name, true, false), 0},
        {"toolhelp path", FindPIDByToolhelp(path, true, true), first},
        {"psapi", FindPIDByPsAPI(path, false, false), second},
        {"tasklist ignores the folder", FindPIDByTasklist("/elsewhere/" + name, false), second},
        // Names that exist nowhere match nothing, even though neither has a canonical form.
        {"unknown name", FindPIDByNameList("no-such-program-" + unique, false, false), 0},
        {"unknown path", FindPIDByNameList("/no/such/" + name, true, false), 0},
        {"empty", FindPIDByNameList("", false, false), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
    EXPECT_TRUE(IsExeRunning(name));
    EXPECT_TRUE(IsExeRunningToolhelp(path));
    EXPECT_FALSE(IsExeRunning("no-such-program-" + unique));

    // GetProcessNameList writes bar-delimited items: name=pid with the second flag, and full paths
    // with the first.
    std::string list;
    GetProcessNameList(false, true, list);
    EXPECT_NE(list.find("|" + name + "=" + std::to_string(second) + "|"), std::string::npos);
    GetProcessNameList(true, false, list);
    EXPECT_NE(list.find("|" + path + "|"), std::string::npos);
    const auto ids = EnumProcessIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), int32_t(first)), ids.end());
}

// After the rename the file at path is not the one running, yet lookups by path still give the
// running pid and TerminateExe by path ends it.
TEST_F(ProcessPeers, ReplacedFileStillFoundByPath)
{
    const std::string path = Copy(unique + "r");
    const pid_t pid = Run({path, "sleep"});
    // The update writes a new file over the running one.
    testsupport::WriteFile(dir.file("new"), "new version");
    std::filesystem::rename(dir.file("new"), path);
    EXPECT_EQ(FindPIDByNameList(path, true, false), pid);
    EXPECT_EQ(FindPIDByToolhelp(path, true, false), pid);
    EXPECT_TRUE(TerminateExe(path, true));
    EXPECT_TRUE(Gone(pid));
}

// TerminateExe ends the process by SIGKILL, and QuitExe ends one without a window by SIGINT.
// proc::WaitFor reports a signal death as 128 plus the signal number.
TEST_F(ProcessPeers, TerminateQuitAndWait)
{
    const std::string path = Copy(unique + "t");
    const std::string name = unique + "t";
    pid_t pid = Run({path, "sleep"});
    EXPECT_FALSE(TerminateExe("no-such-program-" + unique, false));
    EXPECT_TRUE(TerminateExe(name, false));
    EXPECT_EQ(proc::WaitFor(pid, std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_FALSE(IsExeRunning(name));

    // Quitting a program without a window: SIGINT.
    pid = Run({path, "sleep"});
    EXPECT_TRUE(QuitExe(name, false));
    EXPECT_EQ(proc::WaitFor(pid, std::chrono::seconds(10)), 128 + SIGINT);

    // Waiting: at once when gone, at least the time-out otherwise (0 meaning one second).
    // The upper bounds only tell "returned" from "waited the long time-out or for ever":
    // a loaded machine may take a while over each look at the process list.
    auto timed = [&](int timeoutMs) {
        const auto start = std::chrono::steady_clock::now();
        WaitForExeExit(name, timeoutMs);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // The copy has just been killed, so this must return long before the 120 s time-out.
    EXPECT_LT(timed(120000), 60000);
    // This copy is left running; TearDown kills it.
    pid = Run({path, "sleep"});
    const auto waited = timed(300);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 60000);
    const auto waitedDefault = timed(0);
    EXPECT_GE(waitedDefault, 1000);
    EXPECT_LT(waitedDefault, 60000);
}

// The sink window registered as DovTest.Sink receives the peer's replies, which its handler
// collects in replies. The peer's window is found by its unique class name.
TEST_F(ProcessPeers, WindowsOfAProgram)
{
    const std::string path = Copy(unique + "w");
    const std::string name = unique + "w";
    const std::string className = "DovTest.Window." + unique;
    wnd::LinkedWindow sink;
    ASSERT_TRUE(sink.Register("DovTest.Sink"));
    std::vector<wnd::WindowMessage> replies;
    sink.OnMessage = [&](const wnd::WindowMessage& m) -> int64_t {
        replies.push_back(m);
        return 0;
    };
    const pid_t pid = Run({path, "window", className});
    ASSERT_TRUE(WaitFor([&] { return wnd::FindWindow(className) != 0; }));
    const wnd::Handle window = wnd::FindWindow(className);

    EXPECT_EQ(FindMainWindowOfExe(name, false, false), window);
    EXPECT_EQ(FindMainWindowOfExe(path, true, false), window);
    EXPECT_EQ(FindMainWindowOfExe("no-such-program-" + unique, false, false), 0);
    EXPECT_EQ(GetProcessExeName(window), name);

    // The message arrives with its parameters (the peer answers lParam + 1).
    const uint32_t postBack = wnd::RegisterWindowMessage("DovTest.PostBack");
    ASSERT_TRUE(PostProcessMessage(name, false, postBack, 15, 255));
    ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }));
    // The reply carries wParam unchanged and lParam 255 + 1 = 256.
    EXPECT_EQ(replies[0].wParam, 15);
    EXPECT_EQ(replies[0].lParam, 256);
    // The peer is still there afterwards to take the quit message posted below.
    EXPECT_TRUE(CloseExe(name, false, 0));
    EXPECT_FALSE(CloseExe("no-such-program-" + unique, false, 0));

    std::string list;
    // With the first flag the items are name=pid, with the second name=window handle.
    GetWindowProcessList(true, false, list);
    EXPECT_NE(list.find("|" + name + "=" + std::to_string(pid) + "|"), std::string::npos);
    GetWindowProcessList(false, true, list);
    EXPECT_NE(list.find("|" + name + "=" + std::to_string(window) + "|"), std::string::npos);
    TProcessData data;
    // ListWindows fills bar-delimited lists for the named program; its window's class and a
    // visible flag of 1 must appear.
    ListWindows(false, name, 0, data);
    EXPECT_NE(data.ClassList.find("|" + className + "|"), std::string::npos);
    EXPECT_NE(data.VisibleList.find("1"), std::string::npos);

    // Waiting while the window exists ends when the program has gone.
    const uint32_t quit = wnd::RegisterWindowMessage("DovTest.Quit");
    ASSERT_TRUE(PostProcessMessage(name, false, quit, 0, 0));
    // Returns once the window has gone; the next lines check that the program went with it.
    WaitWhileWindowExists(className, std::nullopt);
    EXPECT_EQ(wnd::FindWindow(className), 0);
    EXPECT_TRUE(Gone(pid));
    // Posting to a program that has exited fails.
    EXPECT_FALSE(PostProcessMessage(name, false, postBack, 1, 2));
}

// Windows are made for this very process, with odd handles visible, hence "|1|0|".
TEST(ProcessViewer, EnumerationRules)
{
    const pid_t me = ::getpid();
    const std::string myName = std::filesystem::path(processviewer::ExePathOfPid(me)).filename().string();
    auto window = [&](wnd::Handle h, const std::string& cls) {
        wnd::WindowInfo w;
        w.handle = h;
        w.pid = me;
        w.threadId = 9;
        w.className = cls;
        w.caption = "cap";
        w.visible = h % 2;
        return w;
    };
    TProcessData data;
    // InitProcessData resets each list to a single bar.
    InitProcessData(data);
    EXPECT_EQ(data.PidList, "|");
    EXPECT_EQ(data.VisibleList, "|");
    // With ListAll every window adds one item to each parallel list.
    data.ListAll = true;
    EXPECT_TRUE(ProcessViewerEnumProc(window(1, "A"), data));
    EXPECT_TRUE(ProcessViewerEnumProc(window(2, "B"), data));
    EXPECT_EQ(data.HandleList, "|1|2|");
    EXPECT_EQ(data.ClassList, "|A|B|");
    EXPECT_EQ(data.VisibleList, "|1|0|");
    EXPECT_EQ(data.ThreadList, "|9|9|");

    // Not listing all: one item per executable, stopping at the name (exact case) or pid.
    InitProcessData(data);
    data.ExeName = platform::text::UpperCase(myName);
    data.ProcessId = 0;
    EXPECT_TRUE(ProcessViewerEnumProc(window(1, "A"), data));
    EXPECT_TRUE(ProcessViewerEnumProc(window(2, "B"), data));
    EXPECT_EQ(data.HandleList, "|1|");
    data.ExeName = myName;
    // The exact name matches, so the enumeration stops and returns false; the upper-case name only
    // limited the list to one item.
    EXPECT_FALSE(ProcessViewerEnumProc(window(3, "C"), data));
    InitProcessData(data);
    data.ProcessId = me;
    // A matching pid stops it as well.
    EXPECT_FALSE(ProcessViewerEnumProc(window(4, "D"), data));
}

}  // namespace
