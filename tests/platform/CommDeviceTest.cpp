#include "platform/CommDevice.h"
#include "TestSupport.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

using namespace platform::serial;
using testsupport::PtyPair;
using namespace std::chrono_literals;

namespace {
// The program's settings: reads never pend, writes time out after 100 ms per byte + 1 s.
CommTimeouts ProgramTimeouts() { return {kMaxDword, 0, 0, 100, 1000}; }

Dcb LineDcb(uint32_t rate = 9600)
{
    Dcb dcb;
    dcb.BaudRate = rate;
    dcb.EvtChar = '\n';
    return dcb;
}

// Runs the event loop until the device's input queue holds exactly count bytes, or the
// test deadline passes; whether it got there.
bool WaitForInQue(CommDevice& dev, uint32_t count)
{
    return testsupport::WaitFor([&] {
        ComStat st;
        uint32_t errors;
        dev.ClearCommError(errors, st);
        return st.cbInQue == count;
    });
}

// Opens the pty slave through COM<port> with the program's settings.
void OpenPort(CommDevice& dev, unsigned port, const Dcb& dcb = LineDcb())
{
    std::string path;
    ASSERT_EQ(DevicePathFor(port, path), 0);
    ASSERT_EQ(dev.Open(path), 0);
    ASSERT_EQ(dev.SetupComm(1024, 1024), 0);
    ASSERT_EQ(dev.SetCommState(dcb), 0);
    ASSERT_EQ(dev.SetCommTimeouts(ProgramTimeouts()), 0);
}

std::string ReadAll(CommDevice& dev, uint32_t n = 4096)
{
    std::shared_ptr<IoOp> op;
    EXPECT_EQ(dev.StartRead(n, op), 0);
    if (!op)
        return {};
    EXPECT_TRUE(op->Finished());
    return op->Data();
}

// Collects event masks until all of want have come or the limit passes.
uint32_t WaitForEvents(CommDevice& dev, uint32_t want, uint32_t limitMs = 5000)
{
    uint32_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while ((seen & want) != want && std::chrono::steady_clock::now() < deadline) {
        const WaitResult r = dev.WaitCommEvent(100);
        if (r.status == WaitResult::Status::Failed)
            break;
        seen |= r.mask;
    }
    return seen;
}
}  // namespace

TEST(CommDevice, PortNumbersResolveThroughThePortsFolder)
{
    PtyPair pty(12);
    const struct {
        uint32_t port;
        int result;
        std::string path;
    } cases[] = {
        {12, 0, platform::PortsDir() + "/COM12"},
        {1, 0, "/dev/ttyS0"},
        {5, 0, "/dev/ttyS4"},
        {0, ENOENT, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(DevicePathFor(c.port, path), c.result);
        if (c.result == 0) {
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(CommDevice, OpenFailuresSayWhy)
{
    CommDevice dev;
    EXPECT_EQ(dev.Open(platform::PortsDir() + "/COM5"), ENOENT);
    EXPECT_EQ(dev.Open("/dev/null"), ENOTTY);
    EXPECT_FALSE(dev.IsOpen());

    PtyPair pty(3);
    CommDevice first, second;
    OpenPort(first, 3);
    std::string path;
    DevicePathFor(3, path);
    EXPECT_EQ(second.Open(path), EBUSY);  // the lock holds even against root
    // The tty's exclusive mode lasts only while the port is open: the other end of the
    // pair keeps the tty, and a user who is not root could not open it again otherwise.
    const auto exclusive = [&] {
        int on = -1;
        EXPECT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &on), 0);
        return on;
    };
    EXPECT_EQ(exclusive(), 1);
    first.Close();
    EXPECT_EQ(exclusive(), 0);
    EXPECT_EQ(second.Open(path), 0);
}

TEST(CommDevice, RawLineCarriesEveryByteBothWaysWithoutEcho)
{
    PtyPair pty(2);
    CommDevice dev;
    OpenPort(dev, 2);
    ASSERT_EQ(dev.SetCommMask(EV_RXCHAR | EV_RXFLAG), 0);

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    all += "A12.34M\r\n";
    pty.Send(all);
    EXPECT_EQ(WaitForEvents(dev, EV_RXCHAR | EV_RXFLAG), EV_RXCHAR | EV_RXFLAG);
    std::string got;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        got += ReadAll(dev);
        return got.size() >= all.size();
    }));
    EXPECT_EQ(got, all);  // 0xFF, CR, LF, XON/XOFF bytes all arrive as sent
    // Nothing was echoed back onto the line.
    EXPECT_EQ(pty.Recv(1, 100ms), "");

    std::shared_ptr<IoOp> op;
    ASSERT_EQ(dev.StartWrite(all.data(), static_cast<uint32_t>(all.size()), op), 0);
    EXPECT_EQ(pty.Recv(all.size()), all);
    ASSERT_TRUE(op->Wait(1000));
    EXPECT_EQ(op->Transferred(), all.size());
}

