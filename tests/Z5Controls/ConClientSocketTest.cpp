// Programs connecting to an exchange's server socket over loopback: the client node kind
// their connect request picks, how each kind routes, and the control records they get.
#include "RecordingNode.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using testsupport::WaitFor;
using z5test::ScriptedPeer;

namespace {

// Logging can be switched off through the logging flag. LogMessage skips the first 15 bytes and
// keeps only the message text that the tests compare.
class FakeLogger : public z5::IExchangeLogger {
public:
    bool logging = true;
    std::vector<std::string> logged;
    bool IsLogging() const override { return logging; }
    bool IsReplaying() const override { return false; }
    void LogMessage(const TConMsg& msg) override
    {
        logged.emplace_back(reinterpret_cast<const char*>(msg.data()) + 15, msg.size() - 15);
    }
    void StoreVersionData(const TVersionData&) override {}
    void StoreBBUserData(const TBBUserData&) override {}
};

// An active exchange on an ephemeral port with local nodes 7, 9, 20 (priority 5) and a
// second node 20 (priority 3).
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick one. Every local node gets class 3, so number 20 is held by
        // class 3 for all tests.
        exchange.ServerSocket->SetPort(0);
        exchange.ServerSocket->Address = QHostAddress::LocalHost;
        exchange.SetActive(true);
        ASSERT_TRUE(exchange.ServerSocket->Listening());
        for (auto* n : {&n7, &n9, &n20, &n20b}) {
            n->AppClass = 3;
            n->SetConnected(true);
        }
    }
    void TearDown() override { exchange.Shutdown(); }

    uint16_t Port() const { return exchange.ServerSocket->ListeningPort(); }
    // A failed Open is recorded as a test failure, but the peer is still returned.
    std::unique_ptr<ScriptedPeer> Peer()
    {
        auto peer = std::make_unique<ScriptedPeer>(Port());
        EXPECT_TRUE(peer->Open());
        return peer;
    }
    // Returns the first item in nd's list that is a TConBasicClientSocket. It gives null when the
    // list is absent or holds only local nodes.
    TConBasicClientSocket* ClientOf(TNodes nd) const
    {
        const TConNodeList* list = exchange.NodeList(nd);
        if (!list)
            return nullptr;
        for (TConNode* node : list->Items)
            if (auto* client = qobject_cast<TConBasicClientSocket*>(node))
                return client;
        return nullptr;
    }
    // Waits until the connect request made a client node of nd.
    TConBasicClientSocket* WaitClient(TNodes nd)
    {
        WaitFor([&] { return ClientOf(nd) != nullptr; });
        return ClientOf(nd);
    }
    // Lists the names of local nodes that got anything, so tests clear Received before each case.
    std::set<std::string> Receivers() const
    {
        std::set<std::string> out;
        for (const RecordingNode* n : {&n7, &n9, &n20, &n20b})
            if (!n->Received.empty())
                out.insert(n->Name);
        return out;
    }

    TConExchange exchange;
    RecordingNode n7{"n7", 7, 5, &exchange, nullptr};
    RecordingNode n9{"n9", 9, 5, &exchange, nullptr};
    RecordingNode n20{"n20", 20, 5, &exchange, nullptr};
    RecordingNode n20b{"n20b", 20, 3, &exchange, nullptr};
};

}  // namespace

