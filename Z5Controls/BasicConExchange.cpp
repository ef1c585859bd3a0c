/*
 * Keeps the 256 priority lists of nodes and routes messages, connect-state notices and list-change
 * notices to them. AddNode, RemoveNode and ChangePriority edit a list and then report the change
 * to OnConNodeListChanged and to each node of that number. Sends go through WriteListed and
 * notices through ForEachFromLast; both let the node being called add, remove or free nodes in
 * between. Logging and stored data go to Logger; while it replays, no node is primary and version
 * and user data are not stored.
 */
#include "BasicConExchange.h"

#include "Z5Errors.h"

#include "components/Timers.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

void TConNodeList::InsertByPriority(TConNode* node)
{
    // Removing first makes a re-insert move the node instead of listing it twice.
    Items.removeAll(node);
    qsizetype at = 0;
    // The loop stops at the first strictly lower priority, so equal priorities keep their order of
    // arrival: inserting a new 5 into [7,5,3] gives [7,5,new 5,3].
    while (at < Items.size() && Items[at]->Priority >= node->Priority)
        ++at;
    Items.insert(at, node);
}

TBasicConExchange::TBasicConExchange(QObject* parent) : QObject(parent) {}

TBasicConExchange::~TBasicConExchange()
{
    if (Active) {
        Active = false;
        DisconnectNodes();
    }
    FreeNodeMap();
}

template <typename Fn>
void TBasicConExchange::ForEachFromLast(TNodes nd, Fn fn)
{
    TConNodeList* list = NodeMap[nd].get();
    if (!list)
        return;
    for (int i = list->Count() - 1; i >= 0; --i) {
        list = NodeMap[nd].get();
        if (!list)
            return;
        // After each call the list is looked up again: if it was freed the walk ends, and if it
        // shrank the index is pulled back to its new last item, so the walk never reads past the
        // end.
        if (i >= list->Count())
            i = list->Count() - 1;
        if (i < 0)
            return;
        fn(list->Items[i]);
    }
}

void TBasicConExchange::SetActive(bool value)
{
    if (value == Active)
        return;
    Active = value;
    if (!value)
        DisconnectAll();
}

bool TBasicConExchange::IsPrimary(const TConNode* node)
{
    if (!node)
        return false;
    const TConNodeList* list = NodeMap[node->Node].get();
    // A node is primary only when it is first in its list, has a non-zero priority and no replay
    // is running.
    return list && list->Count() > 0 && !IsReplaying() && list->Items.first() == node && node->Priority != 0;
}

void TBasicConExchange::AddNode(TConNode* node, TNodes nd)
{
    if (!node)
        return;
    // A list is created on first use; RemoveNode frees it again once it is empty.
    if (!NodeMap[nd])
        NodeMap[nd] = std::make_unique<TConNodeList>(nd);
    NodeMap[nd]->InsertByPriority(node);
    NodeListChanged(nd);
}

void TBasicConExchange::RemoveNode(TConNode* node)
{
    // The node is searched for under every number, not only its own, and each list it left is
    // reported.
    for (int nd = 0; nd < 256; ++nd) {
        if (!NodeMap[nd])
            continue;
        if (NodeMap[nd]->Remove(node))
            NodeListChanged(TNodes(nd));
        // The list is checked again because the change handler may itself have freed it.
        if (NodeMap[nd] && NodeMap[nd]->Count() == 0)
            NodeMap[nd].reset();
    }
}

void TBasicConExchange::ChangePriority(TConNode* node, uint8_t newPriority)
{
    if (!node)
        return;
    TConNodeList* list = NodeMap[node->Node].get();
    // An unlisted node or an unchanged priority does nothing, and no list change is reported.
    if (!list || !list->Contains(node) || node->Priority == newPriority)
        return;
    list->Remove(node);
    node->Priority = newPriority;
    list->InsertByPriority(node);
    NodeListChanged(node->Node);
}

void TBasicConExchange::NodeListChanged(TNodes nd)
{
    if (OnConNodeListChanged)
        OnConNodeListChanged(this, nd);
    ForEachFromLast(nd, [nd](TConNode* node) { node->DoConNodeListChanged(nd); });
}

void TBasicConExchange::NotifyConnected(bool connected)
{
    if (OnConNodeConnected)
        OnConNodeConnected(this, connected);
    for (int nd = 0; nd < 256; ++nd)
        ForEachFromLast(TNodes(nd), [connected](TConNode* node) { node->DoConnectedState(connected); });
}

void TBasicConExchange::DisconnectNodes()
{
    for (int nd = 0; nd < 256; ++nd)
        ForEachFromLast(TNodes(nd), [](TConNode* node) { node->SetConnected(false); });
}

