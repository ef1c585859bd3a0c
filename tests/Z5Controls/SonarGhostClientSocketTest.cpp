// A program connected over loopback with connect type 2 or 3 talks to a simulated head
// served from what the real head puts on the exchange.
#include "RecordingNode.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "platform/Bytes.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/SonarGhostClientSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::WaitFor;
using z5test::ScriptedPeer;

namespace {

// The head's node number: every message built here carries it as destination, source and node, and
// Ghost() searches the exchange's node list under this number.
constexpr TNodes kHead = 21;

// Fills only the header fields, so a size of 15 gives a header-only message such as the requests
// of types 23 to 25. Payload bytes start at offset 15, the part the peer reports after "data ".
TConMsgBuffer Message(uint8_t type, size_t size)
{
    TConMsgBuffer m(size);
    m.SetDestNode(kHead);
    m.SetSrcNode(kHead);
    m.SetMsgType(type);
    m.SetSequence(0x80);
    m.SetNode(kHead);
    return m;
}

// Lays out one head data record of type 2 with the samples from byte 46 on. The word at 15 is the
// record length, 31 plus the sample count, so it counts from byte 15 (15 + 31 = 46). Byte 17 is
// the head type and word 20 the flags. Word 22 is the range word and word 44 the sample count.
// Example: four samples make a 50-byte message with record length 35.
TConMsgBuffer Ping(std::vector<uint8_t> data)
{
    TConMsgBuffer m = Message(2, 46 + data.size());
    platform::bytes::PutLE16(m.data() + 15, uint16_t(31 + data.size()));
    m.data()[17] = 2;
    platform::bytes::PutLE16(m.data() + 20, 1);
    platform::bytes::PutLE16(m.data() + 22, 100);
    platform::bytes::PutLE16(m.data() + 44, uint16_t(data.size()));
    std::copy(data.begin(), data.end(), m.data() + 46);
    return m;
}

class GhostFixture : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which Connect reads back through ListeningPort().
    // The head is connected before any peer arrives, and the ASSERT ends the test at once if
    // nothing is listening.
    void SetUp() override
    {
        exchange.ServerSocket->SetPort(0);
        exchange.ServerSocket->Address = QHostAddress::LocalHost;
        exchange.SetActive(true);
        ASSERT_TRUE(exchange.ServerSocket->Listening());
        head.SetConnected(true);
    }
    void TearDown() override { exchange.Shutdown(); }

    // qobject_cast also matches subclasses, so the sidescan ghost is found here too. Null both
    // when the node list is missing and when it holds no ghost, which lets tests wait for either
    // state.
    TConSonarGhostClientSocket* Ghost() const
    {
        if (const TConNodeList* list = exchange.NodeList(kHead))
            for (TConNode* node : list->Items)
                if (auto* ghost = qobject_cast<TConSonarGhostClientSocket*>(node))
                    return ghost;
        return nullptr;
    }
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
    // The peer is returned even if the ghost never appeared, so callers must still check Ghost().
    std::unique_ptr<ScriptedPeer> Connect(uint8_t connectType)
    {
        auto peer = std::make_unique<ScriptedPeer>(exchange.ServerSocket->ListeningPort());
        EXPECT_TRUE(peer->Open());
        peer->Connect(kHead, 200, 0, connectType);
        EXPECT_TRUE(WaitFor([&] { return Ghost() != nullptr; }));
        return peer;
    }
    // Sends a message of the program's to the ghost (its head is addressed to nobody else).
    static void Send(ScriptedPeer& peer, const TConMsgBuffer& m) { peer.Raw(std::span(m.data(), m.size())); }
    // Data packets the program received, whole (the peer keeps what follows byte 15).
    static std::vector<std::string> DataOf(const ScriptedPeer& peer)
    {
        // rfind with position 0 is a starts-with test, and substr(5) strips the "data " prefix.
        std::vector<std::string> out;
        for (const std::string& r : peer.received)
            if (r.rfind("data ", 0) == 0)
                out.push_back(r.substr(5));
        return out;
    }

    // Members are destroyed in reverse order, so head, which holds a pointer to exchange, goes
    // first; declaring exchange after head would leave that pointer dangling.
    TConExchange exchange;
    RecordingNode head{"head", kHead, 50, &exchange, nullptr};
};

// The inner block destroys the first peer before the second Connect, and the wait for Ghost() ==
// nullptr keeps Ghost() from returning the old type-2 ghost.
TEST_F(GhostFixture, ConnectTypesMakeTheGhostKinds)
{
    {
        auto peer = Connect(2);
        EXPECT_STREQ(Ghost()->metaObject()->className(), "TConSonarGhostClientSocket");
        EXPECT_TRUE(peer->WaitFor("ctl 4 21 1"));  // said primary, though listed last
        EXPECT_EQ(exchange.NodeList(kHead)->Items.last(), Ghost());
        peer->Close();
        ASSERT_TRUE(WaitFor([&] { return Ghost() == nullptr; }));
    }
    auto peer = Connect(3);
    EXPECT_STREQ(Ghost()->metaObject()->className(), "TConSidescanGhostClientSocket");
}

