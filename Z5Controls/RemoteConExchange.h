#pragma once
// A small exchange that holds one node living on another machine, and a link node that
// connects it to the exchange on that machine. To the node it is simply its Connection:
// what it sends to every number (0) or to 255 goes through the link; what the far
// exchange routes to its client node comes back to the nodes of the served number here.
#include "BasicConExchange.h"

#include <QPointer>

class TConBasicRemoteClientSocket;
class TConExchange;

class TRemoteConExchange : public TBasicConExchange {
    Q_OBJECT
public:
    // Registers ANode here under nd, makes the link node, connects it and activates.
    // AExchange (the owner) must be a TBasicConExchange.
    TRemoteConExchange(QObject* AExchange, TConNode* ANode, TNodes nd);
    // Disconnects and frees the link, and gives a node still served back to its home.
    ~TRemoteConExchange() override;

    TConBasicRemoteClientSocket* LinkNode = nullptr;  // owned
    QPointer<TConNode> ServedNode;
    QPointer<TBasicConExchange> HomeExchange;

    // The served node leaving gives it back to its home exchange and ends this exchange:
    // at once it is out of its owner's list and its link is closed; the object goes from
    // the event loop.
    void RemoveNode(TConNode* Node) override;
    // Whatever node is asked about: what the far exchange last said of the link's client.
    bool IsPrimary(const TConNode* Node) override;

private:
    // The home exchange's logger, looked up at each use: a logger detaches itself only from
    // the exchange it serves, so a copied pointer could outlive it.
    class HomeLogger : public z5::IExchangeLogger {
    public:
        QPointer<TBasicConExchange> Home;
        bool IsLogging() const override { return Home && Home->Logger && Home->Logger->IsLogging(); }
        bool IsReplaying() const override { return Home && Home->Logger && Home->Logger->IsReplaying(); }
        void LogMessage(const TConMsg& Msg) override
        {
            if (Home && Home->Logger)
                Home->Logger->LogMessage(Msg);
        }
        void StoreVersionData(const TVersionData& Data) override
        {
            if (Home && Home->Logger)
                Home->Logger->StoreVersionData(Data);
        }
        void StoreBBUserData(const TBBUserData& Data) override
        {
            if (Home && Home->Logger)
                Home->Logger->StoreBBUserData(Data);
        }
    };

    void Release();
    HomeLogger m_homeLogger;
    bool m_ending = false;
};
