/*
 * Tests TDcComPort against pseudo-terminal pairs: the text description of its settings, the
 * conversion of enumerated settings to the comm layer's codes and back, the clamping of data bits,
 * open failures, reads, writes and pending IO, XOFF holding a write back, and the loss of the
 * other end. Each test that opens a port first builds a PtyPair with the same port number, so Open
 * finds a device under that number. Open failures that leave the port closed are reported through
 * ReportedErrors and do not throw; a failure while setting up the device throws EComState.
 * Counters records OnOpen and OnClose as "O" and "C", so a reopen shows as "OCO".
 */
#include "app/comms/DcComms.h"
#include "platform/Debug.h"
#include "platform/SysError.h"

#include "TestSupport.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <initializer_list>

using testsupport::PtyPair;
using testsupport::ReportedErrors;
using testsupport::WaitFor;
using namespace std::chrono_literals;

namespace {
// Counts what a port tells its owner.
struct Counters {
    int opens = 0;
    int closes = 0;
    std::vector<uint32_t> errors;
    // One letter per open or close, in call order; tests compare it whole, so an unexpected extra
    // open or close changes the string.
    std::string order;

    // Replaces the port's three handlers; they capture this, so the Counters must outlive every
    // call the port makes to them.
    void Attach(TDcComPort& port)
    {
        port.OnOpen = [this](QObject*) { ++opens, order += "O"; };
        port.OnClose = [this](QObject*) { ++closes, order += "C"; };
        port.OnError = [this](QObject*, uint32_t e) { errors.push_back(e); };
    }
};
}  // namespace

TEST(DcComms, DescriptionTable)
{
    const struct {
        uint32_t port;
        TBaudRate rate;
        uint8_t bits;
        TParity parity;
        TStopBits stop;
        const char* text;
    } cases[] = {
        {1, br9600, 8, prNone, sbOneStopBit, "COM1:9600,8,N,1"},
        {3, br115200, 7, prEven, sbTwoStopBits, "COM3:115200,7,E,2"},
        {12, br14400, 5, prMark, sbOne5StopBits, "COM12:14400,5,M,1.5"},
        {2, br110, 6, prOdd, sbOneStopBit, "COM2:110,6,O,1"},
        {99, br56000, 8, prSpace, sbOneStopBit, "COM99:56000,8,S,1"},
        {4, br9600, 8, prNone, TStopBits(kLastStopBits + 1), "COM4:9600,8,N,1"},  // no such count: the default's text
    };
    // A new port for each case, so no setting from an earlier case carries over into the
    // description.
    for (const auto& c : cases) {
        TDcComPort port;
        port.SetPort(c.port);
        port.SetBaudRate(c.rate);
        port.SetDataBits(c.bits);
        port.SetParity(c.parity);
        port.SetStopBits(c.stop);
        EXPECT_EQ(port.Description(), c.text);
    }
    // A port never set describes itself as port 1 at 9600 baud, 8 data bits, no parity and one
    // stop bit; it also reports every event, uses newline as the event char and has default
    // timeouts, with a read interval of -1 and a write total constant of 1000.
    TDcComPort defaults;
    EXPECT_EQ(defaults.Description(), "COM1:9600,8,N,1");
    EXPECT_EQ(defaults.Events(), kAllComEvents);
    EXPECT_EQ(defaults.EventChar(), '\n');
    EXPECT_EQ(defaults.Timeouts(), TDcComTimeouts{});
    EXPECT_EQ(defaults.Timeouts().RdIntervalTO, -1);
    EXPECT_EQ(defaults.Timeouts().WrTotalTOConstant, 1000);
}

