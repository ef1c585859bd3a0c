#pragma once
// A listening TCP socket that gives every accepted connection its own packet processor
// (z5::PacketSocket: the processor and where its packets go).
//
// Qt signals of the sockets are the entry points: each is guarded, so an error raised by
// a handler is reported and never crosses the event loop. Closed sockets are deleted from
// the event loop, never inside their own signal.
#include "PacketSocket.h"
#include "SocketEvents.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <span>

class QTcpServer;
class QTcpSocket;
namespace z5 {
class TcpConnection;
}

class TBasicServerSocket : public z5::PacketSocket {
    Q_OBJECT
public:
    explicit TBasicServerSocket(QObject* parent = nullptr);
    // Closes everything without raising the events. Descendants that override the
    // disconnect path close in their own destructor first.
    ~TBasicServerSocket() override;

    QTcpServer* ServerSocket = nullptr;  // owned
    TSocketNotifyEvent OnClientConnect;
    TSocketNotifyEvent OnClientDisconnect;
    TSocketErrorEvent OnClientError;

    // TCP_NODELAY, then the processor, then OnClientConnect.
    virtual void ClientConnect(QObject* Sender, z5::IConnection* Socket);
    // Frees the processor, then OnClientDisconnect.
    virtual void ClientDisconnect(QObject* Sender, z5::IConnection* Socket);
    // Handles the error by kind (clears the code, closes), then OnClientError. An error whose
    // code is still set afterwards (general and accept errors, unless the handler clears
    // it) is reported through the library's error hook.
    virtual void ClientError(QObject* Sender, z5::IConnection* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    // Listens on Address:Port (port 0: any free port); false when that fails.
    bool Open();
    // Closes the accepted connections from the last to the first (each once its queued bytes
    // are out), then the listener.
    void CloseAll();
    // Ignored while listening.
    void SetPort(uint16_t Value);
    uint16_t Port() const { return m_port; }
    // The port actually listened on (the chosen one when Port is 0).
    uint16_t ListeningPort() const;
    bool Listening() const;
    QHostAddress Address = QHostAddress::AnyIPv4;

    int ConnectionCount() const { return int(m_connections.size()); }
    z5::IConnection* Connection(int index) const;

private:
    void Accept();
    void Closed(QTcpSocket* socket);

    uint16_t m_port = 0;
    QList<QPointer<QTcpSocket>> m_connections;
};