TEST_F(GhostFixture, ProgramGetsVersionUserDataAndResampledPings)
{
    auto peer = Connect(2);
    TConSonarGhostClientSocket* ghost = Ghost();
    // Requests before the head's user data are not answered.
    Send(*peer, Message(23, 15));
    Send(*peer, Message(24, 15));
    // Then the program's own parameters: range word 100 (a reply every 10 ms), 2 bins. Once
    // they are in, the requests before them have been handled.
    TConMsgBuffer params = Message(19, 83);
    params.data()[15] = 29;
    platform::bytes::PutLE16(params.data() + 16 + 21, 100);
    platform::bytes::PutLE16(params.data() + 16 + 39, 2);
    Send(*peer, params);
    ASSERT_TRUE(WaitFor([&] { return ghost->Head->Bins() == 2; }));
    EXPECT_TRUE(DataOf(*peer).empty());

    // Replies carry everything from byte 15 on, so the 26-byte version message gives 11 bytes and
    // the 265-byte user data gives 250. The 'V' and 'U' bytes tell the two apart.
    TConMsgBuffer version = Message(1, 26);
    version.data()[20] = 'V';
    TConMsgBuffer user = Message(6, 265);
    user.data()[100] = 'U';
    exchange.SendToNodes(&head, kHead, version, false);
    exchange.SendToNodes(&head, kHead, user, false);
    Send(*peer, Message(23, 15));
    Send(*peer, Message(24, 15));
    ASSERT_TRUE(WaitFor([&] { return DataOf(*peer).size() >= 2; }));
    std::vector<std::string> data = DataOf(*peer);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0], std::string(reinterpret_cast<const char*>(version.data()) + 15, 11));
    EXPECT_EQ(data[1], std::string(reinterpret_cast<const char*>(user.data()) + 15, 250));

    // With two bins, four samples 10, 20, 30 and 40 come back as 10 and 30 (0x0A, 0x1E). Byte 44
    // holds the bin count, and the reply is 48 bytes, 33 of them after byte 15.
    exchange.SendToNodes(&head, kHead, Ping({10, 20, 30, 40}), false);
    Send(*peer, Message(25, 15));
    ASSERT_TRUE(WaitFor([&] { return DataOf(*peer).size() >= 3; }));
    const std::string reply = DataOf(*peer)[2];
    ASSERT_EQ(reply.size(), 48u - 15u);
    EXPECT_EQ(uint8_t(reply[44 - 15]), 2);
    EXPECT_EQ(reply.substr(46 - 15), std::string("\x0A\x1E", 2));
    EXPECT_TRUE(WaitFor([&] { return !ghost->Head->DataTimerActive(); }));

    // Nothing the program sent went anywhere on the exchange.
    EXPECT_TRUE(head.Received.empty());
    // Byte 22 of the alive message is expected to be 0xC0 once user data and parameters are in,
    // against 0x40 on a fresh connection in the next test.
    EXPECT_EQ(ghost->Head->AliveMsg[22], 0xC0);
}

TEST_F(GhostFixture, IdleTickSendsAliveAndPrimaryNotice)
{
    auto peer = Connect(2);
    ASSERT_TRUE(peer->WaitFor("ctl 4 21 1"));
    // Clearing drops the notice from connecting, so the wait below can only be satisfied by
    // messages the tick sends.
    peer->received.clear();
    Ghost()->TimerTick(nullptr);
    ASSERT_TRUE(WaitFor([&] { return !DataOf(*peer).empty() && peer->Has("ctl 4 21 1"); }));
    const std::string alive = DataOf(*peer)[0];
    ASSERT_EQ(alive.size(), 23u - 15u);
    EXPECT_EQ(uint8_t(alive[22 - 15]), 0x40);
}

TEST_F(GhostFixture, DisconnectStopsTheDataTimer)
{
    auto peer = Connect(2);
    TConSonarGhostClientSocket* ghost = Ghost();
    exchange.SendToNodes(&head, kHead, Message(6, 265), false);
    TConMsgBuffer params = Message(19, 83);
    params.data()[15] = 29;
    // From the 100 → 10 ms relation above, 60000 gives 6 s, so the timer stays active until the
    // disconnect stops it. EXPECT_FALSE without waiting requires SetConnected(false) to stop the
    // timer before it returns.
    platform::bytes::PutLE16(params.data() + 16 + 21, 60000);  // a reply every 6 s: never due here
    platform::bytes::PutLE16(params.data() + 16 + 39, 2);
    Send(*peer, params);
    Send(*peer, Message(25, 15));
    ASSERT_TRUE(WaitFor([&] { return ghost->Head->DataTimerActive(); }));
    ghost->SetConnected(false);
    EXPECT_FALSE(ghost->Head->DataTimerActive());
}

}  // namespace