TEST(CommDevice, EventWaitEndsOnEventsMaskChangeTimeOutAndClose)
{
    PtyPair pty(4);
    CommDevice dev;
    OpenPort(dev, 4);
    ASSERT_EQ(dev.SetCommMask(EV_RXFLAG), 0);

    // Only bits of the mask are latched: plain characters raise nothing here.
    pty.Send("abc");
    ASSERT_TRUE(WaitForInQue(dev, 3));
    EXPECT_EQ(dev.WaitCommEvent(30).status, WaitResult::Status::TimedOut);

    // An event that came before the wait completes it at once.
    pty.Send("\n");
    WaitResult r = dev.WaitCommEvent(5000);
    EXPECT_EQ(r.status, WaitResult::Status::Completed);
    EXPECT_EQ(r.mask, EV_RXFLAG);

    // Changing the mask ends a pending wait with mask 0. The waiter may not be waiting yet
    // when the mask is first set, so it is set again until the wait has ended.
    auto waiter = std::async(std::launch::async, [&] { return dev.WaitCommEvent(kInfinite); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    for (int i = 0; i < 500 && waiter.wait_for(10ms) != std::future_status::ready; ++i)
        dev.SetCommMask(EV_RXFLAG);
    ASSERT_EQ(waiter.wait_for(0ms), std::future_status::ready);
    r = waiter.get();
    EXPECT_EQ(r.status, WaitResult::Status::Completed);
    EXPECT_EQ(r.mask, 0u);

    // A wait that begins after the mask was cleared (a close racing the event thread's
    // next wait) cannot be ended by anything else: it returns at once.
    dev.SetCommMask(0);
    waiter = std::async(std::launch::async, [&] { return dev.WaitCommEvent(kInfinite); });
    const bool returned = waiter.wait_for(5s) == std::future_status::ready;
    if (!returned)
        dev.Close();  // frees the waiter so the test can end
    ASSERT_TRUE(returned);
    r = waiter.get();
    EXPECT_EQ(r.status, WaitResult::Status::Completed);
    EXPECT_EQ(r.mask, 0u);
    dev.SetCommMask(EV_RXFLAG);

    // Closing fails a pending wait.
    waiter = std::async(std::launch::async, [&] { return dev.WaitCommEvent(kInfinite); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    dev.Close();
    r = waiter.get();
    EXPECT_EQ(r.status, WaitResult::Status::Failed);
    EXPECT_EQ(r.error, ECANCELED);
}

// Noise without event characters (a wrong rate) must never stop the pump: the line that
// lost bytes is dropped whole up to its event character, the loss is an input overflow
// raised once, and an event character that arrives still raises its event.
TEST(CommDevice, FullQueueKeepsReadingAndDropsTheLineThatLostBytes)
{
    PtyPair pty(6);
    CommDevice dev;
    OpenPort(dev, 6);
    ASSERT_EQ(dev.SetupComm(64, 64), 0);
    ASSERT_EQ(dev.SetCommMask(EV_RXFLAG | EV_ERR), 0);

    for (size_t noise : {size_t(65), size_t(3000), size_t(200000)}) {
        SCOPED_TRACE(noise);
        std::string sent;
        for (size_t i = 0; i < noise; ++i)
            sent += static_cast<char>('0' + i % 10);
        sent += "12.34M\r\n";
        std::thread writer([&] { pty.Send(sent); });
        EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG | EV_ERR), EV_RXFLAG | EV_ERR);
        writer.join();
        ComStat st;
        uint32_t errors = 0;
        ASSERT_EQ(dev.ClearCommError(errors, st), 0);
        EXPECT_EQ(errors, CE_RXOVER);
        EXPECT_EQ(st.cbInQue, 0u);
        EXPECT_EQ(ReadAll(dev), "");

        // A line that fits comes through whole, with no error once the flags were read.
        pty.Send("12.35M\r\n");
        EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG), EV_RXFLAG);
        ASSERT_EQ(dev.ClearCommError(errors, st), 0);
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(ReadAll(dev), "12.35M\r\n");
    }

    // EV_ERR is raised once per overflow until the flags are read.
    pty.Send(std::string(200, 'x') + "\n");
    EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG | EV_ERR), EV_RXFLAG | EV_ERR);
    pty.Send(std::string(200, 'y') + "\n");
    const uint32_t again = WaitForEvents(dev, EV_RXFLAG);
    EXPECT_EQ(again & EV_ERR, 0u);
    pty.Send("12.36M\r\n");
    std::string got;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        uint32_t errors;
        ComStat st;
        dev.ClearCommError(errors, st);
        got += ReadAll(dev);
        return got.size() >= 8;
    }));
    EXPECT_EQ(got, "12.36M\r\n");
}

