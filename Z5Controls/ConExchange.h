#pragma once
// The complete node exchange: the switch of TBasicConExchange plus a TCP listener through
// which other programs and other machines' exchanges attach client nodes.
#include "BasicConExchange.h"
#include "RemoteClientSocket.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class TConExchange;
class TConExchangeServerSocket;
class TRemoteConExchange;

// Raised for every connect request before its class is compared; the handler may change
// the class and the connect type the request asks for.
using TOnRemoteConnectEvent =
    std::function<void(TConExchange* Sender, TNodes nd, uint8_t& RemoteClass, uint8_t& RemoteConnectType)>;

class TConExchange : public TBasicConExchange {
    Q_OBJECT
    Q_PROPERTY(bool AllowRemoteConnects MEMBER AllowRemoteConnects)
public:
    explicit TConExchange(QObject* parent = nullptr);
    ~TConExchange() override;

    bool AllowRemoteConnects = true;
    TOnRemoteConnectEvent OnRemoteConnect;
    std::string LocalIP;   // this machine's dotted IPv4 address, found on first need
    std::string HostName;  // this machine's name in upper case, found with LocalIP
    TConExchangeServerSocket* ServerSocket = nullptr;  // owned
    // The exchanges of nodes that live on other machines; owned (an entry that ends drops
    // out of the list).
    QList<TRemoteConExchange*> RemoteExchanges;
    // Given to the links of the remote exchanges: where a location is reached.
    z5::LinkAddressHook LinkAddress;

    // Activation opens the listener (a port that cannot be opened leaves the exchange
    // active without one); deactivation disconnects every node and closes everything.
    void SetActive(bool Value) override;
    // Closes every connection and the listener, then ends every remote exchange.
    void Close() override;
    // A node with no location (and not forced remote), or local only, or whose location
    // names this machine (its name in any case, or one of its addresses), registers here;
    // any other gets a remote exchange of its own.
    void AddNode(TConNode* Node, TNodes nd) override;
    TRemoteConExchange* RemoteExchange(int Index) const;
    int RemoteExchangeCount() const { return int(RemoteExchanges.size()); }
};
