#pragma once
// A server socket that stands in for each accepted connection on an exchange with a client
// node, as the exchange's own server socket does: packets a connection sends are routed by
// the exchange, and what the exchange delivers to the node goes back on the connection.
// Header only, so the benchmarks use it as well as the tests.
#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/BasicServerSocket.h"
#include "Z5Controls/Connection.h"

#include <QPointer>

#include <map>

namespace testsupport {

class BridgeNode : public TConNode {
public:
    using TConNode::TConNode;
    QPointer<TSocketPacketProcessor> Proc;
    void Write(const TConMsg& msg) override
    {
        if (Proc)
            Proc->SendDataPacket(msg.bytes());
    }
    bool IsClientNode() const override { return true; }
};

class BridgeServer : public TBasicServerSocket {
public:
    explicit BridgeServer(TBasicConExchange* exchange) : m_exchange(exchange) {}
    ~BridgeServer() override { CloseAll(); }

    TNodes NextNumber = 20;

    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* socket) override
    {
        TSocketPacketProcessor* proc = TBasicServerSocket::CreateSocketProcessor(socket);
        auto* node = new BridgeNode(this);
        node->Connection = m_exchange;
        node->Node = NextNumber++;
        node->Priority = 1;
        node->CanConnect = true;
        node->Proc = proc;
        node->SetConnected(true);
        m_nodes[proc] = node;
        return proc;
    }
    void FreeSocketProcessor(z5::IConnection* socket) override
    {
        if (socket && socket->Data) {
            if (auto it = m_nodes.find(socket->Data.data()); it != m_nodes.end()) {
                it->second->SetConnected(false);
                it->second->deleteLater();
                m_nodes.erase(it);
            }
        }
        TBasicServerSocket::FreeSocketProcessor(socket);
    }
    void HandleDataPacket(TSocketPacketProcessor* sender, std::span<const uint8_t> packet) override
    {
        const TConMsg msg(packet);
        auto it = m_nodes.find(sender);
        if (it == m_nodes.end() || !msg.HasBodyHead())
            return;
        m_exchange->SendToNodes(it->second, msg.DestNode(), msg, false);
    }

private:
    TBasicConExchange* m_exchange;
    std::map<TSocketPacketProcessor*, BridgeNode*> m_nodes;
};

}  // namespace testsupport
