// Nodes that live on another machine: a remote exchange and its link node, against a
// scripted far exchange and against a second real exchange, all over loopback.
#include "RecordingNode.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"
#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/RemoteClientSocket.h"
#include "Z5Controls/RemoteConExchange.h"
#include "components/SockUtils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::WaitFor;

namespace {

// This machine as the tests see it: "HOSTA" with three addresses.
class HostFactsScope {
public:
    // Replaces the host facts so the exchange sees the name "hostA" and three interface addresses.
    // The destructor restores the defaults by passing empty facts.
    HostFactsScope()
    {
        SockUtils::HostFacts facts;
        facts.hostName = [] { return std::optional<std::string>("hostA"); };
        facts.interfaces = [] {
            return std::vector<SockUtils::HostFacts::Interface>{
                {"10.1.2.3", true, false}, {"192.168.5.5", false, false}, {"127.0.0.1", true, true}};
        };
        SockUtils::SetHostFacts(facts);
    }
    ~HostFactsScope() { SockUtils::SetHostFacts({}); }
};

// A far exchange played by the test: it records what each connection sends
// ("ctl <type> <node> <byte4> <byte5> <byte6>", "data <text>", "eof") and answers on demand.
class ScriptedServer : public TBasicServerSocket {
public:
    // Binds to loopback on port 0, so the system picks a free port; tests read it back with
    // ListeningPort.
    ScriptedServer()
    {
        Address = QHostAddress::LocalHost;
        SetPort(0);
        Open();
    }
    ~ScriptedServer() override { CloseAll(); }

    std::vector<std::string> log;
    // Each new connection overwrites this, so after a reconnection Control and the tests talk over
    // the newest connection.
    QPointer<TConSocketProcessor> last;

    bool Has(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    bool WaitFor(const std::string& entry)
    {
        return testsupport::WaitFor([&] { return Has(entry); });
    }
    // Only the first value byte is set; the rest of the control message keeps its default
    // contents.
    void Control(uint8_t type, TNodes node, uint8_t v0 = 0)
    {
        TConControlMsg msg;
        msg.ControlType = type;
        msg.Node = node;
        msg.Value[0] = v0;
        last->SendControl(msg);
    }

    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* socket) override
    {
        auto* proc = new TConSocketProcessor(this, socket);
        last = proc;
        // Every packet handed to OnMessage is decoded as a control message and logged with its
        // type, node and first three value bytes, which is the format the tests match against.
        proc->OnMessage = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) {
            const TConControlMsg m = TConControlMsg::Decode(p);
            log.push_back("ctl " + std::to_string(m.ControlType) + " " + std::to_string(m.Node) + " " +
                          std::to_string(m.Value[0]) + " " + std::to_string(m.Value[1]) + " " +
                          std::to_string(m.Value[2]));
        };
        proc->OnData = [this](TSocketPacketProcessor*, std::span<const uint8_t> p) {
            // Data packets are logged by their payload after offset 15, matching what TextMessage
            // writes.
            log.push_back("data " + std::string(reinterpret_cast<const char*>(p.data()) + 15, p.size() - 15));
        };
        return proc;
    }
    void ClientDisconnect(QObject* sender, z5::IConnection* socket) override
    {
        // "eof" is logged before the base handling, so it follows every packet already logged for
        // that connection.
        log.push_back("eof");
        TBasicServerSocket::ClientDisconnect(sender, socket);
    }
};

// A node that records its connected and list-change notices.
class ServedNode : public RecordingNode {
public:
    // Number 12, priority 50 and class 3 are what the connect request below carries: "ctl 1 12 50
    // 3 0".
    ServedNode(TBasicConExchange* home, std::vector<std::string>* log) : RecordingNode("N", 12, 50, home, log)
    {
        AppClass = 3;
        ConnectType = rcBasic;
    }
};

// Runs the deletions the event loop would run, then tells whether the object is gone.
bool Freed(const QPointer<TRemoteConExchange>& object)
{
    // Runs the pending deleteLater deletions now. The QPointer becomes null once its object is
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !object;
}

TRemoteConExchange* RemoteOf(TConExchange& exchange)
{
    // Returns null unless exactly one remote exchange exists, so an assertion that the result is
    // not null also checks that only one was made.
    return exchange.RemoteExchangeCount() == 1 ? exchange.RemoteExchange(0) : nullptr;
}

}  // namespace

