/*
 * Builds and ends an exchange that serves one remote node. Construction moves the node here from
 * its home exchange and connects a link node to the far machine. Losing the node or destroying the
 * exchange hands the node back home. Time, timers and logging come from the owning exchange, which
 * must be a TBasicConExchange.
 */
#include "RemoteConExchange.h"

#include "ConExchange.h"
#include "RemoteClientSocket.h"
#include "Z5Errors.h"

namespace {

TBasicConExchange* OwnerExchange(QObject* owner)
{
    auto* exchange = qobject_cast<TBasicConExchange*>(owner);
    if (!exchange)
        throw EZ5Assert("TRemoteConExchange must be owned by a TBasicConExchange");
    return exchange;
}

}  // namespace

TRemoteConExchange::TRemoteConExchange(QObject* owner, TConNode* node, TNodes nd) : TBasicConExchange(owner)
{
    DirectConnect = false;
    ServedNode = node;
    HomeExchange = node->Connection;
    TBasicConExchange* exchange = OwnerExchange(owner);
    m_homeLogger.Home = exchange;
    // Logging goes through m_homeLogger, which finds the owner's logger again at each call.
    Logger = &m_homeLogger;
    TimeNow = exchange->TimeNow;
    TimerList = exchange->TimerList;

    // The node's old Connection, kept in HomeExchange, is where RemoveNode and the destructor give
    // it back.
    node->Connection = this;
    TBasicConExchange::AddNode(node, nd);

    LinkNode = new TConBasicRemoteClientSocket(this);
    LinkNode->Location = node->Location;
    LinkNode->Connection = this;
    LinkNode->RemoteNode = node->Node;
    LinkNode->RemotePriority = node->Priority;
    LinkNode->AppClass = node->AppClass;
    LinkNode->ConnectType = node->ConnectType;
    if (auto* home = qobject_cast<TConExchange*>(exchange))
        LinkNode->LinkAddress = home->LinkAddress;
    LinkNode->SetConnected(true);
    SetActive(true);
}

TRemoteConExchange::~TRemoteConExchange()
{
    // Stops RemoveNode from calling Release, and with it deleteLater, while destruction is already
    // under way.
    m_ending = true;
    if (auto* home = qobject_cast<TConExchange*>(parent()))
        home->RemoteExchanges.removeAll(this);
    // The node is disconnected only while its Connection still names this exchange.
    if (ServedNode && ServedNode->Connection == this)
        ServedNode->SetConnected(false);
    if (ServedNode) {
        TBasicConExchange::RemoveNode(ServedNode);
        ServedNode->Connection = HomeExchange;
        ServedNode = nullptr;
    }
    delete LinkNode;
    LinkNode = nullptr;
    Active = false;
    Logger = nullptr;
}

void TRemoteConExchange::RemoveNode(TConNode* node)
{
    TBasicConExchange::RemoveNode(node);
    // Removing any other node needs nothing beyond the base removal.
    if (!node || node != ServedNode)
        return;
    node->Connection = HomeExchange;
    ServedNode = nullptr;
    // Once ending, this exchange is already on its way out, so it is not released again.
    if (!m_ending)
        Release();
}

void TRemoteConExchange::Release()
{
    m_ending = true;
    if (auto* home = qobject_cast<TConExchange*>(parent()))
        home->RemoteExchanges.removeAll(this);
    // ctClose goes out and the socket closes now; the link stays registered nowhere.
    if (LinkNode)
        LinkNode->SetConnected(false);
    Active = false;
    // The object is deleted from the event loop, so callers up the stack can still use it until
    // they return.
    deleteLater();
}

bool TRemoteConExchange::IsPrimary(const TConNode*)
{
    auto* link = qobject_cast<TConBasicRemoteClientSocket*>(FirstNode(255));
    // Without a link registered under 255 the answer is false.
    return link && link->RemotePrimary;
}
