/*
 * Client nodes relay between a program's socket connection and the exchange. The constructor
 * copies the connect request's fields and hooks the processor's data, control and destroy
 * callbacks to DataPacket, DispatchControl and SocketClosed, and Start then announces and
 * registers the node. Data packets become node messages, routed by each kind's ClientMessage, and
 * messages written to the node go back through the processor. Control packets carry app class,
 * priority, close and remote property requests. ClientSocketClasses maps each connect type to its
 * creating function.
 */
#include "ConClientSocket.h"

#include "BasicConExchange.h"
#include "CommaText.h"
#include "platform/CommaText.h"
#include "Connection.h"
#include "RemoteProperties.h"
#include "SonarGhostClientSocket.h"
#include "Z5Errors.h"

#include <algorithm>
#include <string>

TConBasicClientSocket::TConBasicClientSocket(QObject* owner, const TConControlMsg& connect,
                                             TBasicConExchange* exchange, TConSocketProcessor* processor)
    : TConNode(owner)
{
    SetNode(connect.Node);
    // Value[0] is the priority, Value[1] the application class and Value[2] the connect type.
    Priority = connect.Value[0];
    ClientGuid = connect.ClientGuid;
    AppClass = connect.Value[1];
    ConnectType = connect.Value[2];
    Connection = exchange;
    Processor = processor;
    if (exchange) {
        TimerList = exchange->TimerList;
        TimeNow = exchange->TimeNow;
    }
    if (processor) {
        processor->Owner = this;
        // As the processor's Qt parent, the node deletes the processor along with itself.
        processor->setParent(this);
        processor->OnData = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> packet) {
            DataPacket(sender, packet);
        };
        processor->OnMessage = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> msg) {
            DispatchControl(sender, msg);
        };
        processor->OnDestroy = [this](TSocketPacketProcessor* sender, z5::IConnection* socket) {
            SocketClosed(sender, socket);
        };
    }
}

TConBasicClientSocket::~TConBasicClientSocket()
{
    if (Processor) {
        TConSocketProcessor* processor = Processor;
        // The pointer and the handlers are cleared before the socket is closed, so nothing the
        // close sets off can call back into this node.
        Processor = nullptr;
        processor->OnData = nullptr;
        processor->OnMessage = nullptr;
        processor->OnDestroy = nullptr;
        if (processor->Socket)
            processor->Socket->Close();
    }
}

void TConBasicClientSocket::Start()
{
    // The program hears ctConnected before the node registers, and the exchange is told only if
    // the node actually became connected.
    SendConnected();
    CanConnect = true;
    SetConnected(true);
    if (Connected && Connection)
        Connection->NotifyConnected(true);
}

void TConBasicClientSocket::SocketClosed(TSocketPacketProcessor*, z5::IConnection*)
{
    SetConnected(false);
    if (Connection)
        Connection->NotifyConnected(false);
    if (Processor) {
        Processor->OnData = nullptr;
        Processor->OnMessage = nullptr;
        Processor->OnDestroy = nullptr;
        Processor = nullptr;
    }
    // Deleted from the event loop rather than at once, since this runs inside the processor's own
    // callback.
    deleteLater();
}

void TConBasicClientSocket::SendConnected()
{
    if (!Processor)
        return;
    TConControlMsg msg;
    msg.Node = Node;
    msg.ControlType = ctConnected;
    // The application class comes from the exchange for this node number, or 0 without an
    // exchange.
    msg.Value[0] = Connection ? Connection->AppClassOf(Node) : 0;
    Processor->SendControl(msg);
}

void TConBasicClientSocket::DoConNodeListChanged(TNodes nd)
{
    if (Processor) {
        TConControlMsg msg;
        msg.Node = Node;
        msg.ControlType = ctPrimary;
        // Sent on every node list change, so the program learns its current primary state.
        msg.Value[0] = IsPrimary() ? 1 : 0;
        Processor->SendControl(msg);
    }
    TConNode::DoConNodeListChanged(nd);
}

