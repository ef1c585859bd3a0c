#include "app/ReceivePath.h"

#include "TestSupport.h"
#include "platform/CommDevice.h"
#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::serial;

namespace {

struct CutCase {
    const char* name;
    bool kp;
    char eventChar;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string leftover;
};

// Feeds the chunks one read at a time, cutting after each as the window does.
std::vector<std::string> Feed(app::RxFramer& f, const CutCase& c)
{
    std::vector<std::string> out;
    for (const std::string& chunk : c.chunks) {
        f.Append(chunk);
        while (f.Extract(c.kp, c.eventChar))
            out.push_back(f.RxLine());
        f.Trim();
    }
    return out;
}

TEST(RxFramer, CutsLinesAndFramesAcrossReads)
{
    const CutCase cases[] = {
        {"two replies and a partial", false, '\n', {"A1.0M\r\nB2.0M\r\nC"}, {"A1.0M\r\n", "B2.0M\r\n"}, "C"},
        {"line split across reads", false, '\n', {"A1", ".0", "M\r", "\n"}, {"A1.0M\r\n"}, ""},
        {"carriage return as event char", false, '\r', {"A1.0M\r\nB2"}, {"A1.0M\r"}, "\nB2"},
        {"T line in line mode", false, '\n', {"T00A3B2\r\n"}, {"T00A3B2\r\n"}, ""},
        {"frames with junk", true, '\n', {"00T00A3B2\r\nT00A3B3"}, {"T00A3B2", "T00A3B3"}, ""},
        {"frame split", true, '\n', {"T00A", "3B2"}, {"T00A3B2"}, ""},
        {"noise then split frames", true, '\n', {"xx\r\n", "zzT0", "0A3B2\r\nT0", "0A3B3\r\n"},
         {"T00A3B2", "T00A3B3"}, "\r\n"},
        {"several frames in one read", true, '\n', {"T000001T000002T000003T0"},
         {"T000001", "T000002", "T000003"}, "T0"},
        {"garbage without T stays", true, '\n', {"12345678"}, {}, "12345678"},
        {"frame of exactly seven, CR LF kept until next cut", true, '\n', {"T00A3B2\r\n"}, {"T00A3B2"}, "\r\n"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        app::RxFramer f;
        EXPECT_EQ(Feed(f, c), c.lines);
        EXPECT_EQ(f.Pending(), c.leftover);
    }
}

TEST(RxFramer, BoundsBytesThatNeverFormALine)
{
    std::vector<std::string> debug;
    platform::SetDebugHook([&](std::string_view, std::string_view text) { debug.emplace_back(text); });
    app::RxFramer f;
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {  // 1.25 MiB without a line end
        f.Append(block);
        while (f.ExtractLine('\n')) {
        }
        f.Trim();
    }
    EXPECT_EQ(f.PendingSize(), app::RxFramer::kMaxPending);
    EXPECT_EQ(f.DroppedTotal(), 20u * block.size() - app::RxFramer::kMaxPending);
    EXPECT_FALSE(debug.empty());

    // The newest bytes survive, and a line end completes a line from them.
    f.Append("y\r\nA1.0M\r\n");
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.RxLine().size(), app::RxFramer::kMaxPending + 3);
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.RxLine(), "A1.0M\r\n");
    platform::SetDebugHook({});

    f.Append("abc");
    f.Clear();
    EXPECT_EQ(f.PendingSize(), 0u);
}

