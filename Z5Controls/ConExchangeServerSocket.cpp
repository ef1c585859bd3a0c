#include "ConExchangeServerSocket.h"

#include "AppClassDefs.h"
#include "ConClientSocket.h"
#include "ConExchange.h"
#include "Z5Errors.h"

TConExchangeServerSocket::TConExchangeServerSocket(QObject* owner, QObject* con) : TBasicServerSocket(owner)
{
    Con = qobject_cast<TConExchange*>(con);
    if (!Con)
        throw EZ5Assert("TServerSoc Con must be a TConExchange");
    SetPort(z5::WellKnownPort());
}

TSocketPacketProcessor* TConExchangeServerSocket::CreateSocketProcessor(z5::IConnection* socket)
{
    auto* processor = new TConSocketProcessor(this, socket);
    processor->OnMessage = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> msg) {
        ControlMessage(sender, msg);
    };
    // Data before the connect request is dropped. It is dropped by a handler rather than
    // by having none, so control packets queued behind it (the connect request) are still
    // taken without waiting for more bytes to arrive.
    processor->OnData = [](TSocketPacketProcessor*, std::span<const uint8_t>) {};
    return processor;
}

void TConExchangeServerSocket::ControlMessage(TSocketPacketProcessor* sender, std::span<const uint8_t> packet)
{
    auto* processor = qobject_cast<TConSocketProcessor*>(sender);
    if (!processor || packet.size() < 4)
        return;
    const TConControlMsg msg = TConControlMsg::Decode(packet);
    if (msg.ControlType == ctConnect)
        ConnectRequest(processor, msg);
    else if (msg.ControlType == ctAppClass)
        AppClassRequest(processor, msg);
}

void TConExchangeServerSocket::ConnectRequest(TConSocketProcessor* sender, const TConControlMsg& msg)
{
    uint8_t appClass = msg.Value[1] <= AppClassDefs::acSUNDAL ? msg.Value[1] : 0;
    uint8_t connectType = msg.Value[2] <= kMaxRemoteConnectType ? msg.Value[2] : 0;
    if (!Con) {
        sender->PostClose();
        return;
    }
    if (Con->OnRemoteConnect)
        Con->OnRemoteConnect(Con, msg.Node, appClass, connectType);
    // The handler may have freed the exchange.
    if (!Con) {
        sender->PostClose();
        return;
    }
    // A number belongs to one application class at a time.
    const TConNodeList* list = Con->NodeList(msg.Node);
    if (appClass != 0 && list && list->Count() > 0 && Con->AppClassOf(msg.Node) != appClass) {
        sender->PostClose();
        return;
    }
    if (connectType > kMaxRemoteConnectType)
        connectType = rcBasic;
    ClientSocketClasses[connectType](this, msg, Con, sender);
}

void TConExchangeServerSocket::AppClassRequest(TConSocketProcessor* sender, const TConControlMsg& msg)
{
    TConControlMsg reply;
    reply.Node = msg.Node;
    reply.ControlType = ctAppClass;
    reply.Value[0] = Con ? Con->AppClassOf(msg.Node) : 0;
    sender->SendControl(reply);
}
