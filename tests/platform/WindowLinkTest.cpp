#include "platform/WindowLink.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::wnd;
using testsupport::WaitFor;

namespace {

// A window in a second process, started by the test and stopped with it.
class Peer {
public:
    explicit Peer(const std::string& className, const QStringList& extra = {})
    {
        m_process.setProgram(QString::fromStdString(testsupport::ToolPath("wndpeer")));
        m_process.setArguments(QStringList{"window", QString::fromStdString(className)} + extra);
        m_process.start();
        WaitFor([&] {
            m_output += m_process.readAllStandardOutput().toStdString();
            return m_output.find('\n') != std::string::npos || m_process.state() == QProcess::NotRunning;
        });
        if (m_output.rfind("READY ", 0) == 0)
            m_handle = std::stoll(m_output.substr(6));
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Handle handle() const { return m_handle; }
    const std::string& output() const { return m_output; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    std::string m_output;
    Handle m_handle = 0;
};

}  // namespace

TEST(WindowLinkTest, RuntimeFolderIsPrivate)
{
    const std::string dir = RuntimeDir();
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A runtime folder that is a symbolic link (someone else's folder) is refused.
    testsupport::TempDir tmp;
    ASSERT_EQ(symlink(tmp.path().c_str(), tmp.file("link").c_str()), 0);
    const std::string saved = std::getenv("DOVRANE_RUNTIME_DIR");
    setenv("DOVRANE_RUNTIME_DIR", tmp.file("link").c_str(), 1);
    EXPECT_EQ(RuntimeDir(), "");
    LinkedWindow w;
    EXPECT_FALSE(w.Register("DovTest.Anywhere"));
    setenv("DOVRANE_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(WindowLinkTest, RegisteredMessagesIgnoreCaseAndStayPerName)
{
    const uint32_t a = RegisterWindowMessage("DovTest.One");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_EQ(RegisterWindowMessage("dovtest.one"), a);
    EXPECT_NE(RegisterWindowMessage("DovTest.Two"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisteredMessageName(a), "DovTest.One");
    EXPECT_EQ(RegisteredMessageName(5), "");
}

TEST(WindowLinkTest, FindPostAndSendAcrossProcesses)
{
    Peer peer("DovTest.Peer");
    ASSERT_GT(peer.handle(), 0) << peer.output();

    // Class names compare without case; the caption narrows the search.
    EXPECT_EQ(FindWindow("dovtest.peer"), peer.handle());
    EXPECT_EQ(FindWindow("DovTest.Peer", std::string("peer caption")), peer.handle());
    EXPECT_EQ(FindWindow("DovTest.Peer", std::string("other")), 0);
    EXPECT_EQ(FindWindow("DovTest.NoSuchClass"), 0);
    const auto info = GetWindowInfo(peer.handle());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, peer.pid());
    EXPECT_EQ(info->className, "DovTest.Peer");
    EXPECT_TRUE(info->visible);

    // Send with a reply: ids differ between the processes, the name carries the meaning.
    RegisterWindowMessage("DovTest.Unrelated");
    const auto sent = SendMessageTimeout(peer.handle(), RegisterWindowMessage("DovTest.Echo"),
                                         int64_t(1) << 40, -5, "abc");
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent.result, (int64_t(1) << 40) - 5 + 3);

    // Post: the peer posts back to our sink window.
    LinkedWindow sink;
    ASSERT_TRUE(sink.Register("DovTest.Sink"));
    std::vector<WindowMessage> got;
    sink.OnMessage = [&](const WindowMessage& m) {
        got.push_back(m);
        return 0;
    };
    ASSERT_TRUE(PostMessage(peer.handle(), RegisterWindowMessage("DovTest.PostBack"), 7, -9, "payload"));
    ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].msg, RegisterWindowMessage("DovTest.Reply"));
    EXPECT_EQ(got[0].wParam, 7);
    EXPECT_EQ(got[0].lParam, -8);
    EXPECT_EQ(got[0].payload, "payload");
    EXPECT_FALSE(got[0].sent);

    // Enumeration lists both, in registration order.
    const auto all = EnumWindows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].handle, peer.handle());
    EXPECT_EQ(all[1].handle, sink.handle());