// An input overflow after the bytes appended: the partial line or frame at the end lost
// its rest and is dropped; whole ones not yet cut stay, and the next bytes start afresh.
TEST(RxFramer, OverrunDropsOnlyThePartialLineOrFrame)
{
    const struct {
        const char* name;
        bool kp;
        std::string before, after;  // appended before and after the overrun, nothing cut between
        std::vector<std::string> lines;
        size_t dropped;
    } cases[] = {
        {"partial line", false, "12.3", "4.56M\r\n", {"4.56M\r\n"}, 4},
        {"whole lines stay", false, "A1.0M\r\nB2.0M\r\nC3", "D4.0M\r\n", {"A1.0M\r\n", "B2.0M\r\n", "D4.0M\r\n"}, 2},
        {"nothing partial", false, "A1.0M\r\n", "B2.0M\r\n", {"A1.0M\r\n", "B2.0M\r\n"}, 0},
        {"nothing at all", false, "", "B2.0M\r\n", {"B2.0M\r\n"}, 0},
        {"partial frame", true, "T0000", "0AT00000B", {"T00000B"}, 5},
        {"whole frames stay", true, "xT00000AT00000BT0", "T00000C", {"T00000A", "T00000B", "T00000C"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::RxFramer f;
        f.Append(c.before);
        EXPECT_EQ(f.Overrun(c.kp, '\n'), c.dropped);
        f.Append(c.after);
        std::vector<std::string> lines;
        while (f.Extract(c.kp, '\n'))
            lines.push_back(f.RxLine());
        EXPECT_EQ(lines, c.lines);
    }

    // After a line was cut, only what follows it counts.
    app::RxFramer f;
    f.Append("A1.0M\r\nB2");
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.Overrun(false, '\n'), 2u);
    EXPECT_EQ(f.PendingSize(), 0u);
    EXPECT_FALSE(f.ExtractLine('\n'));
}

TEST(RxFramer, RoutesByModeNotByReplyForm)
{
    constexpr uint8_t valid = 1, node = 3;  // flags
    struct Case {
        TAltMode mode;
        uint8_t flags, nodeNo, nodes;
        app::ReplyRoute route;
    };
    const uint8_t AC = 0b101;
    const Case cases[] = {
        {amFreeRunning, valid, 0, AC, app::ReplyRoute::FreeRun},      // free-running line
        {amFreeRunning, node, 2, AC, app::ReplyRoute::FreeRun},       // node reply in free-running mode
        {amFreeRunning, 2, 2, AC, app::ReplyRoute::None},             // rejected node reply
        {amASCIIInterrogate, node, 0, AC, app::ReplyRoute::Node},          // A in {A, C}
        {amASCIIInterrogate, node, 2, AC, app::ReplyRoute::Node},          // C
        {amASCIIInterrogate, node, 1, AC, app::ReplyRoute::None},          // B not listened to
        {amASCIIInterrogate, valid, 0, AC, app::ReplyRoute::None},         // free-running line in ASCII mode
        {amASCIIInterrogate, node, 0, 0, app::ReplyRoute::None},           // empty set
        {amZInterrogate, valid, 0, AC, app::ReplyRoute::Z},            // T frame, DBT, free-running
        {amZInterrogate, node, 4, 0, app::ReplyRoute::Z},              // node reply in Z mode
        {amZInterrogate, 0, 0, AC, app::ReplyRoute::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.mode) << "/" << int(c.flags) << "/" << int(c.nodeNo));
        EXPECT_EQ(app::RouteReply(c.mode, c.flags, c.nodeNo, c.nodes), c.route);
    }
}

// The receive path when the program reads slower than the line fills the port's input
// queue: the comm device loses bytes, and no line or frame that lost bytes may reach the
// parser. A reader does what the program does on each receive event (error flags first,
// dropping the framer's partial line on an input overflow, then a read and the cuts), and
// everything it cuts must be one of the replies sent, byte for byte, in the order sent.

// Numbered replies of one width, so parts of two of them join into a line of the right
// form: "0012,0012.0M\r\n" (line mode) or the frame "T00000C".
std::string Reply(int i, bool kp)
{
    char text[32];
    if (kp)
        std::snprintf(text, sizeof text, "T%06X", i);
    else
        std::snprintf(text, sizeof text, "%04d,%04d.0M\r\n", i, i);
    return text;
}

// The comm device on one end of a socket pair, with the program's settings; the test
// writes the altimeter's side.
class Link {
public:
    Link(uint32_t capacity, bool kp)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            ADD_FAILURE() << "socketpair failed";
            return;
        }
        m_peer = sv[1];
        m_probe = ::dup(sv[0]);
        EXPECT_EQ(dev.OpenFd(sv[0], {.tty = false}), 0);
        EXPECT_EQ(dev.SetupComm(capacity, capacity), 0);
        Dcb dcb;
        dcb.EvtChar = '\n';
        EXPECT_EQ(dev.SetCommState(dcb), 0);
        EXPECT_EQ(dev.SetCommTimeouts({kMaxDword, 0, 0, 100, 1000}), 0);
        // Lines are read on the event character; frames on every byte, the event character unused.
        EXPECT_EQ(dev.SetCommMask(EV_ERR | (kp ? EV_RXCHAR : EV_RXFLAG)), 0);
    }
    ~Link()
    {
        dev.Close();
        ::close(m_peer);
        ::close(m_probe);
    }

    void Send(const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t w = ::write(m_peer, bytes.data() + at, bytes.size() - at);
            if (w <= 0)
                return;
            at += static_cast<size_t>(w);
        }
    }
    // Waits until the device has taken every byte sent (the pump reads under the device's
    // lock, which Stats takes too).
    bool Drained()
    {
        return testsupport::WaitFor([&] {
            int unread = -1;
            ::ioctl(m_probe, FIONREAD, &unread);
            dev.Stats();
            return unread == 0;
        });
    }

    CommDevice dev;

private:
    int m_peer = -1;
    int m_probe = -1;
};

struct Reader {
    CommDevice& dev;
    bool kp;
    app::RxFramer framer;
    std::vector<std::string> cut;
    int overruns = 0;

