#pragma once
// A listening TCP socket that gives every accepted connection its own packet processor.
// Descendants replace the kind of processor they create and what they do with packets.
//
// Qt signals of the sockets are the entry points: each is guarded, so an error raised by
// a handler is reported and never crosses the event loop. Closed sockets are deleted from
// the event loop, never inside their own signal.
#include "SocketEvents.h"
#include "SocketPacketProcessor.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <span>

class QTcpServer;
class QTcpSocket;
class TcpConnection;

class TBasicServerSocket : public QObject {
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

    virtual TSocketPacketProcessor* CreateSocketProcessor(IConnection* Socket);
    virtual void FreeSocketProcessor(IConnection* Socket);
    virtual void HandleControlPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    virtual void HandleDataPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    // TCP_NODELAY, then the processor, then OnClientConnect.
    virtual void ClientConnect(QObject* Sender, IConnection* Socket);
    // Frees the processor, then OnClientDisconnect.
    virtual void ClientDisconnect(QObject* Sender, IConnection* Socket);
    virtual void ClientError(QObject* Sender, IConnection* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    // Raises EZ5Assert when the connection has no processor.
    void ClientRead(QObject* Sender, IConnection* Socket);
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
    IConnection* Connection(int index) const;

private:
    void Accept();
    void Closed(QTcpSocket* socket);

    uint16_t m_port = 0;
    QList<QPointer<QTcpSocket>> m_connections;
};
