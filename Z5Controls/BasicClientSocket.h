#pragma once
// One outgoing TCP connection with its packet processor (z5::PacketSocket: the processor
// and where its packets go), which reconnects by itself about two seconds after the
// connection is lost (or an attempt fails) while it is active.
#include "PacketSocket.h"
#include "SocketEvents.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <span>
#include <string>

class QTcpSocket;
class QTimer;
namespace z5 {
class TcpConnection;
}

class TBasicClientSocket : public z5::PacketSocket {
    Q_OBJECT
public:
    // Finds this machine's host name and address (SockUtils by default; tests replace it).
    using LocalHostProvider = std::function<bool(std::string& HostName, std::string& IP)>;

    explicit TBasicClientSocket(QObject* parent = nullptr);
    // Deactivates and closes. Descendants that override the disconnect path deactivate in
    // their own destructor first.
    ~TBasicClientSocket() override;

    QTcpSocket* ClientSocket = nullptr;  // owned
    QTimer* Timer = nullptr;             // owned, 1000 ms, ticks ReconnectTimer
    int ReconnectCount = 0;
    bool Active = false;
    std::string Host;  // host name or dotted address; empty = this machine
    uint16_t Port;     // the well-known port unless set
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketErrorEvent OnError;
    LocalHostProvider LocalHost;

    virtual void ClientConnect(QObject* Sender, z5::IConnection* Socket);
    // Frees the processor, raises OnDisconnect, then starts the reconnect countdown.
    virtual void ClientDisconnect(QObject* Sender, z5::IConnection* Socket);
    // Handles the error by kind (clears the code, closes), then OnError. An error whose
    // code is still set afterwards (general and accept errors, unless the handler clears
    // it) is reported through the library's error hook.
    virtual void ClientError(QObject* Sender, z5::IConnection* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    void SetActive(bool Value);
    // The connection's processor while the socket is open, else none.
    TSocketPacketProcessor* GetSocketProcessor() const;
    void ReconnectTimer();
    z5::IConnection* Connection() const;

private:
    void OpenSocket();
    void SocketClosed();

    z5::TcpConnection* m_connection = nullptr;  // the socket's adapter (its child)
    bool m_open = false;  // between a connect attempt and its close
    bool m_useAddress = false;
};