    // One receive event as the program serves it.
    void Pass(uint32_t most = 4096)
    {
        uint32_t errors = 0;
        ComStat st;
        ASSERT_EQ(dev.ClearCommError(errors, st), 0);
        if (errors & CE_RXOVER) {
            ++overruns;
            framer.Overrun(kp, '\n');
        }
        std::shared_ptr<IoOp> op;
        ASSERT_EQ(dev.StartRead(most, op), 0);
        framer.Append(op->Data());
        while (framer.Extract(kp, '\n'))
            cut.push_back(framer.RxLine());
        framer.Trim();
    }
    bool Got(const std::string& reply) const { return !cut.empty() && cut.back() == reply; }
};

// Every line cut is a reply sent, in the order sent; what is missing was lost whole.
void ExpectInOrder(const std::vector<std::string>& cut, const std::vector<std::string>& sent)
{
    size_t next = 0;
    for (const std::string& line : cut) {
        size_t j = next;
        while (j < sent.size() && sent[j] != line)
            ++j;
        ASSERT_LT(j, sent.size()) << "not a reply sent after the previous one: " << testing::PrintToString(line);
        next = j + 1;
    }
}

TEST(ReceiveOverflow, NoLineThatLostBytesReachesTheParser)
{
    // The reader has read the first reply and the beginning of the second when a burst
    // overfills the queue; it reads again only once the device has taken the whole burst.
    const struct {
        const char* name;
        bool kp;
        uint32_t capacity;
        std::string noise;  // sent after the rest of the second reply, before the others
        bool apart;         // the device takes the noise before the other replies come
        int replies;        // in all, the first two included
    } cases[] = {
        {"overflow mid-line", false, 64, "", false, 40},
        {"overflow at a line end", false, 70, "", false, 40},  // the cut ends at a line end, 5 replies kept
        {"overflow with room for one line", false, 20, "", false, 40},
        {"queue full of one line without the event character", false, 64, std::string(300, '7'), true, 40},
        {"noise and replies in one read", false, 64, std::string(300, '7'), false, 40},
        {"a burst of whole lines past the capacity", false, 64, "", false, 400},
        {"event character unused: frames", true, 64, "", false, 100},
        {"frames behind noise", true, 64, std::string(300, '7'), true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link(c.capacity, c.kp);
        Reader reader{link.dev, c.kp, {}, {}};
        std::vector<std::string> sent;
        for (int i = 1; i <= c.replies; ++i)
            sent.push_back(Reply(i, c.kp));

        link.Send(sent[0] + sent[1].substr(0, 3));
        ASSERT_TRUE(testsupport::WaitFor([&] {
            reader.Pass();
            return reader.framer.PendingSize() == 3;
        }));
        ASSERT_EQ(reader.cut, std::vector<std::string>{sent[0]}) << testing::PrintToString(std::string(reader.framer.Pending()));

        std::string burst = sent[1].substr(3) + c.noise;
        if (c.apart) {
            link.Send(burst);
            ASSERT_TRUE(link.Drained());
            burst.clear();
        }
        for (size_t i = 2; i < sent.size(); ++i)
            burst += sent[i];
        link.Send(burst);
        ASSERT_TRUE(link.Drained());
        EXPECT_GT(link.dev.Stats().dropped, 0u);
        ASSERT_TRUE(testsupport::WaitFor([&] {
            reader.Pass();
            return reader.Got(sent.back());
        }));
        ExpectInOrder(reader.cut, sent);
        EXPECT_EQ(reader.overruns, 1);  // reported once
        EXPECT_EQ(std::count(reader.cut.begin(), reader.cut.end(), sent[1]), 0) << "lost its middle";
        if (c.capacity == 70) {
            EXPECT_EQ(reader.cut.size(), 1u + 5u);
        }
    }
}

// A continuous flood against a reader that takes a few bytes at a time: the device loses
// bytes over and over while the reader holds a partial line or frame.
TEST(ReceiveOverflow, FloodAgainstASlowReaderCutsOnlyRepliesSent)
{
    for (bool kp : {false, true}) {
        SCOPED_TRACE(kp ? "frames" : "lines");
        Link link(64, kp);
        Reader reader{link.dev, kp, {}, {}};
        std::vector<std::string> sent;
        std::string stream;
        for (int i = 1; i <= 20000; ++i) {
            sent.push_back(Reply(i, kp));
            stream += sent.back();
        }
        std::thread writer([&] { link.Send(stream); });
        const bool last = testsupport::WaitFor(
            [&] {
                reader.Pass(5);
                return reader.Got(sent.back());
            },
            std::chrono::seconds(60));
        writer.join();
        ASSERT_TRUE(last) << reader.cut.size() << " cut";
        ExpectInOrder(reader.cut, sent);
        EXPECT_GT(reader.overruns, 0);
        EXPECT_GT(link.dev.Stats().dropped, 0u);
    }
}

}  // namespace