void TConBasicClientSocket::DispatchControl(TSocketPacketProcessor* sender, std::span<const uint8_t> packet)
{
    auto* processor = qobject_cast<TConSocketProcessor*>(sender);
    if (!processor || packet.size() < 4)
        return;
    // The control type is byte 3, and shorter packets are ignored. Types from ctGetPropertyNames
    // to ctPropertyInfo get the raw packet; all others are decoded first.
    const uint8_t type = packet[3];
    if (type >= ctGetPropertyNames && type <= ctPropertyInfo) {
        PropertyRequest(processor, type, packet);
        return;
    }
    const TConControlMsg msg = TConControlMsg::Decode(packet);
    switch (type) {
    case ctAppClass:
        ReplyAppClass(processor, msg);
        break;
    case ctPriority:
        PriorityRequest(msg);
        break;
    case ctClose:
        CloseRequest();
        break;
    default:
        break;
    }
}

void TConBasicClientSocket::ReplyAppClass(TConSocketProcessor* sender, const TConControlMsg& request)
{
    TConControlMsg reply;
    reply.Node = request.Node;
    reply.ControlType = ctAppClass;
    reply.Value[0] = Connection ? Connection->FirstNodeAppClass(request.Node) : 0;
    sender->SendControl(reply);
}

void TConBasicClientSocket::PriorityRequest(const TConControlMsg& msg)
{
    if (Connection)
        Connection->ChangePriority(this, msg.Value[0]);
}

void TConBasicClientSocket::CloseRequest()
{
    if (Processor)
        Processor->PostClose();
}

TConNode* TConBasicClientSocket::TargetNode() const
{
    const TConNodeList* list = Connection ? Connection->NodeList(Node) : nullptr;
    if (!list)
        return nullptr;
    // Searched from the end, so the last listed non-client node of this number is the one
    // returned.
    for (qsizetype i = list->Items.size() - 1; i >= 0; --i) {
        if (!list->Items[i]->IsClientNode())
            return list->Items[i];
    }
    return nullptr;
}

void TConBasicClientSocket::DataPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet)
{
    // A node message has at least its header and body head.
    if (packet.size() < z5::conmsg::kDataOffset) {
        z5::Debug("TConBasicClientSocket: data packet of " + std::to_string(packet.size()) + " bytes dropped");
        return;
    }
    ClientMessage(TConMsg(packet));
}

void TConBasicClientSocket::ClientMessage(const TConMsg& msg)
{
    // Only the primary node of a number routes its program's data; the others drop it.
    if (IsPrimary())
        SendTo(msg.DestNode(), msg, false);
}

void TConBasicClientSocket::Write(const TConMsg& msg)
{
    // Goes to the program only while connected and with a live processor; the base Write runs in
    // every case.
    if (Connected && Processor)
        Processor->SendDataPacket(msg.bytes());
    TConNode::Write(msg);
}

void TConBasicClientSocket::SendTo(TNodes nd, const TConMsg& msg, bool firstOnly)
{
    if (Connection)
        Connection->SendToNodes(this, nd, msg, firstOnly);
}

void TConHeadClientSocket::ClientMessage(const TConMsg& msg)
{
    // For example, a primary node given dest 3 and src 5 sends to 3, then to 5. A non-primary node
    // passes on only a message with both zero, and only to the first node of its own number.
    if (IsPrimary()) {
        if (msg.DestNode() != 0)
            SendTo(msg.DestNode(), msg, false);
        if (msg.SrcNode() != 0)
            SendTo(msg.SrcNode(), msg, false);
    } else if (msg.DestNode() == 0 && msg.SrcNode() == 0) {
        SendTo(Node, msg, true);
    }
}

void TConStreamClientSocket::ClientMessage(const TConMsg& msg)
{
    if (Connected)
        SendTo(msg.DestNode(), msg, false);
}

void TConAifClientSocket::ClientMessage(const TConMsg& msg)
{
    if (Connected)
        SendTo(msg.DestNode(), msg, true);
}

