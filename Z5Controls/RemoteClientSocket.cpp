/*
 * Implements the link node and its socket component. The component leaves processor creation to
 * the link node, which sends data packets to RemoteMessage and control messages to
 * DispatchControl. SetConnected sets the socket's address before a connect and sends ctClose
 * before a disconnect, and a TCP connect is answered with ctConnect for the served node. Incoming
 * data goes into the local exchange as if it came from RemoteNode. Control notices from the far
 * side become connected, primary and property-reply events here.
 */
#include "RemoteClientSocket.h"

#include "BasicConExchange.h"
#include "Connection.h"
#include "Z5Errors.h"

#include <QTcpSocket>

TRemoteSocketProcessor::TRemoteSocketProcessor(TConBasicRemoteClientSocket* owner)
    : TBasicClientSocket(owner), m_owner(owner)
{
}

TSocketPacketProcessor* TRemoteSocketProcessor::CreateSocketProcessor(z5::IConnection* socket)
{
    return m_owner->CreateProcessor(socket);
}

TConBasicRemoteClientSocket::TConBasicRemoteClientSocket(QObject* parent) : TConNode(parent)
{
    // Number 255 is where the remote exchange looks for its link; IsPrimary there uses
    // FirstNode(255).
    Node = 255;
    Priority = 128;
    LocalOnly = true;
    ClientSocket = new TRemoteSocketProcessor(this);
    ClientSocket->OnConnect = [this](QObject* sender, z5::IConnection* socket) { SocketConnect(sender, socket); };
    ClientSocket->OnDisconnect = [this](QObject* sender, z5::IConnection* socket) { SocketDisconnect(sender, socket); };
    ClientSocket->Port = z5::WellKnownPort();
}

TConBasicRemoteClientSocket::~TConBasicRemoteClientSocket()
{
    // Runs while the socket and its handlers still exist, so ctClose can still be sent if the link
    // is connected.
    SetConnected(false);
    // Nothing more is reported from the socket of a link being freed.
    ClientSocket->OnConnect = nullptr;
    ClientSocket->OnDisconnect = nullptr;
    delete ClientSocket;
    ClientSocket = nullptr;
}

TConSocketProcessor* TConBasicRemoteClientSocket::Processor() const
{
    // Null when there is no socket component or its processor is not a TConSocketProcessor;
    // callers then send nothing.
    return ClientSocket ? qobject_cast<TConSocketProcessor*>(ClientSocket->GetSocketProcessor()) : nullptr;
}

void TConBasicRemoteClientSocket::SetConnected(bool value)
{
    if (!ClientSocket)
        return;
    // ctClose is sent before TConNode::SetConnected clears Connected, because it is only sent
    // while the link is still connected.
    if (!value && Connected)
        SendClose();
    if (value && !Connected) {
        // The address is worked out again at each connect: Location with the well-known port,
        // which LinkAddress may rewrite.
        std::string host = Location;
        uint16_t port = z5::WellKnownPort();
        if (LinkAddress)
            LinkAddress(host, port);
        ClientSocket->Port = port;
        ClientSocket->Host = host;
        // CanConnect is false when Location is empty or either node number is 0; for example, it
        // stays false while RemoteNode has its default of 0.
        CanConnect = !Location.empty() && Node != 0 && RemoteNode != 0;
    }
    TConNode::SetConnected(value);
    // The socket follows Connected as TConNode::SetConnected left it, not the requested value.
    ClientSocket->SetActive(Connected);
}

void TConBasicRemoteClientSocket::Write(const TConMsg& msg)
{
    // With no processor the message does not cross the link, but TConNode::Write still runs.
    if (TConSocketProcessor* processor = Processor())
        processor->SendDataPacket(msg.bytes());
    TConNode::Write(msg);
}

TConSocketProcessor* TConBasicRemoteClientSocket::CreateProcessor(z5::IConnection* socket)
{
    // Data packets go to RemoteMessage and control messages to DispatchControl; the socket
    // component obtains this processor through TRemoteSocketProcessor::CreateSocketProcessor.
    auto* processor = new TConSocketProcessor(this, socket);
    processor->OnData = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> packet) {
        RemoteMessage(sender, packet);
    };
    processor->OnMessage = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> msg) {
        DispatchControl(sender, msg);
    };
    return processor;
}

