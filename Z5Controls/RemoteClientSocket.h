#pragma once
// The link node of a remote exchange: registered there under 255, and at the same time the
// TCP client of the exchange on the served node's machine. It asks that exchange for a
// client node with the served node's number, priority, class and connect type, carries
// messages both ways, and turns the far exchange's notices into connected, primary and
// list-change notices of its own exchange.
#include "BasicClientSocket.h"
#include "ConNode.h"
#include "ConSocketProcessor.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class TConBasicRemoteClientSocket;
namespace z5 {
class IConnection;
}

using TRemoteMessageEvent =
    std::function<void(TConBasicRemoteClientSocket* Sender, z5::IConnection* Socket, const TConMsg& Msg, TNodes nd)>;
using TRemoteAppClassEvent =
    std::function<void(TConBasicRemoteClientSocket* Sender, z5::IConnection* Socket, TNodes nd, uint8_t AppClass)>;
using TRemoteStringEvent = std::function<void(TConBasicRemoteClientSocket* Sender, z5::IConnection* Socket, TNodes nd,
                                              const std::string& Str)>;
namespace z5 {
// Where a link to a location connects: the host and port may be changed (tests map names
// to loopback ports).
using LinkAddressHook = std::function<void(std::string& Host, uint16_t& Port)>;
}  // namespace z5

// The link's socket component: its processor is made by the link node.
class TRemoteSocketProcessor : public TBasicClientSocket {
    Q_OBJECT
public:
    explicit TRemoteSocketProcessor(TConBasicRemoteClientSocket* Owner);
    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* Socket) override;

private:
    TConBasicRemoteClientSocket* m_owner;
};

class TConBasicRemoteClientSocket : public TConNode {
    Q_OBJECT
public:
    // Number 255, priority 128, always registered locally.
    explicit TConBasicRemoteClientSocket(QObject* parent = nullptr);
    // Sends ctClose while the connection is open, then closes it for good.
    ~TConBasicRemoteClientSocket() override;

    TRemoteSocketProcessor* ClientSocket = nullptr;  // owned
    TNodes RemoteNode = 0;
    uint8_t RemotePriority = 128;
    bool RemotePrimary = false;
    TRemoteMessageEvent OnRemoteMessage;
    TRemoteAppClassEvent OnRemoteAppClass;
    TRemoteStringEvent OnPropertyNamesReply;
    TRemoteStringEvent OnPropertyInfoReply;
    z5::LinkAddressHook LinkAddress;

    void SetConnected(bool Value) override;
    // Sent to the far exchange as a data packet while the connection is open; OnWrite always.
    void Write(const TConMsg& Msg) override;
    TConSocketProcessor* CreateProcessor(z5::IConnection* Socket);
    void SocketConnect(QObject* Sender, z5::IConnection* Socket);
    void SendConnect();
    void SendClose();
    void SocketDisconnect(QObject* Sender, z5::IConnection* Socket);
    void SetRemotePrimary(bool Value);
    void RemoteMessage(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    void DispatchControl(TSocketPacketProcessor* Sender, std::span<const uint8_t> Msg);

private:
    TConSocketProcessor* Processor() const;
};
