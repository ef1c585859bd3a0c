/*
 * Checks the comm port's event machinery. It covers how event kinds map to device bits, the scan
 * for an end character, and the fixed order in which WndProc runs handlers and reports a throwing
 * one. Through a pty pair it also checks that events reach the handlers on the main thread, bursts
 * lose no lines, OnRxMsg gives way to OnRxFlag, an empty event mask starts no thread, the event
 * time-out fires and sends a blank, and repeated open and close leaks no descriptors or threads.
 * Recorder, DebugCapture and LineConsumer attach to a port to observe it.
 */
#include "app/comms/DcComThread.h"
#include "app/comms/DcComms.h"
#include "platform/CommDevice.h"
#include "platform/Debug.h"

#include "TestSupport.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <thread>

using testsupport::PtyPair;
using testsupport::ReportedErrors;
using testsupport::WaitFor;
using namespace std::chrono_literals;
namespace serial = platform::serial;

namespace {
// Records which handlers ran, in order, and on which thread.
struct Recorder {
    // One letter per handler run, in the order they ran: c rx char, t tx empty, b break, r ring, s
    // CTS, d DSR, f rx flag, l RLSD, e error, 8 Rx80Full.
    std::string order;
    std::vector<uint32_t> rxChar;
    // Set as soon as any handler runs on a thread other than the application's, and never reset.
    bool offMainThread = false;