// A full queue loses whole lines, and a reader never gets the bytes after a loss before it
// could learn of it: a read that would hand them out while the error flags were not taken
// since stops before them (once: a reader that never takes the flags still reads on) and
// the receive events come again.
TEST(CommDevice, AReadStopsBeforeTheBytesAfterAnUnreportedLoss)
{
    enum class Reader { TakesFlagsFirst, ReadsFirst, NeverTakesFlags, WaitingRead };
    std::string burst = "ne\n";  // the rest of the line the reader holds the beginning of
    for (int i = 0; i < 20; ++i)
        burst += "L" + std::to_string(10 + i) + "\n";
    const std::string kept = burst.substr(burst.size() - 64);  // L14 to L29: whole lines
    ASSERT_EQ(kept.substr(0, 4), "L14\n");

    for (Reader reader : {Reader::TakesFlagsFirst, Reader::ReadsFirst, Reader::NeverTakesFlags, Reader::WaitingRead}) {
        SCOPED_TRACE(static_cast<int>(reader));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        CommDevice dev;
        ASSERT_EQ(dev.OpenFd(sv[0], {.tty = false}), 0);
        ASSERT_EQ(dev.SetupComm(64, 64), 0);
        ASSERT_EQ(dev.SetCommState(LineDcb()), 0);
        ASSERT_EQ(dev.SetCommTimeouts(ProgramTimeouts()), 0);
        ASSERT_EQ(dev.SetCommMask(EV_RXFLAG | EV_ERR), 0);
        ASSERT_EQ(::write(sv[1], "first li", 8), 8);
        ASSERT_TRUE(WaitForInQue(dev, 8));
        EXPECT_EQ(ReadAll(dev), "first li");

        std::shared_ptr<IoOp> waiting;
        if (reader == Reader::WaitingRead) {
            ASSERT_EQ(dev.SetCommTimeouts({0, 0, 0, 0, 0}), 0);  // waits for all it asks for
            ASSERT_EQ(dev.StartRead(100, waiting), 0);
            ASSERT_FALSE(waiting->Finished());
        }
        ASSERT_EQ(::write(sv[1], burst.data(), burst.size()), ssize_t(burst.size()));
        EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG | EV_ERR), EV_RXFLAG | EV_ERR);

        uint32_t errors = 0;
        ComStat st;
        switch (reader) {
        case Reader::TakesFlagsFirst:
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            EXPECT_EQ(errors, CE_RXOVER);
            EXPECT_EQ(ReadAll(dev), kept);
            break;
        case Reader::ReadsFirst:
            EXPECT_EQ(ReadAll(dev), "");
            EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG), EV_RXFLAG);  // come back for them
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            EXPECT_EQ(errors, CE_RXOVER);
            EXPECT_EQ(ReadAll(dev), kept);
            break;
        case Reader::NeverTakesFlags:
            EXPECT_EQ(ReadAll(dev), "");
            EXPECT_EQ(ReadAll(dev), kept);
            break;
        case Reader::WaitingRead:
            ASSERT_TRUE(waiting->Wait(5000));
            EXPECT_EQ(waiting->GetState(), IoOp::State::Done);
            EXPECT_EQ(waiting->Data(), "");
            ASSERT_EQ(dev.SetCommTimeouts(ProgramTimeouts()), 0);
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            EXPECT_EQ(errors, CE_RXOVER);
            EXPECT_EQ(ReadAll(dev), kept);
            break;
        }
        EXPECT_EQ(dev.Stats().dropped, burst.size() - kept.size());
        dev.Close();
        ::close(sv[1]);
    }
}