namespace {
namespace serial = platform::serial;

// One enumerator and the comm layer's code it stands for.
template <class E, class Code>
struct CodeRow {
    E setting;
    Code code;
};

// Each enumerator converts to its code and the code back to it; codes of no enumerator
// convert to nothing, and ordinals past the enum's last convert as the default.
template <class E, class Code, std::size_t N>
void ExpectCodes(const CodeRow<E, Code> (&rows)[N], E last, E def, std::initializer_list<Code> foreign)
{
    // The table must have exactly one row per ordinal from 0 to last; the 13 rates, for example,
    // need kLastBaudRate to be ordinal 12.
    ASSERT_EQ(N, std::size_t(last) + 1) << "one row per enumerator";
    for (const auto& row : rows) {
        EXPECT_EQ(DcComms::ToCode(row.setting), row.code) << int(row.setting);
        // Starting from a value other than the expected one proves that FromCode wrote the result;
        // when the setting is the default, the start is the last enumerator instead.
        E back = row.setting == def ? last : def;  // anything but the answer
        EXPECT_TRUE(DcComms::FromCode(row.code, back)) << int(row.code);
        EXPECT_EQ(back, row.setting) << int(row.code);
    }
    // A code that belongs to no row makes FromCode return false and leave its target as it was.
    for (const Code code : foreign) {
        E untouched = def;
        EXPECT_FALSE(DcComms::FromCode(code, untouched)) << int64_t(code);
        EXPECT_EQ(untouched, def);
    }
    // Ordinals past the enum, up to 0xFF, convert like the default: TBaudRate(13) gives the code
    // of br9600, which is 9600.
    for (const int past : {int(last) + 1, 0x7F, 0xFF})
        EXPECT_EQ(DcComms::ToCode(E(past)), DcComms::ToCode(def)) << past;
}
}  // namespace

TEST(DcComms, SettingsConvertToTheCommLayersCodesAndBack)
{
    const CodeRow<TBaudRate, uint32_t> rates[] = {
        {br110, 110},     {br300, 300},     {br600, 600},     {br1200, 1200},   {br2400, 2400},
        {br4800, 4800},   {br9600, 9600},   {br14400, 14400}, {br19200, 19200}, {br38400, 38400},
        {br56000, 56000}, {br57600, 57600}, {br115200, 115200},
    };
    // 0, 50, 9601, 128000 and the largest dword are rates with no enumerator.
    ExpectCodes(rates, kLastBaudRate, br9600, {0u, 50u, 9601u, 128000u, serial::kMaxDword});
    const CodeRow<TParity, uint8_t> parity[] = {{prNone, serial::NOPARITY},
                                                {prOdd, serial::ODDPARITY},
                                                {prEven, serial::EVENPARITY},
                                                {prMark, serial::MARKPARITY},
                                                {prSpace, serial::SPACEPARITY}};
    // The code just past the highest parity code and 0xFF must both be rejected.
    ExpectCodes(parity, kLastParity, prNone, {uint8_t(serial::SPACEPARITY + 1), uint8_t(0xFF)});
    const CodeRow<TStopBits, uint8_t> stop[] = {{sbOneStopBit, serial::ONESTOPBIT},
                                                {sbOne5StopBits, serial::ONE5STOPBITS},
                                                {sbTwoStopBits, serial::TWOSTOPBITS}};
    ExpectCodes(stop, kLastStopBits, sbOneStopBit, {uint8_t(serial::TWOSTOPBITS + 1), uint8_t(0xFF)});
    const CodeRow<TDtrFlowControl, uint8_t> dtr[] = {{dtrDisable, serial::DTR_CONTROL_DISABLE},
                                                     {dtrEnable, serial::DTR_CONTROL_ENABLE},
                                                     {dtrHandshake, serial::DTR_CONTROL_HANDSHAKE}};
    ExpectCodes(dtr, kLastDtrFlowControl, dtrDisable, {uint8_t(serial::DTR_CONTROL_HANDSHAKE + 1), uint8_t(0xFF)});
    const CodeRow<TRtsFlowControl, uint8_t> rts[] = {{rtsDisable, serial::RTS_CONTROL_DISABLE},
                                                     {rtsEnable, serial::RTS_CONTROL_ENABLE},
                                                     {rtsHandshake, serial::RTS_CONTROL_HANDSHAKE},
                                                     {rtsToggle, serial::RTS_CONTROL_TOGGLE}};
    ExpectCodes(rts, kLastRtsFlowControl, rtsDisable, {uint8_t(serial::RTS_CONTROL_TOGGLE + 1), uint8_t(0xFF)});
}