TEST(RemoteLink, ConnectsAsTheServedNodeAndFollowsTheFarExchange)
{
    HostFactsScope host;
    ScriptedServer far;
    TConExchange home;
    // The hook receives the node's location ("hostB") and redirects the link to the scripted
    // server's loopback port.
    home.LinkAddress = [&](std::string& h, uint16_t& port) {
        EXPECT_EQ(h, "hostB");
        h = "127.0.0.1";
        port = far.ListeningPort();
    };
    std::vector<std::string> log;
    ServedNode node(&home, &log);
    node.Location = "hostB";
    std::vector<std::string> namesReplies;
    node.OnRemotePropertyNames = [&](TConNode* sender, TNodes nd, const std::string& text) {
        namesReplies.push_back((sender == &node ? "node " : "other ") + std::to_string(nd) + " " + text);
    };
    node.SetConnected(true);
    TRemoteConExchange* remote = RemoteOf(home);
    ASSERT_NE(remote, nullptr);
    // The node now belongs to the remote exchange, not the home one, and is not registered at
    // home.
    EXPECT_EQ(node.Connection, remote);
    EXPECT_FALSE(home.IsRegistered(&node));
    TConBasicRemoteClientSocket* link = remote->LinkNode;
    link->OnPropertyNamesReply = [&](TConBasicRemoteClientSocket*, z5::IConnection*, TNodes nd, const std::string& text) {
        namesReplies.push_back("link " + std::to_string(nd) + " " + text);
    };
    // A short timer interval makes the link's timed steps quick, such as reconnecting after the
    // drop below.
    link->ClientSocket->Timer->setInterval(20);

    // The connect request carries the served node's number, priority, class and type.
    ASSERT_TRUE(far.WaitFor("ctl 1 12 50 3 0"));
    EXPECT_FALSE(node.IsPrimary());
    EXPECT_TRUE(std::find(log.begin(), log.end(), "N connected") == log.end());
    // The node counts as connected only after the far side answers, and as primary only after a
    // separate primary notice; that notice ends with a list-change for 12.
    far.Control(ctConnected, 12, 3);
    ASSERT_TRUE(WaitFor([&] { return std::find(log.begin(), log.end(), "N connected") != log.end(); }));
    EXPECT_FALSE(node.IsPrimary());
    far.Control(ctPrimary, 12, 1);
    ASSERT_TRUE(WaitFor([&] { return node.IsPrimary(); }));
    EXPECT_EQ(log.back(), "N list 12");

    // Data both ways: what the far exchange routes to 12 reaches the node; what the node
    // sends to every number goes to the far exchange; other numbers find no list here.
    const TConMsgBuffer in = TextMessage(12, "from far", 7);
    far.last->SendDataPacket(std::span(in.data(), in.size()));
    ASSERT_TRUE(WaitFor([&] { return node.Received.size() == 1; }));
    EXPECT_EQ(node.Received[0], "from far");
    const TConMsgBuffer toSeven = TextMessage(7, "dropped", 12);
    // Sent before the broadcast over the same connection: had it been forwarded, "data dropped"
    // would be logged before "data to all". Its absence therefore shows it was not forwarded.
    remote->SendToNodes(&node, 7, toSeven, false);
    const TConMsgBuffer out = TextMessage(0, "to all", 12);
    remote->SendToNodes(&node, 0, out, false);
    ASSERT_TRUE(far.WaitFor("data to all"));
    EXPECT_FALSE(far.Has("data dropped"));

    // Property replies reach the link's event and the first node of the number.
    far.last->SendStringMsg(ctPropertyNames, 12, "TFoo,Bar");
    // One reply yields two notices, the link's event first and then the node's.
    ASSERT_TRUE(WaitFor([&] { return namesReplies.size() == 2; }));
    EXPECT_EQ(namesReplies, (std::vector<std::string>{"link 12 TFoo,Bar", "node 12 TFoo,Bar"}));

    // The far end drops the connection: not primary, not connected; the link comes back.
    log.clear();
    // Closing the far side's socket makes the node disconnected and not primary. The log is then
    // cleared so a fresh connect request proves the link reconnected.
    far.last->Socket->Close();
    ASSERT_TRUE(WaitFor([&] { return std::find(log.begin(), log.end(), "N disconnected") != log.end(); }));
    EXPECT_FALSE(node.IsPrimary());
    far.log.clear();
    ASSERT_TRUE(far.WaitFor("ctl 1 12 50 3 0"));

    // Disconnecting the node: ctClose, then the end of the connection; the node is home.
    far.log.clear();
    // Disconnecting returns the node to its home exchange at once and removes the remote exchange.
    // The far side then sees exactly one control line followed by the end of the connection.
    node.SetConnected(false);
    EXPECT_EQ(node.Connection, &home);
    EXPECT_EQ(home.RemoteExchangeCount(), 0);
    ASSERT_TRUE(far.WaitFor("eof"));
    EXPECT_EQ(far.log, (std::vector<std::string>{"ctl 7 12 0 0 0", "eof"}));
}