// What ends a skip (the rest of a line longer than the queue) or a hold (a read stopping
// before the bytes after a loss): a purge, a new event character, a queue's worth of bytes
// without one; a read of nothing leaves the hold for the next read. None of it re-raises
// events with nothing new arriving.
TEST(CommDevice, SkipsAndHoldsEndWhereTheReaderStartsAfresh)
{
    enum class Step { Purge, NewEventChar, NoEventCharEver, ZeroRead };
    for (Step step : {Step::Purge, Step::NewEventChar, Step::NoEventCharEver, Step::ZeroRead}) {
        SCOPED_TRACE(static_cast<int>(step));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        CommDevice dev;
        ASSERT_EQ(dev.OpenFd(sv[0], {.tty = false}), 0);
        ASSERT_EQ(dev.SetupComm(16, 16), 0);
        ASSERT_EQ(dev.SetCommState(LineDcb()), 0);
        ASSERT_EQ(dev.SetCommTimeouts({kMaxDword, 0, 0, 0, 0}), 0);  // reads return at once
        ASSERT_EQ(dev.SetCommMask(EV_RXFLAG | EV_RXCHAR | EV_ERR), 0);
        const auto send = [&](const std::string& text) {
            ASSERT_EQ(::write(sv[1], text.data(), text.size()), ssize_t(text.size()));
        };
        // A line longer than the queue: it is skipped to its end, and the loss is held.
        send(std::string(40, 'x'));
        EXPECT_EQ(WaitForEvents(dev, EV_ERR) & EV_ERR, EV_ERR);
        uint32_t errors = 0;
        ComStat st;
        std::string got;
        switch (step) {
        case Step::Purge:
            ASSERT_EQ(dev.PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR), 0);
            send("12.35M\r\n");
            EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG) & EV_RXFLAG, EV_RXFLAG);  // flags not taken
            break;
        case Step::NewEventChar: {
            Dcb dcb = LineDcb();
            dcb.EvtChar = '\r';
            ASSERT_EQ(dev.SetCommState(dcb), 0);
            send("12.35M\r");
            EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG) & EV_RXFLAG, EV_RXFLAG);
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            break;
        }
        case Step::NoEventCharEver:
            // More noise comes through, the loss reported again once the flags were read.
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            EXPECT_EQ(errors, CE_RXOVER);
            ASSERT_TRUE(testsupport::WaitFor([&] {
                send("yy");
                return WaitForEvents(dev, EV_ERR, 50) & EV_ERR;
            }));
            ASSERT_TRUE(testsupport::WaitFor([&] {
                send("z");
                dev.ClearCommError(errors, st);
                got += ReadAll(dev);
                return !got.empty();
            }));
            EXPECT_EQ(got.find('x'), std::string::npos);
            break;
        case Step::ZeroRead: {
            send("\n");  // the end of the long line
            EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG) & EV_RXFLAG, EV_RXFLAG);
            send("12.35M\n");
            EXPECT_EQ(WaitForEvents(dev, EV_RXFLAG) & EV_RXFLAG, EV_RXFLAG);
            std::shared_ptr<IoOp> op;
            ASSERT_EQ(dev.StartRead(0, op), 0);
            ASSERT_TRUE(op->Finished());
            EXPECT_EQ(op->Data(), "");
            EXPECT_EQ(ReadAll(dev), "");  // held: the flags were not taken
            ASSERT_EQ(dev.ClearCommError(errors, st), 0);
            EXPECT_EQ(errors, CE_RXOVER);
            break;
        }
        }
        // The line after: whole, at the first read (after a purge without taking the flags).
        const char* const line[] = {"12.35M\r\n", "12.35M\r", nullptr, "12.35M\n"};
        if (const char* expected = line[static_cast<int>(step)]) {
            EXPECT_EQ(ReadAll(dev), expected);
        }
        // Quiet once everything was read: no receive event keeps coming back. The last
        // line's arrival shows the pump has taken all that was sent.
        const std::string last = std::string("\nend") + (step == Step::NewEventChar ? '\r' : '\n');
        send(last);
        std::string tail;
        ASSERT_TRUE(testsupport::WaitFor([&] {
            dev.ClearCommError(errors, st);
            tail += ReadAll(dev);
            return tail.size() >= 4 && tail.compare(tail.size() - 4, 4, last, 1) == 0;
        }));
        while (dev.WaitCommEvent(0).status == WaitResult::Status::Completed) {
        }
        const WaitResult quiet = dev.WaitCommEvent(100);
        EXPECT_EQ(quiet.status, WaitResult::Status::TimedOut);
        const uint64_t wakeups = dev.Stats().wakeups;
        EXPECT_FALSE(testsupport::WaitFor([&] { return dev.Stats().wakeups > wakeups; }, 200ms));
        dev.Close();
        ::close(sv[1]);
    }
}

