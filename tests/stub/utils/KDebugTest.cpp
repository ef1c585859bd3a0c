/*
 * Tests the stub's debug output. Lines are sent as pieces to a window registered under the debug
 * viewer class, and FakeViewer keeps each piece sent with wParam 1, in arrival order. The tests
 * cover splitting into pieces, the line formats, quiet writing with no viewer, std::cout after
 * InitDebugSink, whole lines from two threads, a viewer that never answers, and the debug file's
 * location and link refusal.
 */
#include "stub/utils/KDebug.h"

#include "platform/WindowLink.h"

#include "TestSupport.h"
#include "platform/TempFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

using namespace platform;

namespace {
// A debug viewer in this process: collects every piece it is sent.
class FakeViewer {
public:
    FakeViewer()
    {
        m_window.Register(KDebug::kViewerClass);
        m_window.OnMessage = [this](const wnd::WindowMessage& m) -> int64_t {
            // Only messages with the debug id and wParam 1 count as pieces; every message is
            // answered with 0.
            if (m.msg == KDebug::DebugMessageId() && m.wParam == 1) {
                // The lock keeps pieces() from copying the vector while a message adds to it.
                std::lock_guard guard(m_lock);
                m_pieces.push_back(m.payload);
            }
            return 0;
        };
    }
    std::vector<std::string> pieces()
    {
        std::lock_guard guard(m_lock);
        return m_pieces;
    }

private:
    wnd::LinkedWindow m_window;
    std::mutex m_lock;
    std::vector<std::string> m_pieces;
};
}  // namespace

TEST(KDebugTest, PiecesFollowWriteCallsAndTheBuffer)
{
    FakeViewer viewer;
    // 300 characters plus the newline go out as 128, 128 and 45 bytes. The empty write sends
    // nothing, so four pieces arrive.
    KDebug::DebugWriteLn(std::string(300, 'x'));
    KDebug::DebugWrite("short");
    KDebug::DebugWrite("");
    const auto pieces = viewer.pieces();
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], std::string(128, 'x'));
    EXPECT_EQ(pieces[1], std::string(128, 'x'));
    EXPECT_EQ(pieces[2], std::string(44, 'x') + "\n");
    EXPECT_EQ(pieces[3], "short");
}

TEST(KDebugTest, LineFormats)
{
    FakeViewer viewer;
    // An empty third argument drops its field. Otherwise it sits between the function name and the
    // message, each after " --- ".
    KDebug::ReportException(std::runtime_error("Access denied"), "GetExeVersion", "");
    KDebug::ReportException(std::runtime_error("Access denied"), "GetExeVersion", "x");
    // Fields are bracketed, joined by two blanks and ended with a newline.
    KDebug::WriteDebugFields("a", "b", "c", "d");
    const auto pieces = viewer.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], " --- GetExeVersion --- Access denied\n");
    EXPECT_EQ(pieces[1], " --- GetExeVersion --- x --- Access denied\n");
    EXPECT_EQ(pieces[2], "[a]  [b]  [c]  [d]\n");
}

TEST(KDebugTest, NoViewerAndStdoutAreQuiet)
{
    // Nothing listens: writing neither fails nor blocks.
    KDebug::DebugWriteLn("nobody reads this");
    // After InitDebugSink, text written to std::cout reaches the viewer as one piece once flushed.
    KDebug::InitDebugSink();
    FakeViewer viewer;
    std::cout << "via cout" << std::flush;
    EXPECT_EQ(viewer.pieces(), std::vector<std::string>{"via cout"});
}

TEST(KDebugTest, ConcurrentLinesStayWhole)
{
    FakeViewer viewer;
    // Two threads write 200 lines of 60 equal characters each. Every piece must be one whole line
    // of one letter, never split or mixed.
    auto writer = [](char c) {
        for (int i = 0; i < 200; ++i)
            KDebug::DebugWriteLn(std::string(60, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto pieces = viewer.pieces();
    ASSERT_EQ(pieces.size(), 400u);
    for (const auto& p : pieces) {
        ASSERT_EQ(p.size(), 61u);
        EXPECT_EQ(p, std::string(60, p[0]) + "\n");
    }
}

TEST(KDebugTest, AHungViewerNeverHoldsTheStubUp)
{
    QProcess peer;
    // A separate wndpeer process owns the viewer window and prints a line starting with READY once
    // it is up.
    peer.start(QString::fromStdString(testsupport::ToolPath("wndpeer")), {"window", KDebug::kViewerClass});
    std::string out;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        out += peer.readAllStandardOutput().toStdString();
        return out.find('\n') != std::string::npos;
    }));
    ASSERT_EQ(out.rfind("READY", 0), 0u) << out;
    // The registered DovTest.Hang message is posted to the peer's window before the writes begin.
    ASSERT_TRUE(wnd::PostMessage(wnd::FindWindow(KDebug::kViewerClass), wnd::RegisterWindowMessage("DovTest.Hang"),
                                 0, 0));
    // Ten thousand lines finish although the viewer never answers (the test would time out).
    for (int i = 0; i < 10000; ++i)
        KDebug::DebugWriteLn("line " + std::to_string(i));
    peer.kill();
    peer.waitForFinished();
    SUCCEED();
}

TEST(KDebugTest, DebugFileIsAppendedPrivately)
{
    // The name must lie in a dovrane folder; two appends add to it in order.
    const std::string name = KDebug::GetDebugFileName();
    EXPECT_NE(name.find("/dovrane/_kdebug.txt"), std::string::npos);
    ASSERT_TRUE(KDebug::AppendDebugFile(name, "one\r\n"));
    ASSERT_TRUE(KDebug::AppendDebugFile(name, "two\r\n"));
    EXPECT_EQ(testsupport::ReadFile(name), "one\r\ntwo\r\n");

    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("target"), "keep");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    // Appending through a symbolic link is refused and the target keeps its contents.
    EXPECT_FALSE(KDebug::AppendDebugFile(dir.file("link"), "x"));
    EXPECT_EQ(testsupport::ReadFile(dir.file("target")), "keep");
}

// Without a state or home folder the debug file goes to a checked private folder.
TEST(KDebugTest, DebugFileFallbackIsAPrivateFolder)
{
    // HOME and XDG_STATE_HOME are cleared only around GetDebugFileName and reset before any check
    // runs.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string savedState = state ? state : "";
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    const std::string name = KDebug::GetDebugFileName();
    setenv("HOME", home.c_str(), 1);
    if (state)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    // The fallback folder must be owned by the effective user with no group or other permission
    // bits (mode & 077 is 0). lstat reports the entry itself, not a link target.
    EXPECT_EQ(name, platform::temp::PrivateTempDir() + "/dovrane/_kdebug.txt");
    struct stat st {};
    ASSERT_EQ(lstat((platform::temp::PrivateTempDir() + "/dovrane").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}