void TBasicConExchange::DisconnectAll()
{
    DisconnectNodes();
    // Work posted by the nodes and their connections (closes, frees) runs now.
    QCoreApplication::sendPostedEvents();
    // User input is excluded, so input events are not handled while the nodes are disconnecting.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TBasicConExchange::SendToNodes(TConNode* sender, TNodes nd, const TConMsg& msg, bool firstOnly)
{
    // Number 0 is a broadcast: each number from 1 to 255 is sent to in turn, always to every node
    // there, so FirstOnly is not passed on.
    if (nd == 0) {
        for (int k = 1; k <= 255; ++k)
            SendToNodes(sender, TNodes(k), msg, false);
        return;
    }
    WriteListed(sender, nd, msg, firstOnly, [](const TConNode*) { return true; });
}

void TBasicConExchange::SendToClients(TConNode* sender, TNodes nd, const TConMsg& msg, bool firstOnly)
{
    // Unlike SendToNodes, 0 is not expanded here; it addresses list 0 itself.
    WriteListed(sender, nd, msg, firstOnly, [](const TConNode* node) { return node->IsClientNode(); });
}

void TBasicConExchange::WriteListed(TConNode* sender, TNodes nd, const TConMsg& msg, bool firstOnly,
                                    bool (*accept)(const TConNode* node))
{
    const TConNodeList* list = NodeMap[nd].get();
    if (!list)
        return;
    // A copy of the list (shared until someone changes the list); a node written to may
    // change the lists, so each node is checked to be still listed before it is called.
    const QList<TConNode*> nodes = list->Items;
    for (TConNode* node : nodes) {
        list = NodeMap[nd].get();
        if (!list)
            return;
        if (node != sender && list->Contains(node) && accept(node))
            node->Write(msg);
        // FirstOnly returns after the first node of the copy even when that node was the sender or
        // not accepted, in which case nothing is written.
        if (firstOnly)
            return;
    }
}

void TBasicConExchange::PokeFirstNode(TNodes nd)
{
    if (TConNode* first = FirstNode(nd))
        first->PokedByExchange(nd);
}

TConNode* TBasicConExchange::FirstNode(TNodes nd) const
{
    const TConNodeList* list = NodeMap[nd].get();
    return list && list->Count() > 0 ? list->Items.first() : nullptr;
}

uint8_t TBasicConExchange::FirstNodeAppClass(TNodes nd) const
{
    const TConNode* first = FirstNode(nd);
    // Gives 0 when the list is empty or missing.
    return first ? first->AppClass : 0;
}

uint8_t TBasicConExchange::AppClassOf(TNodes nd) const
{
    // Returns the class of the first node, by priority, whose class is not 0; returns 0 when no
    // node has one.
    if (const TConNodeList* list = NodeMap[nd].get()) {
        for (const TConNode* node : list->Items) {
            if (node->AppClass != 0)
                return node->AppClass;
        }
    }
    return 0;
}

bool TBasicConExchange::IsRegistered(const TConNode* node) const
{
    const TConNodeList* list = node ? NodeMap[node->Node].get() : nullptr;
    return list && list->Contains(node);
}

void TBasicConExchange::LogMessage(const TConMsg& msg)
{
    // Messages are logged only while logging; version and user data below are stored whenever no
    // replay is running.
    if (Logger && Logger->IsLogging())
        Logger->LogMessage(msg);
}

void TBasicConExchange::StoreVersionData(const TVersionData& data)
{
    if (Logger && !Logger->IsReplaying())
        Logger->StoreVersionData(data);
}

void TBasicConExchange::StoreBBUserData(const TBBUserData& data)
{
    if (Logger && !Logger->IsReplaying())
        Logger->StoreBBUserData(data);
}

bool TBasicConExchange::IsReplaying() const { return Logger && Logger->IsReplaying(); }

void TBasicConExchange::FreeNodeMap()
{
    for (int nd = 0; nd < 256; ++nd) {
        if (NodeMap[nd] && NodeMap[nd]->Count() != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "TBasicConExchange.FreeNodeMap ERROR [%d].Count=%d <> 0", nd,
                          NodeMap[nd]->Count());
            z5::HandleException(this, EZ5Assert(text));
        }
        // Every list is freed, including one that was reported as still holding nodes.
        NodeMap[nd].reset();
    }
}

QObject* TBasicConExchange::TimeNowObject() const { return TimeNow.data(); }
// qobject_cast gives null for an object of another type, so such a value clears the property.
void TBasicConExchange::SetTimeNowObject(QObject* value) { TimeNow = qobject_cast<TTimeNow*>(value); }
QObject* TBasicConExchange::TimerListObject() const { return TimerList.data(); }
void TBasicConExchange::SetTimerListObject(QObject* value) { TimerList = qobject_cast<TTimerList*>(value); }
