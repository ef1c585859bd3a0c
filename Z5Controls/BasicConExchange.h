#pragma once
// The message switch of the library: one list of nodes per node number 0..255, ordered
// by priority (highest first, ties behind those already listed). A message sent to a
// number reaches the nodes listed under it other than its sender; 0 means every number
// 1..255. The first node of a list is that number's primary unless its priority is 0.
//
// Handlers may connect, disconnect or free nodes while the exchange walks its lists: every
// walk looks the list up again and only calls nodes still listed.
#include "ConMsg.h"
#include "ConNode.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class TBasicConExchange;

using TConConnectEvent = std::function<void(TBasicConExchange* Sender, bool Connected)>;
using TConChangedEvent = std::function<void(TBasicConExchange* Sender, TNodes nd)>;

namespace z5 {

// What the exchange needs of its logger.
class IExchangeLogger {
public:
    virtual ~IExchangeLogger() = default;
    virtual bool IsLogging() const = 0;
    virtual bool IsReplaying() const = 0;
    virtual void LogMessage(const TConMsg& Msg) = 0;
    virtual void StoreVersionData(const TVersionData& Data) = 0;
    virtual void StoreBBUserData(const TBBUserData& Data) = 0;
};

}  // namespace z5

// The nodes registered under one number, by priority. It does not own them.
class TConNodeList {
public:
    explicit TConNodeList(TNodes nd) : Node(nd) {}

    const TNodes Node;
    QList<TConNode*> Items;

    int Count() const { return int(Items.size()); }
    bool Contains(const TConNode* node) const { return Items.contains(const_cast<TConNode*>(node)); }
    // Takes the node out if listed, then inserts it before the first node of lower priority.
    void InsertByPriority(TConNode* node);
    bool Remove(TConNode* node) { return Items.removeAll(node) > 0; }
};

class TBasicConExchange : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* TimeNow READ TimeNowObject WRITE SetTimeNowObject)
    Q_PROPERTY(QObject* TimerList READ TimerListObject WRITE SetTimerListObject)
public:
    explicit TBasicConExchange(QObject* parent = nullptr);
    // Disconnects the nodes (without running the event loop) and frees the lists. Call
    // Shutdown() first where pending work of the nodes should still run.
    ~TBasicConExchange() override;

    QPointer<TTimeNow> TimeNow;
    QPointer<TTimerList> TimerList;
    TConConnectEvent OnConNodeConnected;
    TConChangedEvent OnConNodeListChanged;

    bool Active = false;
    z5::IExchangeLogger* Logger = nullptr;  // the logger sets and clears it
    bool DirectConnect = true;
    std::array<std::unique_ptr<TConNodeList>, 256> NodeMap;

    virtual void SetActive(bool Value);
    virtual bool IsPrimary(const TConNode* Node);
    virtual void RemoveNode(TConNode* Node);
    virtual void AddNode(TConNode* Node, TNodes nd);
    virtual void SendToNodes(TConNode* Sender, TNodes nd, const TConMsg& Msg, bool FirstOnly);
    virtual void SendToClients(TConNode* Sender, TNodes nd, const TConMsg& Msg, bool FirstOnly);
    virtual void PokeFirstNode(TNodes nd);
    virtual void Close() {}

    void ChangePriority(TConNode* Node, uint8_t NewPriority);
    void NodeListChanged(TNodes nd);
    void NotifyConnected(bool Connected);
    // Disconnects every node, then lets the event loop run the work they posted.
    void DisconnectAll();
    // Deactivates with the event loop running; for use before deleting the exchange.
    void Shutdown() { SetActive(false); }
    TConNode* FirstNode(TNodes nd) const;
    uint8_t FirstNodeAppClass(TNodes nd) const;
    uint8_t AppClassOf(TNodes nd) const;
    TConNodeList* NodeList(TNodes nd) const { return NodeMap[nd].get(); }
    bool IsRegistered(const TConNode* Node) const;
    void LogMessage(const TConMsg& Msg);
    void StoreVersionData(const TVersionData& Data);
    void StoreBBUserData(const TBBUserData& Data);
    bool IsReplaying() const;
    // Frees every list; a list that still holds nodes is reported as an internal error.
    void FreeNodeMap();

    QObject* TimeNowObject() const;
    void SetTimeNowObject(QObject* Value);
    QObject* TimerListObject() const;
    void SetTimerListObject(QObject* Value);

private:
    // Calls fn for each node of list nd from the last to the first, looking the list up
    // again at every step.
    template <typename Fn>
    void ForEachFromLast(TNodes nd, Fn fn);
    void DisconnectNodes();
    // The walk of SendToNodes and SendToClients: writes Msg to each node of list nd other
    // than Sender that accept takes; FirstOnly stops after the list's first node.
    void WriteListed(TConNode* Sender, TNodes nd, const TConMsg& Msg, bool FirstOnly,
                     bool (*accept)(const TConNode* node));
};