    // The window goes with its process.
    EXPECT_TRUE(PostMessage(peer.handle(), RegisterWindowMessage("DovTest.Quit"), 0, 0));
    ASSERT_TRUE(WaitFor([&] { return peer.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(FindWindow("DovTest.Peer"), 0);
    EXPECT_FALSE(IsWindow(peer.handle()));
    EXPECT_FALSE(PostMessage(peer.handle(), 1, 0, 0));
    EXPECT_EQ(SendMessageTimeout(peer.handle(), 1, 0, 0).status, SendStatus::NoWindow);
}

TEST(WindowLinkTest, SendToAHungWindowTimesOut)
{
    Peer peer("DovTest.Hung");
    ASSERT_GT(peer.handle(), 0) << peer.output();
    ASSERT_TRUE(PostMessage(peer.handle(), RegisterWindowMessage("DovTest.Hang"), 0, 0));
    const auto r = SendMessageTimeout(peer.handle(), RegisterWindowMessage("DovTest.Echo"), 1, 2, {},
                                      std::chrono::milliseconds(300));
    EXPECT_EQ(r.status, SendStatus::TimedOut);
}

TEST(WindowLinkTest, OneWindowPerClassAndStaleSocketsAreTakenOver)
{
    Peer peer("DovTest.Single");
    ASSERT_GT(peer.handle(), 0) << peer.output();

    // A second registration of a live class fails, in this process and in another one.
    LinkedWindow mine;
    EXPECT_FALSE(mine.Register("dovtest.SINGLE"));
    EXPECT_FALSE(mine.errorText().empty());
    Peer second("DovTest.Single");
    EXPECT_EQ(second.handle(), 0);
    EXPECT_NE(second.output().find("FAILED"), std::string::npos);

    // Killed without a chance to clean up: its socket file stays, but the class is free.
    kill(pid_t(peer.pid()), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return peer.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(FindWindow("DovTest.Single"), 0);
    ASSERT_TRUE(mine.Register("DovTest.Single")) << mine.errorText();
    EXPECT_EQ(FindWindow("DovTest.Single"), mine.handle());
    EXPECT_GT(mine.handle(), peer.handle());  // handles are never reused

    // Within one process a window can register again after unregistering.
    mine.Unregister();
    EXPECT_EQ(FindWindow("DovTest.Single"), 0);
    LinkedWindow again;
    EXPECT_TRUE(again.Register("DovTest.Single"));
}

TEST(WindowLinkTest, PeersOfAnotherUserAreRefused)
{
    // The peer sees every caller as a foreign user (its credential source is replaced).
    Peer peer("DovTest.Guarded", {"--refuse-all"});
    ASSERT_GT(peer.handle(), 0) << peer.output();
    const auto r = SendMessageTimeout(peer.handle(), RegisterWindowMessage("DovTest.Echo"), 1, 2, {},
                                      std::chrono::milliseconds(2000));
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_EQ(FindWindow("DovTest.Guarded"), 0);

    // And a sender refuses a window whose socket belongs to another user.
    LinkedWindow local;
    Peer other("DovTest.Other");
    ASSERT_GT(other.handle(), 0);
    SetPeerUidSource([](int) { return std::optional<uid_t>(geteuid() + 1); });
    EXPECT_FALSE(PostMessage(other.handle(), 1, 0, 0));
    EXPECT_EQ(FindWindow("DovTest.Other"), 0);
    SetPeerUidSource({});
    EXPECT_EQ(FindWindow("DovTest.Other"), other.handle());
}

TEST(WindowLinkTest, LocalWindowsAreCalledDirectly)
{
    LinkedWindow owner, child;
    ASSERT_TRUE(owner.Register("DovTest.Owner", "Main"));
    ASSERT_TRUE(child.Register("DovTest.Child", "Dialog", false, owner.handle()));
    child.OnMessage = [](const WindowMessage& m) { return m.sent ? m.wParam * 2 : 0; };
    const auto r = SendMessageTimeout(child.handle(), 100, 21, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.result, 42);
    EXPECT_EQ(GetWindowOwner(child.handle()), owner.handle());
    EXPECT_EQ(GetWindowOwner(owner.handle()), 0);
    EXPECT_FALSE(GetWindowInfo(child.handle())->visible);
    EXPECT_EQ(LinkedWindow::Local(child.handle()), &child);
    EXPECT_EQ(FindWindow("", std::string("Dialog")), child.handle());
    EXPECT_FALSE(GetWindowInfo(0));

    // A window that stands for a widget shows the widget's title and visibility.
    QWidget widget;
    widget.setWindowTitle(QString::fromUtf8("Setup \xC3\xA9"));
    LinkedWindow forWidget(&widget);
    ASSERT_TRUE(forWidget.Register("DovTest.Widget", "ignored", true));
    EXPECT_EQ(forWidget.widget(), &widget);
    EXPECT_EQ(GetWindowInfo(forWidget.handle())->caption, "Setup \xC3\xA9");
    EXPECT_FALSE(GetWindowInfo(forWidget.handle())->visible);
    widget.show();
    EXPECT_TRUE(GetWindowInfo(forWidget.handle())->visible);
    EXPECT_EQ(FindWindow("DovTest.Widget", std::string("Setup \xC3\xA9")), forWidget.handle());
}

TEST(WindowLinkTest, SendToClassReachesOnlyOurUsersWindow)
{
    Peer peer("DovTest.ByClass");
    ASSERT_GT(peer.handle(), 0) << peer.output();
    const uint32_t echo = RegisterWindowMessage("DovTest.Echo");
    auto r = SendToClass("DOVTEST.BYCLASS", echo, 40, 2, {}, std::chrono::seconds(5));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.result, 42);
    EXPECT_EQ(SendToClass("DovTest.Nobody", echo, 0, 0, {}, std::chrono::seconds(1)).status, SendStatus::NoWindow);
    SetPeerUidSource([](int) { return std::optional<uid_t>(geteuid() + 1); });
    r = SendToClass("DovTest.ByClass", echo, 40, 2, {}, std::chrono::seconds(1));
    SetPeerUidSource({});
    EXPECT_EQ(r.status, SendStatus::NoWindow);
}

namespace {
// Writes raw bytes to a window's socket from another thread and reads whatever comes back
// until the receiver closes (or 5 s pass), while this thread runs the event loop.
std::string RawExchange(Handle handle, const std::string& bytes, bool closeAfterWrite)
{
    const std::string path = RuntimeDir() + "/wnd/h-" + std::to_string(handle);
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            (void)!write(fd, bytes.data(), bytes.size());
            if (closeAfterWrite)
                shutdown(fd, SHUT_WR);
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[256];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                reply.append(buf, size_t(n));
        }
        close(fd);
        done = true;
    });
    WaitFor([&] { return done.load(); }, std::chrono::seconds(20));
    client.join();
    return reply;
}

std::string Record(uint32_t magic, uint32_t kind, uint32_t nameLen, uint32_t payloadLen, const std::string& tail)
{
    std::string r;
    auto u32 = [&r](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r.push_back(char((v >> (8 * i)) & 0xFF));
    };
    u32(magic);
    u32(kind);
    u32(100);
    r += std::string(16, '\0');  // wParam, lParam
    u32(nameLen);
    u32(payloadLen);
    return r + tail;
}
}  // namespace