void TConBasicRemoteClientSocket::SocketConnect(QObject*, z5::IConnection*) { SendConnect(); }

void TConBasicRemoteClientSocket::SendConnect()
{
    TConSocketProcessor* processor = Processor();
    if (!processor)
        return;
    TConControlMsg msg;
    msg.Node = RemoteNode;
    msg.ControlType = ctConnect;
    // The far exchange receives the served node's priority, class and connect type so it can
    // register a client node under RemoteNode.
    msg.Value = {RemotePriority, AppClass, ConnectType};
    processor->SendControl(msg);
}

void TConBasicRemoteClientSocket::SendClose()
{
    TConSocketProcessor* processor = Processor();
    if (!processor)
        return;
    TConControlMsg msg;
    msg.Node = RemoteNode;
    msg.ControlType = ctClose;
    processor->SendControl(msg);
    // Out now: the socket may be closed or freed before the event loop would write it.
    ClientSocket->ClientSocket->flush();
}

void TConBasicRemoteClientSocket::SocketDisconnect(QObject*, z5::IConnection*)
{
    SetRemotePrimary(false);
    if (Connection)
        Connection->NotifyConnected(false);
}

void TConBasicRemoteClientSocket::SetRemotePrimary(bool value)
{
    RemotePrimary = value;
    if (Connection)
        Connection->NodeListChanged(RemoteNode);
}

void TConBasicRemoteClientSocket::RemoteMessage(TSocketPacketProcessor* sender, std::span<const uint8_t> packet)
{
    // A packet shorter than kDataOffset cannot hold a message header, so it is dropped with a
    // debug line.
    if (packet.size() < z5::conmsg::kDataOffset) {
        z5::Debug("TConBasicRemoteClientSocket: data packet of " + std::to_string(packet.size()) + " bytes dropped");
        return;
    }
    const TConMsg msg(packet);
    if (Connection)
        Connection->SendToNodes(this, RemoteNode, msg, false);
    if (OnRemoteMessage)
        OnRemoteMessage(this, sender ? sender->Socket : nullptr, msg, RemoteNode);
}

void TConBasicRemoteClientSocket::DispatchControl(TSocketPacketProcessor* sender, std::span<const uint8_t> packet)
{
    // A control message needs at least four bytes: byte 2 holds the node number and byte 3 the
    // control type.
    if (packet.size() < 4)
        return;
    z5::IConnection* socket = sender ? sender->Socket : nullptr;
    const uint8_t type = packet[3];
    const TNodes nd = packet[2];
    switch (type) {
    case ctAppClass:
        if (OnRemoteAppClass)
            OnRemoteAppClass(this, socket, nd, TConControlMsg::Decode(packet).Value[0]);
        break;
    case ctConnected:
        // The local exchange is told it is connected only when the far exchange confirms, not when
        // TCP connects.
        if (Connection)
            Connection->NotifyConnected(true);
        break;
    case ctPrimary:
        // Any nonzero first value makes the remote client primary; SetRemotePrimary also reports a
        // node-list change for RemoteNode.
        SetRemotePrimary(TConControlMsg::Decode(packet).Value[0] != 0);
        break;
    case ctPropertyNames:
    case ctPropertyInfo: {
        const std::string text = TConSocketProcessor::MsgString(packet);
        // The link's own reply handler gets the text first, then the first local node registered
        // under nd gets it through its own handler.
        const TRemoteStringEvent own = type == ctPropertyNames ? OnPropertyNamesReply : OnPropertyInfoReply;
        if (own)
            own(this, socket, nd, text);
        TConNode* first = Connection ? Connection->FirstNode(nd) : nullptr;
        if (!first)
            break;
        const TConNodeStringEvent handler =
            type == ctPropertyNames ? first->OnRemotePropertyNames : first->OnRemotePropertyInfo;
        if (handler)
            handler(first, nd, text);
        break;
    }
    default:
        break;
    }
}