// The port keeps the out-of-range values it was given, but its description and the device it opens
// use the defaults.
TEST(DcComms, OrdinalsPastTheirEnumOpenAndDescribeAsTheDefaults)
{
    PtyPair pty(9);
    TDcComPort port;
    port.SetPort(9);
    port.SetBaudRate(TBaudRate(20));
    port.SetParity(TParity(9));
    port.SetStopBits(TStopBits(7));
    port.FlowControl().ControlDtr = TDtrFlowControl(5);
    port.FlowControl().ControlRts = TRtsFlowControl(7);
    // The port keeps what it was given; it sets the device up as for the defaults.
    EXPECT_EQ(port.Parity(), TParity(9));
    EXPECT_EQ(port.Description(), "COM9:9600,8,N,1");
    port.Open();
    ASSERT_TRUE(port.Connected());
    // ReadRate returns 0 on success and writes the line rate the device actually has into rate.
    uint32_t rate = 0;
    ASSERT_EQ(port.Device()->ReadRate(rate), 0);
    EXPECT_EQ(rate, 9600u);

    // A rate within the enum reaches the device as its line rate.
    port.SetBaudRate(br19200);
    ASSERT_TRUE(port.Connected());
    ASSERT_EQ(port.Device()->ReadRate(rate), 0);
    EXPECT_EQ(rate, 19200u);
}

TEST(DcComms, DataBitsStayWithinFiveToEightAndNeverReopen)
{
    const struct {
        uint8_t set, get;
    } cases[] = {{4, 5}, {9, 8}, {7, 7}, {5, 5}, {8, 8}, {0, 5}, {255, 8}};
    for (const auto& c : cases) {
        TDcComPort port;
        port.SetDataBits(c.set);
        EXPECT_EQ(port.DataBits(), c.get) << int(c.set);
    }

    PtyPair pty(1);
    TDcComPort port;
    Counters seen;
    seen.Attach(port);
    port.Open();
    ASSERT_TRUE(port.Connected());
    // Changing data bits on a connected port, even twice, neither closes nor reopens it: order
    // stays "O".
    port.SetDataBits(7);
    port.SetDataBits(7);
    EXPECT_EQ(port.DataBits(), 7);
    EXPECT_EQ(seen.order, "O");
    // The rate setter does reopen: OnClose, then OnOpen.
    port.SetBaudRate(br19200);
    EXPECT_EQ(seen.order, "OCO");
    EXPECT_TRUE(port.Connected());
}

TEST(DcComms, MissingPortIsReportedInABoxAndLeavesThePortClosed)
{
    TDcComPort port;
    Counters seen;
    seen.Attach(port);
    port.SetPort(5);
    ReportedErrors().clear();
    // Open on a number with no device does not throw; it shows exactly one error box.
    EXPECT_NO_THROW(port.Open());
    ASSERT_EQ(ReportedErrors().size(), 1u);
    // The box text is "Unable to open COM5:, " followed by the system's text for ENOENT and a
    // trailing space.
    EXPECT_EQ(ReportedErrors()[0], "Unable to open COM5:, " + platform::SysErrorText(ENOENT) + " ");
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());
    EXPECT_EQ(seen.order, "");
    std::string s = "keep";
    // On a closed port, reads and writes return 0 and leave the caller's string untouched, and the
    // queue count and pending wait are 0.
    EXPECT_EQ(port.ReadStr(s, 10, true), 0);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(port.WriteStr("A", true), 0);
    EXPECT_EQ(port.InQue(), 0u);
    EXPECT_EQ(port.WaitForPendingIO(), 0);
    EXPECT_NO_THROW(port.PurgeRx());
    EXPECT_NO_THROW(port.ReadComStatus());

    // A port another component holds is busy.
    PtyPair pty(6);
    TDcComPort first, second;
    first.SetPort(6);
    second.SetPort(6);
    first.Open();
    ASSERT_TRUE(first.Connected());
    ReportedErrors().clear();
    // A second port opening the same device while the first holds it fails with EBUSY and stays
    // closed.
    second.Open();
    ASSERT_EQ(ReportedErrors().size(), 1u);
    EXPECT_EQ(ReportedErrors()[0], "Unable to open COM6:, " + platform::SysErrorText(EBUSY) + " ");
    EXPECT_FALSE(second.Connected());
}

