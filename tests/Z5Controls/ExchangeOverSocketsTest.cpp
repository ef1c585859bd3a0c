// Routing between programs connected over loopback: each accepted connection is stood in
// for on the exchange by a client node, as the exchange's own server socket does.
#include "ExchangeBridge.h"
#include "RecordingNode.h"
#include "TestSupport.h"

#include "Z5Controls/BasicClientSocket.h"
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::BridgeServer;

class Program : public TBasicClientSocket {
public:
    std::vector<std::string> received;
    bool connected = false;
    Program(uint16_t port)
    {
        Host = "127.0.0.1";
        Port = port;
        OnConnect = [this](QObject*, z5::IConnection*) { connected = true; };
    }
    void Send(TNodes dest, const std::string& text)
    {
        const TConMsgBuffer msg = TextMessage(dest, text);
        GetSocketProcessor()->SendDataPacket(std::span(msg.data(), msg.size()));
    }
    void HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet) override
    {
        received.emplace_back(reinterpret_cast<const char*>(packet.data()) + 15, packet.size() - 15);
    }
};

}  // namespace

TEST(ExchangeOverSockets, RoutesBetweenLocalNodesAndConnectedPrograms)
{
    TBasicConExchange exchange;
    RecordingNode local("L", 7, 5, &exchange, nullptr);
    local.SetConnected(true);
    BridgeServer server(&exchange);
    ASSERT_TRUE(server.Open());
    Program p20(server.ListeningPort()), p21(server.ListeningPort());
    p20.SetActive(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return p20.connected && exchange.NodeList(20); }));
    p21.SetActive(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return p21.connected && exchange.NodeList(21); }));

    // To one number.
    p20.Send(7, "to seven");
    ASSERT_TRUE(testsupport::WaitFor([&] { return local.Received.size() == 1; }));
    EXPECT_EQ(local.Received.back(), "to seven");

    // To every number: everybody but the sender.
    p20.Send(0, "to all");
    ASSERT_TRUE(testsupport::WaitFor([&] { return local.Received.size() == 2 && p21.received.size() == 1; }));
    EXPECT_EQ(p21.received.back(), "to all");

    // From a local node to the client nodes of one number, and to a number.
    const TConMsgBuffer clients = TextMessage(21, "clients only", 7);
    exchange.SendToClients(&local, 21, clients, false);
    const TConMsgBuffer direct = TextMessage(20, "to twenty", 7);
    exchange.SendToNodes(&local, 20, direct, false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return p21.received.size() == 2 && p20.received.size() == 1; }));
    EXPECT_EQ(p21.received.back(), "clients only");
    EXPECT_EQ(p20.received.back(), "to twenty");
    EXPECT_EQ(local.Received.size(), 2u);

    // A program that leaves takes its client node with it.
    p21.SetActive(false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return exchange.NodeList(21) == nullptr; }));
    p20.Send(0, "after");
    ASSERT_TRUE(testsupport::WaitFor([&] { return local.Received.size() == 3; }));
    EXPECT_EQ(p21.received.size(), 2u);
}

namespace {

// The far side of a link: a program with an exchange of its own, where a link node stands
// for the other exchange and the served node's number receives what comes back.
class LinkSocket : public TBasicClientSocket {
public:
    TBasicConExchange* Home = nullptr;
    TConNode* Link = nullptr;
    TNodes Served = 0;
    void HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet) override
    {
        const TConMsg msg(packet);
        if (msg.HasBodyHead())
            Home->SendToNodes(Link, Served, msg, false);
    }
};

class LinkNode : public TConNode {
public:
    using TConNode::TConNode;
    LinkSocket* Socket = nullptr;
    void Write(const TConMsg& msg) override
    {
        if (TSocketPacketProcessor* proc = Socket->GetSocketProcessor())
            proc->SendDataPacket(msg.bytes());
    }
};

}  // namespace

TEST(ExchangeOverSockets, TwoExchangesReachEachOthersNodes)
{
    TBasicConExchange near;
    RecordingNode local("L", 7, 5, &near, nullptr);
    local.SetConnected(true);
    BridgeServer server(&near);
    ASSERT_TRUE(server.Open());

    TBasicConExchange far;
    RecordingNode remote("R", 30, 5, &far, nullptr);
    remote.SetConnected(true);
    LinkSocket socket;
    LinkNode link;
    link.Socket = &socket;
    link.Node = 255;
    link.Priority = 128;
    link.Connection = &far;
    link.CanConnect = true;
    link.SetConnected(true);
    socket.Home = &far;
    socket.Link = &link;
    socket.Served = 30;
    socket.Host = "127.0.0.1";
    socket.Port = server.ListeningPort();
    socket.SetActive(true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return socket.GetSocketProcessor() && near.NodeList(20); }));

    // A message to every number on the far exchange reaches its link, and through it the
    // near exchange, where it goes to every number but the link's client node.
    const TConMsgBuffer out = TextMessage(0, "from far", 30);
    far.SendToNodes(&remote, 0, out, false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return local.Received.size() == 1; }));
    EXPECT_EQ(local.Received.back(), "from far");
    EXPECT_TRUE(remote.Received.empty());

    // A message to the link's client node comes back to the served number only.
    const TConMsgBuffer back = TextMessage(20, "from near", 7);
    near.SendToNodes(&local, 20, back, false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return remote.Received.size() == 1; }));
    EXPECT_EQ(remote.Received.back(), "from near");
    EXPECT_EQ(local.Received.size(), 1u);
    socket.SetActive(false);
    ASSERT_TRUE(testsupport::WaitFor([&] { return near.NodeList(20) == nullptr; }));
}