TEST(RemoteLink, DoesNotConnectWithoutALocationOrNumbers)
{
    struct Case {
        const char* what;
        std::string location;
        TNodes node, remoteNode;
    };
    const Case cases[] = {
        {"no location", "", 255, 12},
        {"node 0", "127.0.0.1", 0, 12},
        {"remote node 0", "127.0.0.1", 255, 0},
    };
    // Each case lacks a location or has a zero number. SetConnected(true) must then leave the link
    // unable to connect, unconnected, with an inactive socket and unregistered with the exchange.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBasicConExchange exchange;
        TConBasicRemoteClientSocket link;
        link.Connection = &exchange;
        link.Location = c.location;
        link.Node = c.node;
        link.RemoteNode = c.remoteNode;
        link.SetConnected(true);
        EXPECT_FALSE(link.CanConnect);
        EXPECT_FALSE(link.Connected);
        EXPECT_FALSE(link.ClientSocket->Active);
        EXPECT_EQ(exchange.FirstNode(c.node), nullptr);
    }
}

TEST(ConExchangeLocality, NodesOfThisMachineRegisterHere)
{
    HostFactsScope host;
    struct Case {
        const char* what;
        std::string location;
        bool forceRemote, localOnly;
        bool local;
    };
    const Case cases[] = {
        {"no location", "", false, false, true},
        {"host name, lower case", "hosta", false, false, true},
        {"host name, mixed case", "HostA", false, false, true},
        {"first address", "10.1.2.3", false, false, true},
        {"another interface's address", "192.168.5.5", false, false, true},
        {"loopback", "127.0.0.1", false, false, true},
        {"another host", "hostB", false, false, false},
        {"another address", "10.1.2.4", false, false, false},
        {"forced remote, named here", "hostA", true, false, false},
        {"forced remote, no location", "", true, false, false},
        {"local only", "hostB", false, true, true},
    };
    // A node is registered here only when its location matches this host's name (in any case) or
    // one of its addresses, or when LocalOnly is set. ForceRemote overrides a local match;
    // otherwise one remote exchange is made instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TConExchange exchange;
        // Links aim at a port nobody listens on.
        exchange.LinkAddress = [](std::string& h, uint16_t& port) {
            h = "127.0.0.1";
            port = 1;
        };
        RecordingNode node("n", 12, 5, &exchange, nullptr);
        node.Location = c.location;
        node.ForceRemote = c.forceRemote;
        node.LocalOnly = c.localOnly;
        node.SetConnected(true);
        EXPECT_EQ(exchange.IsRegistered(&node), c.local);
        EXPECT_EQ(exchange.RemoteExchangeCount(), c.local ? 0 : 1);
        // The host name is checked only once the exchange has filled it in, and it is stored
        // upper-cased.
        if (!exchange.HostName.empty()) {
            EXPECT_EQ(exchange.HostName, "HOSTA");
        }
        if (c.forceRemote && c.location.empty()) {
            // A forced-remote node with no location gets this host's name as its location.
            EXPECT_EQ(node.Location, "HOSTA");
        }
        // Whatever the case, disconnecting returns the node to the exchange and leaves no remote
        // exchange behind.
        node.SetConnected(false);
        EXPECT_EQ(node.Connection, &exchange);
        EXPECT_EQ(exchange.RemoteExchangeCount(), 0);
    }
}

TEST(ConExchangeLocality, EveryNodeIsLocalWhileTheLoggerReplays)
{
    class Replaying : public z5::IExchangeLogger {
    public:
        bool IsLogging() const override { return false; }
        bool IsReplaying() const override { return true; }
        void LogMessage(const TConMsg&) override {}
        void StoreVersionData(const TVersionData&) override {}
        void StoreBBUserData(const TBBUserData&) override {}
    } logger;
    // While the logger replays, a node that is forced remote and located elsewhere still registers
    // locally, and it is marked LocalOnly.
    TConExchange exchange;
    exchange.Logger = &logger;
    RecordingNode node("n", 12, 5, &exchange, nullptr);
    node.Location = "elsewhere";
    node.ForceRemote = true;
    node.SetConnected(true);
    EXPECT_TRUE(exchange.IsRegistered(&node));
    EXPECT_TRUE(node.LocalOnly);
    node.SetConnected(false);
    exchange.Logger = nullptr;
}