TEST_F(ServerFixture, EachKindRoutesWhatItsProgramSends)
{
    struct Case {
        const char* what;
        uint8_t connectType;
        uint8_t priority;
        TNodes dest, src;
        std::set<std::string> receivers;
    };
    const Case cases[] = {
        {"basic primary", rcBasic, 10, 7, 0, {"n7"}},
        {"basic primary, to every number", rcBasic, 10, 0, 0, {"n7", "n9", "n20", "n20b"}},
        {"basic not primary routes nothing", rcBasic, 1, 7, 0, {}},
        {"unknown connect type is basic", 9, 1, 7, 0, {}},
        {"head primary: destination, then source", rcHead, 10, 7, 9, {"n7", "n9"}},
        {"head primary, no source", rcHead, 10, 7, 0, {"n7"}},
        {"head not primary, addressed", rcHead, 1, 7, 9, {}},
        {"head not primary, to nobody: first of its own number", rcHead, 1, 0, 0, {"n20"}},
        {"stream not primary still routes", rcStream, 1, 20, 0, {"n20", "n20b"}},
        {"aif: first node only", rcAif, 1, 20, 0, {"n20"}},
        {"log routes nothing", rcLog, 10, 7, 0, {}},
        {"ghost ignores its program", rcSonarGhost, 200, 7, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (RecordingNode* n : {&n7, &n9, &n20, &n20b})
            n->Received.clear();
        auto peer = Peer();
        // Arguments are number 20, the case's priority, class 3 and the connect type. Priority 10
        // sorts ahead of the local nodes' 5, so the node is primary, while 1 sorts behind. For
        // example, "head not primary, to nobody" reaches only n20, the first node of its own
        // number.
        peer->Connect(20, c.priority, 3, c.connectType);
        ASSERT_NE(WaitClient(20), nullptr);
        peer->Data(c.dest, "payload", c.src);
        // Packets are handled in arrival order: once the reply to a request sent behind the
        // data is back, the data has been routed.
        peer->Control(ctAppClass, 20);
        // "ctl 2 20 3" is the class reply: number 20 has class 3.
        ASSERT_TRUE(peer->WaitFor("ctl 2 20 3"));
        EXPECT_EQ(Receivers(), c.receivers);
        peer->Close();
        // Waits until the node is removed, so the next case's ClientOf(20) finds the new node.
        ASSERT_TRUE(WaitFor([&] { return ClientOf(20) == nullptr; }));
    }
}

TEST_F(ServerFixture, ConnectedThenPrimaryNoticesPerRequest)
{
    struct Case {
        const char* what;
        TNodes node;
        uint8_t priority, appClass, connectType;
        std::vector<std::string> notices;
        uint8_t keptPriority, keptClass;
        bool listedLast;
    };
    // A peer gets "ctl 3 <node> <class>" and then "ctl 4 <node> <primary>". Priority 10 beats the
    // local 5 and gets primary 1, while priority 1 gets 0 and is listed last. A ghost's 200 is
    // kept as 0 yet it is told primary. Class 40 stays raw on the node but is announced as 0.
    const Case cases[] = {
        {"first of its number", 20, 10, 3, rcBasic, {"ctl 3 20 3", "ctl 4 20 1"}, 10, 3, false},
        {"behind the local nodes", 20, 1, 0, rcBasic, {"ctl 3 20 3", "ctl 4 20 0"}, 1, 0, true},
        {"ghost: sorts last, says primary", 20, 200, 3, rcSonarGhost, {"ctl 3 20 3", "ctl 4 20 1"}, 0, 3, true},
        {"class past the table is kept raw", 30, 1, 40, rcStream, {"ctl 3 30 0", "ctl 4 30 1"}, 1, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Peer();
        std::array<uint8_t, 16> guid{};
        // Different non-zero bytes at both ends, so the equality check covers the whole copy.
        guid[0] = 0xA5;
        guid[15] = 0x5A;
        peer->Connect(c.node, c.priority, c.appClass, c.connectType, guid);
        ASSERT_TRUE(WaitFor([&] { return peer->received.size() >= 2; }));
        EXPECT_EQ(std::vector<std::string>(peer->received.begin(), peer->received.begin() + 2), c.notices);
        TConBasicClientSocket* client = ClientOf(c.node);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->Priority, c.keptPriority);
        EXPECT_EQ(client->AppClass, c.keptClass);
        EXPECT_EQ(client->ClientGuid, guid);
        EXPECT_EQ(exchange.NodeList(c.node)->Items.last() == client, c.listedLast);
        peer->Close();
        ASSERT_TRUE(WaitFor([&] { return ClientOf(c.node) == nullptr; }));
    }
}

TEST_F(ServerFixture, ANumberBelongsToOneApplicationClass)
{
    auto a = Peer(), b = Peer(), c = Peer(), d = Peer(), e = Peer();
    a->Connect(40, 1, 3, rcBasic);
    // Number 40 has no class yet, so the reply is 0. a's class 3 then holds the number, and b is
    // told 3.
    ASSERT_TRUE(a->WaitFor("ctl 3 40 0"));
    b->Connect(40, 1, 3, rcBasic);
    ASSERT_TRUE(b->WaitFor("ctl 3 40 3"));
    // Another class is refused without a reply.
    c->Connect(40, 1, 5, rcBasic);
    ASSERT_TRUE(WaitFor([&] { return c->disconnects == 1; }));
    EXPECT_TRUE(c->received.empty());
    // Class 0, and a class past the table (taken as 0), are never refused for their class.
    d->Connect(40, 1, 0, rcBasic);
    ASSERT_TRUE(d->WaitFor("ctl 3 40 3"));
    e->Connect(40, 1, 40, rcBasic);
    ASSERT_TRUE(e->WaitFor("ctl 3 40 3"));
    // a, b, d and e are listed; c was refused.
    EXPECT_EQ(exchange.NodeList(40)->Count(), 4);
}

TEST_F(ServerFixture, OnRemoteConnectMayChangeTheKindOrRefuse)
{
    // The callback can change class and type by reference before the node is made.
    exchange.OnRemoteConnect = [](TConExchange*, TNodes nd, uint8_t& appClass, uint8_t& type) {
        if (nd == 50)
            type = rcHead;
        if (nd == 20)
            appClass = 9;  // the number is held by class 3: refused
    };
    auto a = Peer(), b = Peer();
    a->Connect(50, 1, 0, rcBasic);
    ASSERT_NE(WaitClient(50), nullptr);
    EXPECT_NE(qobject_cast<TConHeadClientSocket*>(ClientOf(50)), nullptr);
    // The node keeps what the request said.
    EXPECT_EQ(ClientOf(50)->ConnectType, rcBasic);
    b->Connect(20, 1, 3, rcBasic);
    ASSERT_TRUE(WaitFor([&] { return b->disconnects == 1; }));
    EXPECT_EQ(ClientOf(20), nullptr);
}

TEST_F(ServerFixture, AppClassQuestionBeforeAndAfterConnecting)
{
    RecordingNode classless("c0", 60, 9, &exchange, nullptr);
    classless.SetConnected(true);
    RecordingNode classed("c4", 60, 1, &exchange, nullptr);
    classed.AppClass = 4;
    classed.SetConnected(true);
    auto peer = Peer();
    // The server socket answers with the first non-zero class of the number.
    peer->Control(ctAppClass, 60);
    // classless sorts first with priority 9, yet the server socket skips its class 0 and answers
    // 4.
    ASSERT_TRUE(peer->WaitFor("ctl 2 60 4"));
    // A client node answers with the class of the first node, even 0.
    peer->Connect(61, 1, 0, rcBasic);
    ASSERT_NE(WaitClient(61), nullptr);
    peer->Control(ctAppClass, 60);
    // The client node answers with the class of number 60's first node, which is classless's 0.
    ASSERT_TRUE(peer->WaitFor("ctl 2 60 0"));
    classless.SetConnected(false);
    classed.SetConnected(false);
}

TEST_F(ServerFixture, PriorityRequestResortsAndCloseRequestEndsTheNode)
{
    std::vector<bool> connectedNotices;
    exchange.OnConNodeConnected = [&](TBasicConExchange*, bool connected) { connectedNotices.push_back(connected); };
    auto peer = Peer();
    peer->Connect(20, 1, 3, rcBasic);
    // Priority 1 sorts behind n20's 5, so it is not primary.
    ASSERT_TRUE(peer->WaitFor("ctl 4 20 0"));
    TConBasicClientSocket* client = ClientOf(20);
    EXPECT_TRUE(std::find(connectedNotices.begin(), connectedNotices.end(), true) != connectedNotices.end());

    peer->Control(ctPriority, 20, 10);
    // Priority 10 resorts the list: the client becomes first and is told primary.
    ASSERT_TRUE(peer->WaitFor("ctl 4 20 1"));
    EXPECT_EQ(exchange.FirstNode(20), client);

    connectedNotices.clear();
    peer->Control(ctClose, 20);
    ASSERT_TRUE(WaitFor([&] { return peer->disconnects == 1; }));
    ASSERT_TRUE(WaitFor([&] { return ClientOf(20) == nullptr; }));
    EXPECT_TRUE(std::find(connectedNotices.begin(), connectedNotices.end(), false) != connectedNotices.end());
    // ctClose disconnects the peer, removes the node, sends a false connected notice and makes n20
    // first again.
    EXPECT_EQ(exchange.FirstNode(20), &n20);
    exchange.OnConNodeConnected = nullptr;
}

TEST_F(ServerFixture, MessagesRoutedToAClientNodeGoBackToItsProgram)
{
    auto basic = Peer(), log = Peer();
    std::array<uint8_t, 16> guid{};
    for (size_t i = 0; i < guid.size(); ++i)
        guid[i] = uint8_t(0x30 + i);
    basic->Connect(21, 1, 0, rcBasic);
    log->Connect(22, 1, 0, rcLog, guid);
    ASSERT_NE(WaitClient(21), nullptr);
    ASSERT_NE(WaitClient(22), nullptr);

    const TConMsgBuffer toBasic = TextMessage(21, "hello 21", 7);
    exchange.SendToNodes(&n7, 21, toBasic, false);
    ASSERT_TRUE(basic->WaitFor("data hello 21"));

    // The log program gets only messages that carry its identity at bytes 15..30.
    const std::string own(guid.begin(), guid.end());
    const std::string other(16, 'x');
    // Only messages whose bytes 15..30 equal the log node's guid get through. Sixteen 'x' bytes do
    // not match, and "short" is too short.
    for (const std::string& text : {other + " foreign", std::string("short"), own + " mine"}) {
        const TConMsgBuffer msg = TextMessage(22, text, 7);
        exchange.SendToNodes(&n7, 22, msg, false);
    }
    ASSERT_TRUE(log->WaitFor("data " + own + " mine"));
    log->Control(ctAppClass, 22);
    // The reply to a request sent last proves all three messages were handled, so exactly one data
    // line is expected.
    ASSERT_TRUE(log->WaitFor("ctl 2 22 0"));
    EXPECT_EQ(std::count_if(log->received.begin(), log->received.end(),
                            [](const std::string& s) { return s.rfind("data ", 0) == 0; }),
              1);
    // The log node's prepared records are messages from itself to itself.
    TVersionData version;
    ClientOf(22)->GetVersionData(version);
    // Version data is 26 bytes, from 22 to 22, type 1 and sequence 0x80; user data is 265 bytes of
    // type 6.
    EXPECT_EQ(version.Len(), 26);
    EXPECT_EQ(version.View().DestNode(), 22);
    EXPECT_EQ(version.View().SrcNode(), 22);
    EXPECT_EQ(version.View().MsgType(), 1);
    EXPECT_EQ(version.View().Sequence(), 0x80);
    EXPECT_EQ(version.View().Node(), 22);
    TBBUserData user;
    ClientOf(22)->GetBBUserData(user);
    EXPECT_EQ(user.Len(), 265);
    EXPECT_EQ(user.View().MsgType(), 6);
}

TEST_F(ServerFixture, LogProgramDataGoesToTheLoggerOnly)
{
    FakeLogger logger;
    exchange.Logger = &logger;
    auto peer = Peer();
    peer->Connect(23, 10, 0, rcLog);
    ASSERT_NE(WaitClient(23), nullptr);
    peer->Data(7, "logged");
    logger.logging = true;
    ASSERT_TRUE(WaitFor([&] { return logger.logged.size() == 1; }));
    logger.logging = false;
    // With IsLogging false this data is dropped, and no log program data reaches n7.
    peer->Data(7, "not logged");
    peer->Control(ctAppClass, 23);
    ASSERT_TRUE(peer->WaitFor("ctl 2 23 0"));
    EXPECT_EQ(logger.logged, std::vector<std::string>{"logged"});
    EXPECT_TRUE(n7.Received.empty());
    peer->Close();
    ASSERT_TRUE(WaitFor([&] { return ClientOf(23) == nullptr; }));
    exchange.Logger = nullptr;
}

TEST_F(ServerFixture, DataBeforeConnectShortPacketsAndRepeatedConnectAreHarmless)
{
    auto peer = Peer();
    // Data sent before the connect request is dropped.
    peer->Data(7, "too early");
    peer->Connect(20, 10, 3, rcBasic);
    ASSERT_NE(WaitClient(20), nullptr);
    // Payloads of 2..14 bytes: framed correctly, too short for a node message.
    for (uint16_t n = 2; n < 15; ++n) {
        // Each payload of n bytes has n in its first byte and 0 in the second.
        std::vector<uint8_t> payload(n, 7);
        payload[0] = uint8_t(n);
        payload[1] = 0;
        peer->Raw(payload);
    }
    peer->Connect(20, 10, 3, rcHead);
    peer->Data(7, "after");
    ASSERT_TRUE(WaitFor([&] { return !n7.Received.empty(); }));
    EXPECT_EQ(n7.Received, std::vector<std::string>{"after"});
    // The second connect request with rcHead is ignored. The node stays basic, and the list holds
    // n20, n20b and the one client node.
    EXPECT_EQ(exchange.NodeList(20)->Count(), 3);
    EXPECT_EQ(qobject_cast<TConHeadClientSocket*>(ClientOf(20)), nullptr);
}

TEST(ConExchangeServer, DeactivatingClosesEveryProgramAndFreesItsNode)
{
    TConExchange exchange;
    exchange.ServerSocket->SetPort(0);
    exchange.SetActive(true);
    ScriptedPeer peer(exchange.ServerSocket->ListeningPort());
    ASSERT_TRUE(peer.Open());
    peer.Connect(20, 1, 0, rcBasic);
    ASSERT_TRUE(WaitFor([&] { return exchange.NodeList(20) != nullptr; }));
    QPointer<TConNode> client = exchange.FirstNode(20);
    // Deactivating stops listening, removes number 20's list and disconnects the peer.
    exchange.SetActive(false);
    EXPECT_FALSE(exchange.ServerSocket->Listening());
    EXPECT_EQ(exchange.NodeList(20), nullptr);
    ASSERT_TRUE(WaitFor([&] { return peer.disconnects == 1; }));
    // The client node is deleted later. Sending posted DeferredDelete events lets the QPointer
    // turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(client);
}

TEST(ConExchangeServer, ListenerFollowsAllowRemoteConnectsAndSurvivesATakenPort)
{
    {
        TConExchange exchange;
        exchange.AllowRemoteConnects = false;
        exchange.ServerSocket->SetPort(0);
        exchange.SetActive(true);
        EXPECT_TRUE(exchange.Active);
        // With AllowRemoteConnects false the exchange is active but does not listen.
        EXPECT_FALSE(exchange.ServerSocket->Listening());
    }
    TConExchange first;
    first.ServerSocket->SetPort(0);
    first.SetActive(true);
    ASSERT_TRUE(first.ServerSocket->Listening());
    TConExchange second;
    second.ServerSocket->SetPort(first.ServerSocket->ListeningPort());
    second.SetActive(true);
    EXPECT_TRUE(second.Active);
    // A taken port leaves the second exchange active and not listening, and local nodes still
    // register with it.
    EXPECT_FALSE(second.ServerSocket->Listening());
    RecordingNode local("l", 5, 1, &second, nullptr);
    local.SetConnected(true);
    EXPECT_TRUE(second.IsRegistered(&local));
    local.SetConnected(false);
}