namespace {

// A prepared record: a whole message from this node to itself with zero data.
template <size_t N>
void PrepareRecord(TFixedConMsg<N>& record, TNodes node, uint8_t msgType)
{
    record.Bytes.fill(0);
    // The first two bytes hold the record size N, little-endian.
    platform::bytes::PutLE16(record.Bytes.data(), uint16_t(N));
    record.Bytes[z5::conmsg::kDestNodeOffset] = node;
    record.Bytes[z5::conmsg::kSrcNodeOffset] = node;
    record.Bytes[z5::conmsg::kMsgTypeOffset] = msgType;
    record.Bytes[z5::conmsg::kSequenceOffset] = z5::conmsg::kWholeMessage;
    record.Bytes[z5::conmsg::kNodeOffset] = node;
}

constexpr uint8_t kVersionDataType = 1;  // mtVersionData
constexpr uint8_t kBBUserDataType = 6;   // mtBBUserData
constexpr size_t kGuidOffset = z5::conmsg::kDataOffset;

TConControlMsg WithoutPriority(TConControlMsg connect)
{
    // Priority 0 is set on a copy, so the caller's request keeps its value.
    connect.Value[0] = 0;
    return connect;
}

}  // namespace

TConLogClientSocket::TConLogClientSocket(QObject* owner, const TConControlMsg& connect, TBasicConExchange* exchange,
                                         TConSocketProcessor* processor)
    : TConBasicClientSocket(owner, connect, exchange, processor)
{
    PrepareRecord(VersionData, Node, kVersionDataType);
    PrepareRecord(BBUserData, Node, kBBUserDataType);
}

void TConLogClientSocket::ClientMessage(const TConMsg& msg)
{
    // Without a logger, or while it is not logging, the program's data is dropped.
    if (Connected && Connection && Connection->Logger && Connection->Logger->IsLogging())
        Connection->Logger->LogMessage(msg);
}

void TConLogClientSocket::Write(const TConMsg& msg)
{
    // Only messages that carry this program's identity; a message too short to hold one
    // carries none.
    if (msg.size() < kGuidOffset + ClientGuid.size())
        return;
    // The 16 identity bytes start right after the message head, at kDataOffset.
    if (!std::equal(ClientGuid.begin(), ClientGuid.end(), msg.data() + kGuidOffset))
        return;
    TConBasicClientSocket::Write(msg);
}

TServerGhostClient::TServerGhostClient(QObject* owner, const TConControlMsg& connect, TBasicConExchange* exchange,
                                       TConSocketProcessor* processor)
    : TConBasicClientSocket(owner, WithoutPriority(connect), exchange, processor)
{
}

void TServerGhostClient::ClientMessage(const TConMsg&) {}

// Indexed by connect type, so the order must follow TRemoteConnectTypes.
const std::array<TClientSocketClass, kMaxRemoteConnectType + 1> ClientSocketClasses = {
    &CreateClient<TConBasicClientSocket>,  // rcBasic
    &CreateClient<TConHeadClientSocket>,   // rcHead
    &CreateClient<TConSonarGhostClientSocket>,     // rcSonarGhost
    &CreateClient<TConSidescanGhostClientSocket>,  // rcSidescanGhost
    &CreateClient<TConStreamClientSocket>, // rcStream
    &CreateClient<TConLogClientSocket>,    // rcLog
    &CreateClient<TConAifClientSocket>,    // rcAif
};

void TConBasicClientSocket::PropertyRequest(TConSocketProcessor* sender, uint8_t type, std::span<const uint8_t> msg)
{
    TConNode* target = TargetNode();
    // Without a target node the request gets no reply.
    if (!target)
        return;
    const std::string text = TConSocketProcessor::MsgString(msg);
    switch (type) {
    case ctGetPropertyNames:
        // Replies carry this node's number, not the target's.
        sender->SendStringMsg(ctPropertyNames, Node, z5::NamesText(target));
        break;
    case ctGetPropertyInfo:
        sender->SendStringMsg(ctPropertyInfo, Node, z5::InfoText(target, text));
        break;
    case ctSetProperty: {
        // Name and value; anything after them is ignored.
        const std::vector<std::string> items = platform::SplitCommaText(text);
        // A request with fewer than two items is ignored.
        if (items.size() >= 2)
            z5::Guarded(this, [&] { target->SetRemoteProperty(items[0], items[1]); });
        break;
    }
    case ctPropertyNames:
    case ctPropertyInfo: {
        // A reply from the program raises the target's own event with the text as received.
        const TConNodeStringEvent handler =
            type == ctPropertyNames ? target->OnRemotePropertyNames : target->OnRemotePropertyInfo;
        if (handler)
            handler(target, target->Node, text);
        break;
    }
    default:
        break;
    }
}