namespace {

// Two exchanges on separate ports; "hostB" is the second.
class TwoExchanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both exchanges listen on free loopback ports. e1 rewrites only "hostB", to e2's port,
        // and leaves other hosts untouched.
        for (TConExchange* e : {&e1, &e2}) {
            e->ServerSocket->SetPort(0);
            e->ServerSocket->Address = QHostAddress::LocalHost;
            e->SetActive(true);
            ASSERT_TRUE(e->ServerSocket->Listening());
        }
        e1.LinkAddress = [this](std::string& h, uint16_t& port) {
            if (h == "hostB") {
                h = "127.0.0.1";
                port = e2.ServerSocket->ListeningPort();
            }
        };
        far7.SetConnected(true);
        // A number whose nodes are all of class 0 refuses a request of another class.
        far12.AppClass = 3;
        far12.SetConnected(true);
        node.Location = "hostB";
        // node lives on e1 but is located at "hostB", so it connects through a remote exchange to
        // e2. SetUp waits until it is primary and e2 holds its client socket node in list 12.
        node.SetConnected(true);
        ASSERT_NE(RemoteOf(e1), nullptr);
        RemoteOf(e1)->LinkNode->ClientSocket->Timer->setInterval(20);
        ASSERT_TRUE(WaitFor([&] { return node.IsPrimary() && Client() != nullptr; }));
    }
    void TearDown() override
    {
        // The served node is disconnected before the exchanges shut down.
        node.SetConnected(false);
        e1.Shutdown();
        e2.Shutdown();
    }
    TConBasicClientSocket* Client() const
    {
        // Looks in e2's list for 12 for the client socket node that e2 created for the link. It
        // returns null while there is no such list or no such node in it.
        const TConNodeList* list = e2.NodeList(12);
        if (!list)
            return nullptr;
        for (TConNode* n : list->Items)
            if (auto* c = qobject_cast<TConBasicClientSocket*>(n))
                return c;
        return nullptr;
    }
    bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

    HostFactsScope host;
    TConExchange e1, e2;
    std::vector<std::string> log;
    RecordingNode far7{"far7", 7, 5, &e2, nullptr};
    RecordingNode far12{"far12", 12, 10, &e2, nullptr};
    ServedNode node{&e1, &log};
};

}  // namespace

TEST_F(TwoExchanges, MessagesCrossBothWays)
{
    TConBasicClientSocket* client = Client();
    // The client socket node on e2 carries the served node's priority 50 and class 3, and it is
    // the first node of 12 there, ahead of far12.
    EXPECT_EQ(client->Priority, 50);
    EXPECT_EQ(client->AppClass, 3);
    EXPECT_EQ(e2.FirstNode(12), client);
    EXPECT_TRUE(Logged("N connected"));
    EXPECT_FALSE(e1.IsRegistered(&node));

    // A broadcast from the served node reaches every list of the far exchange.
    const TConMsgBuffer out = TextMessage(0, "hello far", 12);
    // A broadcast to 0 from the served node arrives at both far7 and far12 on e2.
    node.Connection->SendToNodes(&node, 0, out, false);
    ASSERT_TRUE(WaitFor([&] { return far7.Received.size() == 1 && far12.Received.size() == 1; }));
    EXPECT_EQ(far7.Received[0], "hello far");

    // What is routed to 12 over there comes back here.
    const TConMsgBuffer back = TextMessage(12, "hello near", 7);
    // A message routed to 12 on e2 travels back over the link to the served node on e1.
    e2.SendToNodes(&far7, 12, back, false);
    ASSERT_TRUE(WaitFor([&] { return node.Received.size() == 1; }));
    EXPECT_EQ(node.Received[0], "hello near");
}

