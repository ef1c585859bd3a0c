#pragma once
// Client nodes: the stand-ins on an exchange for the programs connected to its server
// socket. The connect type of a program's connect request picks the kind, and the kinds
// differ in how they route what their program sends and what they pass back to it.
//
// A client node owns its connection's processor from creation: data packets from the
// program become node messages, and messages routed to the node go back as data packets.
// When the processor goes (the connection closed), the node disconnects and frees itself.
#include "ConNode.h"
#include "ConSocketProcessor.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <span>

namespace z5 {
class IConnection;
}

enum TRemoteConnectTypes : uint8_t {
    rcBasic, rcHead, rcSonarGhost, rcSidescanGhost, rcStream, rcLog, rcAif
};
inline constexpr uint8_t kMaxRemoteConnectType = rcAif;

class TConBasicClientSocket : public TConNode {
    Q_OBJECT
public:
    // Fields and handlers from the connect request (its node number, priority, class, connect
    // type and identity, all kept raw), so a kind's own constructor finds them set. The
    // processor becomes the node's. Creation ends with Start().
    TConBasicClientSocket(QObject* AOwner, const TConControlMsg& Connect, TBasicConExchange* Exchange,
                          TConSocketProcessor* AProcessor);
    // Cuts the connection's handlers loose and closes it.
    ~TConBasicClientSocket() override;

    QPointer<TConSocketProcessor> Processor;
    std::array<uint8_t, 16> ClientGuid{};

    // The processor is being destroyed: disconnect, then free the node from the event loop.
    virtual void SocketClosed(TSocketPacketProcessor* Sender, z5::IConnection* Socket);
    // A data message from the program (at least the 15 bytes of a message head).
    virtual void ClientMessage(const TConMsg& Msg);

    // The end of creation: ctConnected, registration, connected notice.
    void Start();
    void SendConnected();
    void DoConNodeListChanged(TNodes nd) override;
    void DispatchControl(TSocketPacketProcessor* Sender, std::span<const uint8_t> Msg);
    void ReplyAppClass(TConSocketProcessor* Sender, const TConControlMsg& Msg);
    void PriorityRequest(const TConControlMsg& Msg);
    void CloseRequest();
    // The last node of this node's own number that is not a client node; none without one.
    TConNode* TargetNode() const;
    void DataPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    void Write(const TConMsg& Msg) override;
    bool IsClientNode() const override { return true; }

protected:
    void SendTo(TNodes nd, const TConMsg& Msg, bool FirstOnly);
    // Remote property access: requests 8..10 are answered for the target node, replies
    // 11 and 12 raise the target's events.
    void PropertyRequest(TConSocketProcessor* Sender, uint8_t ControlType, std::span<const uint8_t> Msg);
};

// Routes its program's data to the destination and then to the source number when primary;
// otherwise only messages addressed to nobody, to the first node of its own number.
class TConHeadClientSocket : public TConBasicClientSocket {
    Q_OBJECT
public:
    using TConBasicClientSocket::TConBasicClientSocket;
    void ClientMessage(const TConMsg& Msg) override;
};

// Routes its program's data whether primary or not.
class TConStreamClientSocket : public TConBasicClientSocket {
    Q_OBJECT
public:
    using TConBasicClientSocket::TConBasicClientSocket;
    void ClientMessage(const TConMsg& Msg) override;
};

// Routes its program's data to the first node of the destination only.
class TConAifClientSocket : public TConBasicClientSocket {
    Q_OBJECT
public:
    using TConBasicClientSocket::TConBasicClientSocket;
    void ClientMessage(const TConMsg& Msg) override;
};

// A logging program: what it sends goes to the exchange's logger, and only messages that
// carry its identity at bytes 15..30 go back to it.
class TConLogClientSocket : public TConBasicClientSocket {
    Q_OBJECT
public:
    TConLogClientSocket(QObject* AOwner, const TConControlMsg& Connect, TBasicConExchange* Exchange,
                        TConSocketProcessor* AProcessor);

    TVersionData VersionData;
    TBBUserData BBUserData;

    void ClientMessage(const TConMsg& Msg) override;
    void Write(const TConMsg& Msg) override;
    void GetVersionData(TVersionData& Data) override { Data = VersionData; }
    void GetBBUserData(TBBUserData& Data) override { Data = BBUserData; }
};

// A node served by the exchange side itself (the simulated heads): it sorts last (priority
// 0), ignores what its program sends, and always tells its program it is primary.
class TServerGhostClient : public TConBasicClientSocket {
    Q_OBJECT
public:
    TServerGhostClient(QObject* AOwner, const TConControlMsg& Connect, TBasicConExchange* Exchange,
                       TConSocketProcessor* AProcessor);
    void ClientMessage(const TConMsg& Msg) override;
    bool IsPrimary() override { return true; }
};

// Creates and starts the client node of one kind.
using TClientSocketClass = TConBasicClientSocket* (*)(QObject* AOwner, const TConControlMsg& Connect,
                                                      TBasicConExchange* Exchange, TConSocketProcessor* Processor);

template <typename T>
TConBasicClientSocket* CreateClient(QObject* AOwner, const TConControlMsg& Connect, TBasicConExchange* Exchange,
                                    TConSocketProcessor* Processor)
{
    auto* node = new T(AOwner, Connect, Exchange, Processor);
    node->Start();
    return node;
}

// The kind for each connect type 0..6.
extern const std::array<TClientSocketClass, kMaxRemoteConnectType + 1> ClientSocketClasses;
