// The port holds the beginning of a message for OnRxMsg when its input is lost: the input
// queue overflows because the other end sends faster than the owner reads, or the input is
// purged, or the port is closed and opened again. Every message given is a line sent, whole
// and in order; none is made of the parts of two.
#include "app/comms/DcComms.h"
#include "platform/CommDevice.h"

#include "TestSupport.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines of one length (19 bytes, which 2,500 bytes never fill whole), so a message joined
// from the parts of two is never of a sent line's length.
std::string Line(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "L%05d,data,%05d\r\n", i, i);
    return text;
}

TEST(DcComms, OnRxMsgUnderAnOverflowingFloodGivesOnlyLinesSentInOrder)
{
    testsupport::PtyPair pty(7);
    TDcComPort port;
    port.SetPort(7);
    std::vector<std::string> msgs;
    std::vector<uint32_t> errors;
    port.OnRxMsg = [&](QObject*, const std::string& m) { msgs.push_back(m); };
    port.OnError = [&](QObject*, uint32_t e) { errors.push_back(e); };
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_EQ(port.ReadBufSize(), 1024u);

    std::vector<std::string> sent;
    std::string stream;
    for (int i = 1; i <= 1500; ++i) {
        sent.push_back(Line(i));
        ASSERT_EQ(sent.back().size(), 19u);
        stream += sent.back();
    }
    // Bursts of 2,500 bytes end inside a line: the port reads each burst's tail, holds its
    // last line's beginning, and the next burst overflows the queue before it is read.
    int overflows = 0;
    for (size_t at = 0; at < stream.size(); at += 2500) {
        const std::string burst = stream.substr(at, 2500);
        const uint64_t dropped = port.Device()->Stats().dropped;
        pty.Send(burst);
        // A burst that overruns the queue is read only once it has overflowed; the last,
        // shorter one fits.
        if (burst.size() > port.ReadBufSize() && testsupport::WaitWithoutEvents([&] { return port.Device()->Stats().dropped > dropped; }))
            ++overflows;
        // The newest whole line of the burst is always kept: wait until it is given.
        const size_t end = stream.rfind('\n', at + burst.size() - 1);
        const std::string newest = stream.substr(end + 1 - 19, 19);
        ASSERT_TRUE(testsupport::WaitFor([&] { return !msgs.empty() && msgs.back() == newest; })) << newest;
    }
    EXPECT_GT(overflows, 1);
    bool overflowReported = false;
    for (uint32_t e : errors)
        overflowReported |= (e & platform::serial::CE_RXOVER) != 0;
    EXPECT_TRUE(overflowReported);

    EXPECT_LT(msgs.size(), sent.size());  // lines were lost whole
    size_t next = 0;
    for (const std::string& m : msgs) {
        size_t j = next;
        while (j < sent.size() && sent[j] != m)
            ++j;
        ASSERT_LT(j, sent.size()) << "given, but not a line sent after the one before: " << m;
        next = j + 1;
    }
    EXPECT_EQ(next, sent.size());  // the last one came
    port.Close();
}

// The port holds the beginning of a line for OnRxMsg; the input is then thrown away (a
// purge) or the port is closed and opened again. The rest of that line never comes, so the
// next line sent is given as it was sent, not joined onto the held beginning.
TEST(DcComms, OnRxMsgForgetsTheHeldPartOfALineOnPurgeAndReopen)
{
    const struct {
        const char* name;
        std::function<void(TDcComPort&)> drop;
    } cases[] = {
        {"PurgeRx", [](TDcComPort& port) { port.PurgeRx(); }},
        {"Close, Open",
         [](TDcComPort& port) {
             port.Close();
             port.Open();
         }},
        {"Open again", [](TDcComPort& port) { port.Open(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PtyPair pty(7);
        TDcComPort port;
        port.SetPort(7);
        std::vector<std::string> msgs;
        port.OnRxMsg = [&](QObject*, const std::string& m) { msgs.push_back(m); };
        port.Open();
        ASSERT_TRUE(port.Connected());

        // One write: the line and the beginning of the next are read together, the
        // beginning is held.
        pty.Send("A1,first\r\nB2,beginning");
        ASSERT_TRUE(testsupport::WaitFor([&] { return msgs.size() == 1 && port.InQue() == 0; }));
        EXPECT_EQ(msgs[0], "A1,first\r\n");

        c.drop(port);
        ASSERT_TRUE(port.Connected());
        pty.Send("C3,whole\r\n");
        ASSERT_TRUE(testsupport::WaitFor([&] { return msgs.size() == 2; }));
        EXPECT_EQ(msgs[1], "C3,whole\r\n");
        port.Close();
    }
}

}  // namespace