TEST(CommDevice, PendingReadsFollowTheTimeoutRules)
{
    PtyPair pty(7);
    CommDevice dev;
    OpenPort(dev, 7);
    std::shared_ptr<IoOp> op;

    // First byte, at most 5 s: completes as soon as one byte is there.
    ASSERT_EQ(dev.SetCommTimeouts({kMaxDword, kMaxDword, 5000, 0, 0}), 0);
    ASSERT_EQ(dev.StartRead(10, op), 0);
    EXPECT_FALSE(op->Finished());
    pty.Send("x");
    ASSERT_TRUE(op->Wait(5000));
    EXPECT_EQ(op->Data(), "x");

    // Total limit: completes successfully with the part that came (queued before the read
    // starts, so a slow machine cannot let the limit pass first).
    ASSERT_EQ(dev.SetCommTimeouts({0, 0, 80, 0, 0}), 0);
    pty.Send("ab");
    ASSERT_TRUE(WaitForInQue(dev, 2));
    ASSERT_EQ(dev.StartRead(10, op), 0);
    ASSERT_TRUE(op->Wait(5000));
    EXPECT_EQ(op->GetState(), IoOp::State::Done);
    EXPECT_EQ(op->Data(), "ab");

    // All bytes asked for: completes when they are there.
    ASSERT_EQ(dev.SetCommTimeouts({0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(dev.StartRead(4, op), 0);
    pty.Send("12");
    pty.Send("345");
    ASSERT_TRUE(op->Wait(5000));
    EXPECT_EQ(op->Data(), "1234");

    // Cancel ends a pending read; the pump has let go when CancelIo returns.
    ASSERT_EQ(dev.StartRead(100, op), 0);
    ASSERT_EQ(dev.CancelIo(), 0);
    EXPECT_TRUE(op->Finished());
    EXPECT_EQ(op->GetState(), IoOp::State::Cancelled);
    EXPECT_EQ(op->Error(), ECANCELED);
}

TEST(CommDevice, WriteHeldByXoffCompletesAtItsTimeoutWithThePartSent)
{
    PtyPair pty(8);
    CommDevice dev;
    Dcb dcb = LineDcb();
    dcb.fOutX = true;
    OpenPort(dev, 8, dcb);
    ASSERT_EQ(dev.SetCommTimeouts({kMaxDword, 0, 0, 0, 100}), 0);

    pty.Send("\x13");  // XOFF from the other end
    ASSERT_TRUE(WaitForInQue(dev, 0));  // XOFF is flow control, never data
    std::shared_ptr<IoOp> op;
    std::shared_ptr<IoOp> held;
    // The first write may still slip out before the tty has seen XOFF; wait until one pends.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WaitFor([&] {
        start = std::chrono::steady_clock::now();  // before the write's limit starts
        EXPECT_EQ(dev.StartWrite("C", 1, op), 0);
        return !op->Finished();
    }));
    ASSERT_TRUE(op->Wait(5000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(op->GetState(), IoOp::State::Done);  // a time-out is not an error
    EXPECT_EQ(op->Transferred(), 0u);
    EXPECT_GE(took, 50ms);

    pty.Send("\x11");  // XON
    ASSERT_EQ(dev.StartWrite("D", 1, op), 0);
    ASSERT_TRUE(op->Wait(5000));
    EXPECT_EQ(op->Transferred(), 1u);
    // Whatever slipped out before XOFF comes first, however late it shows at this end.
    std::string got;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        got += pty.Recv(1, 10ms);
        return got.find('D') != std::string::npos;
    }));
    EXPECT_EQ(got.find_first_not_of('C'), got.size() - 1) << got;
    EXPECT_EQ(got.back(), 'D');
}