TEST(WindowLinkTest, DamagedRequestsAreDropped)
{
    LinkedWindow window;
    ASSERT_TRUE(window.Register("DovTest.Damaged"));
    int calls = 0;
    window.OnMessage = [&](const WindowMessage&) { return ++calls, int64_t(77); };
    const uint32_t magic = 0x314C5744;
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", Record(magic, 3, 0, 0, "").substr(0, 20)},
        {"bad magic", Record(0x12345678, 3, 0, 0, "")},
        {"unknown kind", Record(magic, 9, 0, 0, "")},
        {"name too long", Record(magic, 3, kMaxNameLength + 1, 0, "")},
        {"payload too long", Record(magic, 3, 0, kMaxPayload + 1, "")},
        {"payload cut short", Record(magic, 3, 0, 10, "abc")},
        {"name cut short", Record(magic, 3, 50, 0, "DovTest")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawExchange(window.handle(), c.bytes, true), "") << c.name;
        EXPECT_EQ(calls, 0) << c.name;
    }
    // The window still answers a whole request.
    const std::string reply = RawExchange(window.handle(), Record(magic, 3, 0, 3, "abc"), false);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(reply[0]), 77);
    EXPECT_EQ(calls, 1);
}

TEST(WindowLinkTest, HandlerErrorsGoToTheReporterNotIntoTheEventLoop)
{
    LinkedWindow window;
    ASSERT_TRUE(window.Register("DovTest.Throwing"));
    int calls = 0;
    window.OnMessage = [&](const WindowMessage& m) -> int64_t {
        ++calls;
        if (m.wParam == 1)
            throw std::runtime_error("handler failed");
        return 5;
    };
    testsupport::ReportedErrors().clear();

    // A posted message whose handler throws is reported; the window keeps working.
    ASSERT_TRUE(PostMessage(window.handle(), 100, 1, 0));
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    ASSERT_EQ(testsupport::ReportedErrors(), std::vector<std::string>{"handler failed"});

    // A sent one gets no result, so the sender sees the send fail rather than a made-up 0.
    std::string failing = Record(0x314C5744, 3, 0, 0, "");
    failing[12] = 1;  // wParam
    EXPECT_EQ(RawExchange(window.handle(), failing, false), "");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(testsupport::ReportedErrors().size(), 2u);

    const std::string reply = RawExchange(window.handle(), Record(0x314C5744, 3, 0, 0, ""), false);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[0], 5);
    EXPECT_EQ(calls, 3);
}