    void Note(char c)
    {
        order += c;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    }
    void AttachAll(TDcComPort& p)
    {
        p.OnRxChar = [this](QObject*, uint32_t n) { rxChar.push_back(n), Note('c'); };
        p.OnTxEmpty = [this](QObject*) { Note('t'); };
        p.OnBreak = [this](QObject*) { Note('b'); };
        p.OnRing = [this](QObject*) { Note('r'); };
        p.OnCTS = [this](QObject*) { Note('s'); };
        p.OnDSR = [this](QObject*) { Note('d'); };
        p.OnRxFlag = [this](QObject*, uint32_t) { Note('f'); };
        p.OnRLSD = [this](QObject*) { Note('l'); };
        p.OnError = [this](QObject*, uint32_t) { Note('e'); };
        p.OnRx80Full = [this](QObject*) { Note('8'); };
    }
};

// Captures the debug lines of the comm layer.
class DebugCapture {
public:
    DebugCapture()
    {
        platform::SetDebugHook([this](std::string_view category, std::string_view text) {
            std::lock_guard lock(m_mutex);
            // The hook receives lines of every category; only those of "dccomm" are kept. The
            // mutex guards the list between the hook and Lines.
            if (category == "dccomm")
                m_lines.emplace_back(text);
        });
    }
    ~DebugCapture() { platform::SetDebugHook(nullptr); }
    // Returns a copy taken under the lock, so a caller can iterate over it while new lines are
    // added.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (const auto& l : Lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Cuts lines at LF from whatever the port has waiting, the way the main window does.
struct LineConsumer {
    std::string buffer;
    std::vector<std::string> lines;
    void Attach(TDcComPort& port)
    {
        // Reads the n bytes the event reports, appends them, and emits each complete line with its
        // LF. A trailing partial line stays in buffer until the next event.
        port.OnRxFlag = [this, &port](QObject*, uint32_t n) {
            std::string s;
            if (port.ReadStr(s, n, true) > 0)
                buffer += s;
            size_t p;
            while ((p = buffer.find('\n')) != std::string::npos) {
                lines.push_back(buffer.substr(0, p + 1));
                buffer.erase(0, p + 1);
            }
        };
    }
};
}  // namespace

TEST(DcComThread, EventsMapToDeviceBits)
{
    // The ten bits OR together to 0x1FF | 0x400 = 0x05FF, so bit 0x200 stays clear.
    EXPECT_EQ(TDcComThread::MaskOf(kAllComEvents), 0x05FFu);
    const struct {
        TComEvent e;
        uint32_t bit;
    } cases[] = {
        {evRxChar, 0x1}, {evTxEmpty, 0x4}, {evRxFlag, 0x2}, {evRing, 0x100}, {evBreak, 0x40},
        {evCTS, 0x8},    {evDSR, 0x10},    {evError, 0x80}, {evRLSD, 0x20},  {evRx80Full, 0x400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDcComThread::MaskOf(ComEventBit(c.e)), c.bit);
}

TEST(DcComThread, ScanCharTable)
{
    const struct {
        std::string buf;
        int len;
        int pos;
    } cases[] = {
        {"ab\nc", 4, 3}, {"abc", 3, 0}, {"abc\r", 4, 0}, {"\n", 1, 1}, {"ab\nc", 0, 0},
        {"ab\nc", -1, 0}, {"ab\nc", 2, 0}, {std::string("a\0\n", 3), 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DcComms::ScanChar('\n', c.len, c.buf.data()), c.pos) << c.buf << " " << c.len;
}

TEST(DcComThread, DispatchOrderAndExceptionFrame)
{
    TDcComPort port;
    Recorder rec;
    rec.AttachAll(port);
    // Closed port: every raiser still runs in the fixed order; InQue is 0, so the
    // received-flag event stays silent and OnRxChar gets 0.
    port.WndProc(0x05FF);
    EXPECT_EQ(rec.order, "ctbrsdl8");
    EXPECT_EQ(rec.rxChar, std::vector<uint32_t>{0});

    rec.order.clear();
    port.OnRxChar = [&](QObject* sender, uint32_t) {
        EXPECT_EQ(sender, &port);
        rec.Note('c');
        // The throw ends dispatch for this mask, and the error is reported once with its message
        // unchanged. The next WndProc call starts afresh.
        throw EComIO("Operation failed: boom");
    };
    ReportedErrors().clear();
    port.WndProc(serial::EV_RXCHAR | serial::EV_TXEMPTY | serial::EV_RX80FULL);
    EXPECT_EQ(rec.order, "c");  // later raisers of that mask are skipped
    ASSERT_EQ(ReportedErrors().size(), 1u);
    EXPECT_EQ(ReportedErrors()[0], "Operation failed: boom");
    port.WndProc(serial::EV_TXEMPTY | serial::EV_RX80FULL);
    EXPECT_EQ(rec.order, "ct8");
}

TEST(DcComThread, PtyEventsReachHandlersOnTheMainThreadInOrder)
{
    PtyPair pty(1);
    TDcComPort port;
    Recorder rec;
    rec.AttachAll(port);
    // The recorder's rx-flag handler is dropped so the consumer can attach. The consumer's handler
    // is then wrapped so that it notes 'f' before passing the bytes on.
    port.OnRxFlag = nullptr;
    LineConsumer consumer;
    consumer.Attach(port);
    auto flag = port.OnRxFlag;
    port.OnRxFlag = [&](QObject* s, uint32_t n) {
        rec.Note('f');
        flag(s, n);
    };
    port.Open();
    ASSERT_TRUE(port.HasEventThread());

    // A line split over several writes arrives whole; RXCHAR comes before RXFLAG.
    for (const char* piece : {"A1", "2.3", "4M\r", "\n"}) {
        pty.Send(piece);
        // Handlers run on the main thread, so pending events are processed between pieces.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] { return consumer.lines.size() == 1; }));
    EXPECT_EQ(consumer.lines[0], "A12.34M\r\n");
    EXPECT_FALSE(rec.offMainThread);
    const auto c = rec.order.find('c');
    const auto f = rec.order.find('f');
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(f, std::string::npos);
    EXPECT_LT(c, f);

    // A write raises the transmit-empty event (a pty drains at once).
    rec.order.clear();
    port.WriteStr("Z", true);
    ASSERT_TRUE(WaitFor([&] { return rec.order.find('t') != std::string::npos; }));
    EXPECT_EQ(pty.Recv(1), "Z");
}

TEST(DcComThread, BurstsLoseNoLinesAndSleepLosesNoEvents)
{
    // Each pass opens the port on its own pty, once with a short sleep time and once with a long
    // one.
    for (uint32_t sleep : {1u, 50u}) {
        PtyPair pty(2);
        TDcComPort port;
        port.SetPort(2);
        // Only the rx-flag, error and Rx80Full events are requested.
        port.SetEvents(ComEventBit(evRxFlag) | ComEventBit(evError) | ComEventBit(evRx80Full));
        port.SetRxSleepTime(sleep);
        LineConsumer consumer;
        consumer.Attach(port);
        port.Open();
        std::string burst;
        for (int i = 0; i < 100; ++i)
            burst += "B" + std::to_string(i) + ".00M\r\n";
        pty.Send(burst);  // more than the 1024-byte queue: the pump waits for room
        ASSERT_TRUE(WaitFor([&] { return consumer.lines.size() == 100; })) << consumer.lines.size();
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(consumer.lines[i], "B" + std::to_string(i) + ".00M\r\n");
        // A line that comes while the thread sleeps before its next wait still arrives.
        pty.Send("C1.00M\r\n");
        ASSERT_TRUE(WaitFor([&] { return consumer.lines.size() == 101; }));
    }
}

TEST(DcComThread, OnRxMsgCutsMessagesAndYieldsToOnRxFlag)
{
    PtyPair pty(3);
    TDcComPort port;
    port.SetPort(3);
    std::vector<std::string> msgs;
    // With only OnRxMsg set, each message ends at LF with its CR kept. The partial "de" waits for
    // the rest of its line.
    port.OnRxMsg = [&](QObject*, const std::string& m) { msgs.push_back(m); };
    port.Open();
    pty.Send("abc\r\nde");
    ASSERT_TRUE(WaitFor([&] { return msgs.size() == 1; }));
    EXPECT_EQ(msgs[0], "abc\r\n");
    pty.Send("f\n");
    ASSERT_TRUE(WaitFor([&] { return msgs.size() == 2; }));
    EXPECT_EQ(msgs[1], "def\n");

    int flags = 0;
    // Once OnRxFlag is set it receives the line, and OnRxMsg gets nothing more.
    port.OnRxFlag = [&](QObject*, uint32_t) { ++flags; };
    pty.Send("g\n");
    ASSERT_TRUE(WaitFor([&] { return flags == 1; }));
    EXPECT_EQ(msgs.size(), 2u);
}

TEST(DcComThread, NoEventsNoThread)
{
    PtyPair pty(4);
    TDcComPort port;
    port.SetPort(4);
    // With an empty event mask, Open starts no event thread.
    port.SetEvents(0);
    int rx = 0;
    port.OnRxChar = [&](QObject*, uint32_t) { ++rx; };
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());
    pty.Send("x\n");
    // The bytes still reach the input queue, two for "x\n", but no handler runs.
    ASSERT_TRUE(WaitFor([&] { return port.InQue() == 2; }));
    EXPECT_FALSE(WaitFor([&] { return rx > 0; }, 100ms));
}

TEST(DcComThread, EventTimeoutFiresOnASilentLineAndSendsABlank)
{
    DebugCapture debug;
    PtyPair pty(5);
    TDcComPort port;
    port.SetPort(5);
    port.SetEvTimeout(50);
    int tmo = 0;
    port.OnTmo = [&](QObject*) { ++tmo; };
    port.Open();
    ASSERT_TRUE(WaitFor([&] { return tmo >= 3; }));
    // Three time-outs send three blanks to the other end.
    EXPECT_EQ(pty.Recv(3), "   ");
    int matching = 0;
    for (const auto& l : debug.Lines()) {
        int trx = -1, ttx = -1, tot = -1, rxq = -1, used = 0;
        // Counts the time-out debug lines whose four numbers parse, whose total equals received
        // plus sent, and whose receive queue is empty. %n gives the offset just after "TIME=", and
        // some text must follow it.
        if (std::sscanf(l.c_str(), "TComPort.DoOnTmo : TRX=%d, TTX=%d, TOT=%d, RXQ=%d, TIME=%n", &trx, &ttx, &tot, &rxq, &used) == 4 &&
            used > 0 && size_t(used) < l.size() && tot == trx + ttx && rxq == 0)
            ++matching;
    }
    EXPECT_GE(matching, 3);

    // Without an event time-out the thread waits without limit.
    port.Close();
    port.SetEvTimeout(0);
    tmo = 0;
    port.Open();
    EXPECT_FALSE(WaitFor([&] { return tmo > 0; }, 300ms));
    // No blank is sent either.
    EXPECT_EQ(pty.Recv(1, 10ms), "");
}

TEST(DcComThread, OpenCloseCyclesWithTrafficLeakNothing)
{
    PtyPair pty(6);
    // One open and close first, so lazily made process-wide state is not counted.
    {
        TDcComPort warm;
        warm.SetPort(6);
        warm.Open();
    }
    // The baseline is taken after the warm-up port is gone, and is compared with the counts after
    // the cycles.
    const int fds = testsupport::OpenFdCount();
    const int threads = testsupport::ThreadCount();
    std::atomic<bool> stop{false};
    // The other end streams replies all the time.
    std::thread talker([&] {
        const std::string line = "A12.34M\r\n";
        while (!stop) {
            // Writes a reply and then drains whatever the port wrote, such as time-out blanks,
            // pausing 200 µs between rounds.
            [[maybe_unused]] ssize_t w = ::write(pty.Master(), line.data(), line.size());
            char drain[256];
            while (::read(pty.Master(), drain, sizeof drain) > 0) {
            }
            std::this_thread::sleep_for(200us);
        }
    });
    TDcComPort port;
    port.SetPort(6);
    // A time-out of 1 adds time-out handling to the traffic that each cycle must survive.
    port.SetEvTimeout(1);
    LineConsumer consumer;
    consumer.Attach(port);
    port.OnTmo = [](QObject*) {};
    for (int i = 0; i < 200; ++i) {
        port.Open();
        ASSERT_TRUE(port.Connected()) << "cycle " << i;
        QCoreApplication::processEvents();
        port.Close();
    }
    stop = true;
    talker.join();
    // Each open and close must release its descriptor and thread, leaving both counts at the
    // baseline.
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
    EXPECT_EQ(testsupport::ThreadCount(), threads);
}