TEST(CommDevice, RatesWithoutAConstantReadBack)
{
    PtyPair pty(9);
    for (uint32_t rate : {14400u, 56000u, 115200u, 110u}) {
        CommDevice dev;
        OpenPort(dev, 9, LineDcb(rate));
        uint32_t back = 0;
        ASSERT_EQ(dev.ReadRate(back), 0);
        EXPECT_EQ(back, rate);
    }
}

TEST(CommDevice, SettingsTheDriverCannotTakeAreRefused)
{
    PtyPair pty(10);
    CommDevice dev;
    OpenPort(dev, 10);
    Dcb dcb = LineDcb();
    dcb.StopBits = ONE5STOPBITS;
    EXPECT_EQ(dev.SetCommState(dcb), EINVAL);
    // Modem lines a pty does not have are no error.
    dcb = LineDcb();
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    EXPECT_EQ(dev.SetCommState(dcb), 0);
}

TEST(CommDevice, OtherEndClosingIsALossWithoutSpin)
{
    PtyPair pty(11);
    pty.CloseSlave();
    CommDevice dev;
    OpenPort(dev, 11);
    ASSERT_EQ(dev.SetCommMask(EV_RXCHAR | EV_RXFLAG | EV_ERR), 0);
    auto waiter = std::async(std::launch::async, [&] { return dev.WaitCommEvent(kInfinite); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);

    pty.CloseMaster();
    const WaitResult r = waiter.get();
    EXPECT_EQ(r.status, WaitResult::Status::Failed);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(dev.Lost(), EIO);

    // Nothing polls the dead fd: the wake-up counter stays flat.
    const uint64_t before = dev.Stats().wakeups;
    EXPECT_FALSE(testsupport::WaitFor([&] { return dev.Stats().wakeups > before; }, 200ms));
    std::shared_ptr<IoOp> op;
    EXPECT_EQ(dev.StartWrite("A", 1, op), EIO);
    EXPECT_FALSE(op);
    EXPECT_EQ(dev.StartRead(1, op), EIO);
    ComStat st;
    uint32_t e;
    EXPECT_EQ(dev.ClearCommError(e, st), EIO);
    EXPECT_EQ(dev.WaitCommEvent(0).status, WaitResult::Status::Failed);
    dev.Close();
}

TEST(CommDevice, IdleLineCostsNoWakeups)
{
    PtyPair pty(13);
    CommDevice dev;
    OpenPort(dev, 13);
    ASSERT_EQ(dev.SetCommMask(EV_RXFLAG | EV_ERR | EV_RX80FULL | EV_CTS | EV_DSR | EV_RLSD | EV_RING), 0);
    pty.Send("A1.00M\r\n");
    ASSERT_EQ(WaitForEvents(dev, EV_RXFLAG), EV_RXFLAG);
    const uint64_t before = dev.Stats().wakeups;
    EXPECT_FALSE(testsupport::WaitFor([&] { return dev.Stats().wakeups > before; }, 200ms));
}

TEST(CommDevice, InjectedLineErrorsAndBreaksSetFlagsAndEvents)
{
    const struct {
        std::string bytes;
        bool parity;
        uint32_t errors, events;
        std::string data;
    } cases[] = {
        {std::string("\xFF\x00" "A", 3), false, CE_FRAME, EV_ERR | EV_RXCHAR, "A"},
        {std::string("\xFF\x00" "A", 3), true, CE_RXPARITY, EV_ERR | EV_RXCHAR, "A"},
        {std::string("\xFF\x00\x00", 3), false, CE_BREAK, EV_BREAK, ""},
        {std::string("\xFF\xFF", 2), false, 0, EV_RXCHAR, "\xFF"},
    };
    for (const auto& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        CommDevice dev;
        ASSERT_EQ(dev.OpenFd(sv[0], {.tty = false}), 0);
        Dcb dcb = LineDcb();
        dcb.Parity = c.parity ? EVENPARITY : NOPARITY;
        ASSERT_EQ(dev.SetCommState(dcb), 0);
        ASSERT_EQ(dev.SetCommTimeouts(ProgramTimeouts()), 0);
        ASSERT_EQ(dev.SetCommMask(EV_ERR | EV_BREAK | EV_RXCHAR), 0);
        ASSERT_EQ(::write(sv[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        EXPECT_EQ(WaitForEvents(dev, c.events), c.events);
        uint32_t errors = 0;
        ComStat st;
        ASSERT_EQ(dev.ClearCommError(errors, st), 0);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(ReadAll(dev), c.data);
        ASSERT_EQ(dev.ClearCommError(errors, st), 0);
        EXPECT_EQ(errors, 0u);  // taken and cleared by the first status read
        dev.Close();
        ::close(sv[1]);
    }
}

TEST(CommDevice, PurgeDropsQueuedInputAndAHalfMark)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CommDevice dev;
    ASSERT_EQ(dev.OpenFd(sv[0], {.tty = false}), 0);
    ASSERT_EQ(dev.SetCommTimeouts(ProgramTimeouts()), 0);
    ASSERT_EQ(dev.SetCommMask(EV_RXCHAR), 0);
    ASSERT_EQ(::write(sv[1], "abc\xFF", 4), 4);
    EXPECT_EQ(WaitForEvents(dev, EV_RXCHAR), EV_RXCHAR);
    ASSERT_EQ(dev.PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR), 0);
    ComStat st;
    uint32_t e;
    ASSERT_EQ(dev.ClearCommError(e, st), 0);
    EXPECT_EQ(st.cbInQue, 0u);
    ASSERT_EQ(::write(sv[1], "\x00Z", 2), 2);
    std::string got;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        got += ReadAll(dev);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, std::string("\x00Z", 2));
    dev.Close();
    ::close(sv[1]);
}