namespace {
// A socket connected to a window's handle endpoint (blocking), or -1.
int ConnectRaw(Handle handle)
{
    const std::string path = RuntimeDir() + "/wnd/h-" + std::to_string(handle);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A posted message carrying its name, as a peer sends an id from RegisterWindowMessage.
std::string NamedPost(const std::string& name)
{
    std::string r = Record(0x314C5744, 2, uint32_t(name.size()), 0, name);
    return r;
}
}  // namespace

// Message names are bounded like atoms, and names brought by peers take a bounded part of
// the table: however many distinct names arrive, the process can still register its own.
TEST(WindowLinkTest, MessageNamesAreBoundedAndPeersNeverCrowdOutOwnNames)
{
    const struct {
        size_t length;
        bool registered;
    } lengths[] = {{1, true}, {255, true}, {256, false}, {10240, false}};
    for (const auto& c : lengths) {
        const std::string name = "DovTest.Len." + std::to_string(c.length) + "." + std::string(c.length, 'n');
        const std::string cut = name.substr(0, c.length);
        EXPECT_EQ(RegisterWindowMessage(cut) != 0, c.registered) << c.length;
    }

    LinkedWindow window;
    ASSERT_TRUE(window.Register("DovTest.NameFlood"));
    int delivered = 0;
    window.OnMessage = [&](const WindowMessage& m) { return m.sent ? 0 : (++delivered, int64_t(0)); };
    // A name over the limit is not read at all.
    EXPECT_EQ(RawExchange(window.handle(), NamedPost(std::string(300, 'x')), true), "");
    EXPECT_EQ(delivered, 0);

    // More distinct names than the whole table holds, one post each.
    const int posts = 0x4000 + 100;
    std::atomic<bool> done{false};
    std::thread flood([&] {
        for (int i = 0; i < posts; ++i) {
            const int fd = ConnectRaw(window.handle());
            if (fd < 0)
                continue;
            const std::string record = NamedPost("DovTest.Peer." + std::to_string(i));
            (void)!write(fd, record.data(), record.size());
            close(fd);
        }
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(120)));
    flood.join();
    // A send answered after them: the posts that were read have been delivered by then.
    EXPECT_EQ(RawExchange(window.handle(), Record(0x314C5744, 3, 0, 0, ""), false).size(), 8u);
    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, int(kMaxPeerNames));
    EXPECT_NE(RegisterWindowMessage("DovTest.OwnAfterTheFlood"), 0u);
    EXPECT_EQ(RegisteredMessageName(RegisterWindowMessage("DovTest.OwnAfterTheFlood")), "DovTest.OwnAfterTheFlood");
}

// Idle connections never pile up in a window: beyond the bound the oldest goes, and a real
// sender that comes after them is served.
TEST(WindowLinkTest, IdleConnectionsAreBoundedAndRealSendersGetThrough)
{
    LinkedWindow window;
    ASSERT_TRUE(window.Register("DovTest.Idle"));
    window.OnMessage = [](const WindowMessage&) { return int64_t(9); };
    std::vector<int> idle;
    std::atomic<bool> done{false};
    std::thread opener([&] {
        for (size_t i = 0; i < 4 * kMaxConnections; ++i)
            idle.push_back(ConnectRaw(window.handle()));
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    opener.join();
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    const std::string reply = RawExchange(window.handle(), Record(0x314C5744, 3, 0, 0, ""), false);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[0], 9);
    EXPECT_LE(window.ConnectionCount(), kMaxConnections);
    for (int fd : idle)
        close(fd);
}

// When accept fails for want of descriptors the window does not wake up on its socket over
// and over; once descriptors are free again the waiting sender is served.
TEST(WindowLinkTest, AcceptFailureDoesNotSpin)
{
    LinkedWindow window;
    ASSERT_TRUE(window.Register("DovTest.NoFds"));
    int delivered = 0;
    window.OnMessage = [&](const WindowMessage&) { return ++delivered, int64_t(0); };
    const int sender = ConnectRaw(window.handle());
    ASSERT_GE(sender, 0);
    const std::string record = Record(0x314C5744, 2, 0, 0, "");
    ASSERT_EQ(write(sender, record.data(), record.size()), ssize_t(record.size()));
    shutdown(sender, SHUT_WR);

    // The undefined-behaviour checker checks a downcast's object through a pipe the first
    // time it meets that type; with no descriptor left it would call every object invalid.
    // Casting a notifier and a timer here, while descriptors remain, fills its cache.
    {
        QSocketNotifier probe(sender, QSocketNotifier::Read);
        QTimer timer;
        QObject* objects[] = {&probe, &timer};
        for (QObject* object : objects)
            EXPECT_TRUE(qobject_cast<QSocketNotifier*>(object) || qobject_cast<QTimer*>(object));
    }

    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);  // no new descriptor can be had
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    const uint64_t wakeups = window.AcceptWakeups();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GE(wakeups, 1u);
    EXPECT_LT(wakeups, 20u);
    EXPECT_EQ(delivered, 0);

    EXPECT_TRUE(WaitFor([&] { return delivered == 1; }));
    close(sender);
}