TEST(DcComms, WritesReadsAndQueueCountOnAPty)
{
    PtyPair pty(2);
    TDcComPort port;
    port.SetPort(2);
    // With no events selected, the port starts no event thread.
    port.SetEvents(0);
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());

    EXPECT_EQ(port.WriteStr("C", true), 1);
    EXPECT_EQ(pty.Recv(1), "C");
    EXPECT_FALSE(port.PendingIO());
    // With nothing pending, WaitForPendingIO returns -2.
    EXPECT_EQ(port.WaitForPendingIO(), -2);

    // Five bytes including 0xFF; the explicit length keeps the string from being cut anywhere.
    pty.Send(std::string("ab\xFF" "de", 5));
    ASSERT_TRUE(WaitFor([&] { return port.InQue() == 5; }));
    EXPECT_EQ(pty.Recv(1, 50ms), "");  // nothing echoed back to the other end
    std::string s = "old";
    // A read of zero bytes returns 0 and empties s.
    EXPECT_EQ(port.ReadStr(s, 0, true), 0);
    EXPECT_EQ(s, "");
    EXPECT_EQ(port.ReadStr(s, 2, true), 2);
    EXPECT_EQ(s, "ab");
    // Five queued, two read: three remain until the purge empties the queue.
    EXPECT_EQ(port.InQue(), 3u);
    port.PurgeRx();
    EXPECT_EQ(port.InQue(), 0u);

    // A read left on the stack (Wait false) hands its data over when collected.
    pty.Send("xyz");
    ASSERT_TRUE(WaitFor([&] { return port.InQue() == 3; }));
    // Without waiting, ReadStr returns the count but leaves the read pending; the data reaches the
    // caller only through WaitForPendingIO's out parameter.
    EXPECT_EQ(port.ReadStr(s, 10, false), 3);
    EXPECT_TRUE(port.PendingIO());
    std::string collected;
    EXPECT_EQ(port.WaitForPendingIO(&collected), 3);
    EXPECT_EQ(collected, "xyz");
    EXPECT_FALSE(port.PendingIO());
}

TEST(DcComms, WriteHeldByXoff)
{
    PtyPair pty(3);
    TDcComPort port;
    port.SetPort(3);
    port.SetEvents(0);
    // Output obeys XON/XOFF, and with a multiplier of 0 every write times out after 50 ms whatever
    // its length.
    port.FlowControl().XonXoffOut = true;
    port.Timeouts().WrTotalTOMultiplier = 0;
    port.Timeouts().WrTotalTOConstant = 50;
    port.Open();
    ASSERT_TRUE(port.Connected());
    // 0x13 is the XOFF character, sent from the other end to stop the port's output.
    pty.Send("\x13");
    // Until the tty has taken the XOFF a write may still go out.
    int result = 1;
    ASSERT_TRUE(WaitFor([&] {
        result = port.WriteStr("A", true);
        return result == 0;
    }));
    EXPECT_FALSE(port.PendingIO());

    // Not waiting: -1, left pending; Close shows one box and cancels it rather than
    // waiting for a write the XOFF holds back (a Close that waited would never return).
    EXPECT_EQ(port.WriteStr("B", false), -1);
    EXPECT_TRUE(port.PendingIO());
    ReportedErrors().clear();
    port.Close();
    ASSERT_EQ(ReportedErrors().size(), 1u);
    EXPECT_EQ(ReportedErrors()[0], "TDcComPort.Close Stack not empty, pending IO");
    EXPECT_FALSE(port.PendingIO());
}