TEST_F(TwoExchanges, ALinkThatDropsComesBack)
{
    log.clear();
    // The far exchange drops every connection but keeps listening.
    for (int i = e2.ServerSocket->ConnectionCount() - 1; i >= 0; --i)
        e2.ServerSocket->Connection(i)->Close();
    ASSERT_TRUE(WaitFor([&] { return Logged("N disconnected"); }));
    EXPECT_FALSE(node.IsPrimary());
    // The link reconnects by itself: the node is connected and primary again, and e2 has a new
    // client socket node.
    ASSERT_TRUE(WaitFor([&] { return Logged("N connected") && node.IsPrimary() && Client() != nullptr; }));

    const TConMsgBuffer back = TextMessage(12, "after the drop", 7);
    e2.SendToNodes(&far7, 12, back, false);
    ASSERT_TRUE(WaitFor([&] { return !node.Received.empty(); }));
    EXPECT_EQ(node.Received.back(), "after the drop");
}

TEST_F(TwoExchanges, EndingTheNodeOrTheHomeExchangeEndsTheRemoteExchange)
{
    QPointer<TRemoteConExchange> remote = RemoteOf(e1);
    // Disconnecting the node removes the remote exchange at once. e2's client node goes away
    // later, and the remote exchange is freed only through deferred deletion, which Freed flushes.
    node.SetConnected(false);
    EXPECT_EQ(node.Connection, &e1);
    EXPECT_EQ(e1.RemoteExchangeCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return Client() == nullptr && Freed(remote); }));

    node.SetConnected(true);
    ASSERT_TRUE(WaitFor([&] { return Client() != nullptr; }));
    remote = RemoteOf(e1);
    // Deactivating the home exchange also ends its remote exchanges: the node is back at e1 and
    // not connected.
    e1.SetActive(false);
    EXPECT_EQ(e1.RemoteExchangeCount(), 0);
    EXPECT_EQ(node.Connection, &e1);
    EXPECT_FALSE(node.Connected);
    ASSERT_TRUE(WaitFor([&] { return Client() == nullptr && Freed(remote); }));
}

TEST(ConExchangeLocality, ARemoteExchangeLogsThroughItsHomeExchangesLoggerWhileThereIsOne)
{
    class Recording : public z5::IExchangeLogger {
    public:
        int logged = 0;
        bool IsLogging() const override { return true; }
        bool IsReplaying() const override { return false; }
        void LogMessage(const TConMsg&) override { ++logged; }
        void StoreVersionData(const TVersionData&) override {}
        void StoreBBUserData(const TBBUserData&) override {}
    };
    HostFactsScope host;
    TConExchange home;
    home.LinkAddress = [](std::string& h, uint16_t& port) {
        h = "127.0.0.1";
        port = 1;
    };
    auto logger = std::make_unique<Recording>();
    // A remote exchange writes through its home exchange's logger. After that logger is detached
    // and freed, LogMessage reaches no logger and IsReplaying reports false.
    home.Logger = logger.get();
    RecordingNode node("n", 12, 5, &home, nullptr);
    node.Location = "hostB";
    node.SetConnected(true);
    TRemoteConExchange* remote = RemoteOf(home);
    ASSERT_NE(remote, nullptr);
    const TConMsgBuffer msg = TextMessage(0, "logged", 12);
    remote->LogMessage(msg);
    EXPECT_EQ(logger->logged, 1);
    // A logger that goes detaches itself from the exchange it serves, and from nowhere else.
    home.Logger = nullptr;
    logger.reset();
    remote->LogMessage(msg);
    EXPECT_FALSE(remote->IsReplaying());
    node.SetConnected(false);
}

TEST(ConExchangeLocality, FreeingTheHomeExchangeEndsItsRemoteExchanges)
{
    HostFactsScope host;
    ScriptedServer far;
    auto home = std::make_unique<TConExchange>();
    home->LinkAddress = [&](std::string& h, uint16_t& port) {
        h = "127.0.0.1";
        port = far.ListeningPort();
    };
    RecordingNode node("n", 12, 5, home.get(), nullptr);
    node.Location = "hostB";
    node.SetConnected(true);
    // Priority 5 and class 0 show up in the connect request; the waiting ensures the link is up
    // before the home exchange is freed.
    ASSERT_TRUE(far.WaitFor("ctl 1 12 5 0 0"));
    // Freeing the home exchange disconnects the node and clears its Connection. The far side then
    // sees a control line and the end of the connection.
    home.reset();
    EXPECT_FALSE(node.Connected);
    EXPECT_EQ(node.Connection, nullptr);
    ASSERT_TRUE(far.WaitFor("eof"));
    EXPECT_TRUE(far.Has("ctl 7 12 0 0 0"));
}
