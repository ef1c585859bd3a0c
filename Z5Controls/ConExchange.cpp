/*
 * Extends the basic exchange with a listening server socket and a list of remote exchanges.
 * SetActive opens or tears down both. AddNode sends each node either to the local switch or to a
 * new remote exchange that reaches the machine its location names.
 */
#include "ConExchange.h"

#include "ConExchangeServerSocket.h"
#include "RemoteConExchange.h"

#include "components/SockUtils.h"
#include "platform/Text.h"

TConExchange::TConExchange(QObject* parent) : TBasicConExchange(parent)
{
    ServerSocket = new TConExchangeServerSocket(this, this);
}

TConExchange::~TConExchange()
{
    // Deactivation comes first, so connections close while the remote exchanges still exist; any
    // that are left are deleted afterwards.
    SetActive(false);
    const QList<TRemoteConExchange*> remotes = RemoteExchanges;
    RemoteExchanges.clear();
    qDeleteAll(remotes);
    delete ServerSocket;
    ServerSocket = nullptr;
}

void TConExchange::SetActive(bool value)
{
    if (value == Active)
        return;
    TBasicConExchange::SetActive(value);
    if (value) {
        // A port in use or refused leaves the exchange working for local nodes.
        if (AllowRemoteConnects && ServerSocket)
            ServerSocket->Open();
    } else {
        Close();
    }
}

void TConExchange::Close()
{
    if (ServerSocket)
        ServerSocket->CloseAll();
    // Each remote exchange drops out of the list as its node leaves it: walk a copy.
    QList<QPointer<TRemoteConExchange>> remotes;
    // The QPointer copies read null for an exchange deleted while an earlier one was being
    // deactivated.
    for (TRemoteConExchange* remote : RemoteExchanges)
        remotes.append(remote);
    for (qsizetype i = remotes.size() - 1; i >= 0; --i) {
        if (remotes[i])
            remotes[i]->SetActive(false);
    }
    const QList<TRemoteConExchange*> left = RemoteExchanges;
    RemoteExchanges.clear();
    qDeleteAll(left);
}

void TConExchange::AddNode(TConNode* node, TNodes nd)
{
    if (!node)
        return;
    // While replaying, every node is kept local.
    if (IsReplaying())
        node->LocalOnly = true;
    if ((node->Location.empty() && !node->ForceRemote) || node->LocalOnly) {
        TBasicConExchange::AddNode(node, nd);
        return;
    }
    if (LocalIP.empty())
        SockUtils::GetLocalHostAndIP(HostName, LocalIP);
    const bool dotted = SockUtils::IsIPAddress(node->Location);
    // A dotted location is compared with the local IP and a name with the upper-case host name, so
    // "HOST1" and "host1" both match.
    const std::string& localName = dotted ? LocalIP : HostName;
    // A node forced remote with no location is pointed at this machine but still gets a remote
    // exchange.
    if (node->ForceRemote && node->Location.empty())
        node->SetLocation(HostName);
    if (!node->ForceRemote) {
        const std::string location = platform::text::UpperCase(node->Location);
        if (location == localName || (dotted && SockUtils::IsLocalAddress(location))) {
            TBasicConExchange::AddNode(node, nd);
            return;
        }
    }
    RemoteExchanges.append(new TRemoteConExchange(this, node, nd));
}

TRemoteConExchange* TConExchange::RemoteExchange(int index) const
{
    return index >= 0 && index < RemoteExchanges.size() ? RemoteExchanges[index] : nullptr;
}