// One and a half stop bits with 8 data bits is refused by the device with EINVAL, so Open throws
// EComState and OnOpen never runs.
TEST(DcComms, SetupFailureRaisesAndLeavesNoHalfOpenPort)
{
    PtyPair pty(4);
    TDcComPort port;
    Counters seen;
    seen.Attach(port);
    port.SetPort(4);
    port.SetStopBits(sbOne5StopBits);  // with 8 data bits
    try {
        port.Open();
        FAIL() << "no exception";
    } catch (const EComState& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to set com state: " + platform::SysErrorText(EINVAL));
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.HasEventThread());
    EXPECT_EQ(seen.order, "");
    // The device was let go: a valid setting opens it at once.
    port.SetStopBits(sbOneStopBit);
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST(DcComms, OtherEndClosingIsReportedOnceAndThePortCloses)
{
    // With the event thread, the loss is found by the thread itself; without one, it is found only
    // when a write fails.
    for (bool withThread : {true, false}) {
        PtyPair pty(7);
        pty.CloseSlave();
        TDcComPort port;
        Counters seen;
        seen.Attach(port);
        port.SetPort(7);
        port.SetEvents(withThread ? ComEventBit(evRxFlag) | ComEventBit(evError) : 0);
        port.Open();
        ASSERT_TRUE(port.Connected());
        ReportedErrors().clear();
        std::atomic<int> waitErrors{0};
        // Counts only the event thread's exact wait-error line for EIO, to show that it is written
        // once.
        platform::SetDebugHook([&](std::string_view, std::string_view text) {
            if (text == "Comms:WaitCommEvent Err " + platform::SysErrorText(EIO))
                ++waitErrors;
        });
        pty.CloseMaster();
        if (withThread) {
            // The event thread sees it, writes its line once and ends; the port reports
            // it without any call.
            ASSERT_TRUE(WaitFor([&] { return !port.Connected(); }));
            EXPECT_EQ(ReportedErrors().size(), 1u);
            EXPECT_EQ(waitErrors, 1);
            EXPECT_FALSE(port.HasEventThread());
        } else {
            // Writes are retried until one throws EComIO; by then the port has closed itself.
            ASSERT_TRUE(WaitFor([&] {
                try {
                    port.WriteStr("A", true);
                } catch (const EComIO& e) {
                    EXPECT_EQ(std::string(e.what()), "Operation failed: " + platform::SysErrorText(EIO));
                    return true;
                }
                return false;
            }));
            EXPECT_FALSE(port.Connected());
        }
        EXPECT_EQ(seen.order, "OC");
        // Later calls find a closed port: nothing more is raised or reported.
        EXPECT_EQ(port.WriteStr("A", true), 0);
        EXPECT_EQ(port.InQue(), 0u);
        // Nothing new is reported within 100 ms; with the thread the one loss report is the
        // baseline.
        EXPECT_FALSE(WaitFor([&] { return ReportedErrors().size() > (withThread ? 1u : 0u); }, 100ms));
        // The hook captures locals of this iteration by reference, so it is removed before they go
        // out of scope.
        platform::SetDebugHook(nullptr);
    }
}

// A handler that throws during loss handling does not stop the report of the loss; the handler's
// error comes first.
TEST(DcComms, AHandlerRaisingWhenTheLostPortClosesIsReported)
{
    PtyPair pty(8);
    pty.CloseSlave();
    TDcComPort port;
    port.SetPort(8);
    port.OnClose = [](QObject*) { throw EComIO("Operation failed: handler"); };
    port.Open();
    ASSERT_TRUE(port.HasEventThread());
    ReportedErrors().clear();
    pty.CloseMaster();
    // The loss is handled from the event loop: the handler's error is reported there, and
    // so is the loss itself.
    ASSERT_TRUE(WaitFor([&] { return ReportedErrors().size() == 2; }));
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(ReportedErrors()[0], "Operation failed: handler");
    EXPECT_EQ(ReportedErrors()[1], "Operation failed: " + platform::SysErrorText(EIO));
    // Removes the throwing handler so that no later close of this port calls it.
    port.OnClose = nullptr;
}
