/*
 * Accepts TCP connections on a QTcpServer and keeps each accepted socket in m_connections, the
 * record of live connections. Accept takes the socket over, wires its read, close and error
 * signals and runs ClientConnect. Closed removes the socket, runs ClientDisconnect and deletes the
 * socket later; it is reached from the disconnected signal and from the destructor. Errors go
 * through ClientError, which may close the connection, and then through the library hook if their
 * code is still set.
 */
#include "BasicServerSocket.h"

#include "Connection.h"
#include "Z5Errors.h"

#include "components/SockUtils.h"

#include <QTcpServer>
#include <QTcpSocket>

TBasicServerSocket::TBasicServerSocket(QObject* parent) : PacketSocket("TBasicServerSocket", parent), ServerSocket(new QTcpServer(this))
{
    connect(ServerSocket, &QTcpServer::newConnection, this, [this] { z5::Guarded(this, [this] { Accept(); }); });
    connect(ServerSocket, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        z5::Guarded(this, [&] {
            const QString text = ServerSocket->errorString();
            int code = int(error);
            // Accept errors belong to no connection, so the handlers receive null.
            ClientError(this, nullptr, eeAccept, code);
            z5::RaiseIfLeftSet(eeAccept, code, text);
        });
    });
}

TBasicServerSocket::~TBasicServerSocket()
{
    // A socket component being destroyed reports nothing more: its handlers may belong to
    // parts of the object that are gone already.
    OnClientConnect = nullptr;
    OnClientDisconnect = nullptr;
    OnClientError = nullptr;
    CloseAll();
    // Connections still flushing their last bytes are cut now.
    const QList<QPointer<QTcpSocket>> sockets = m_connections;
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (!socket)
            continue;
        socket->abort();
        // The abort may already have reported the close through disconnected; Closed ignores a
        // socket it has removed, so each socket is handled once.
        Closed(socket);
    }
}

void TBasicServerSocket::Accept()
{
    // nextPendingConnection returns null once the queue is empty, so one signal for several
    // pending connections accepts them all.
    while (QTcpSocket* socket = ServerSocket->nextPendingConnection()) {
        // The connection's life is ours from here, not the listener's.
        socket->setParent(this);
        z5::TcpConnection* conn = z5::TcpConnection::Of(socket);
        m_connections.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, conn] {
            z5::Guarded(this, [&] { ClientRead(this, conn); });
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Closed(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, conn](QAbstractSocket::SocketError error) {
            if (z5::IsPeerClose(error))
                return;
            z5::Guarded(this, [&] {
                const TErrorEvent kind = z5::ErrorKind(error, socket->state());
                const QString text = socket->errorString();
                int code = int(error);
                ClientError(this, conn, kind, code);
                z5::RaiseIfLeftSet(kind, code, text);
            });
        });
        // ClientConnect creates the processor that the read handler needs.
        z5::Guarded(this, [&] { ClientConnect(this, conn); });
        // Bytes that arrived with the connection.
        if (socket->bytesAvailable() > 0 && conn->Data)
            z5::Guarded(this, [&] { ClientRead(this, conn); });
    }
}

void TBasicServerSocket::Closed(QTcpSocket* socket)
{
    const qsizetype index = m_connections.indexOf(socket);
    if (index < 0)
        return;  // already handled
    // The socket is removed before ClientDisconnect runs, so a handler that closes it again ends
    // at the check above.
    m_connections.removeAt(index);
    z5::Guarded(this, [&] { ClientDisconnect(this, z5::TcpConnection::Of(socket)); });
    // Signals are cut before deleteLater, so no further read or error reaches the handlers for a
    // socket that is being deleted.
    socket->disconnect(this);
    socket->deleteLater();
}

void TBasicServerSocket::ClientConnect(QObject*, z5::IConnection* socket)
{
    if (auto* tcp = dynamic_cast<z5::TcpConnection*>(socket))
        SockUtils::SetNoDelay(tcp->Socket(), true);
    CreateSocketProcessor(socket);
    if (OnClientConnect)
        OnClientConnect(this, socket);
}

void TBasicServerSocket::ClientDisconnect(QObject*, z5::IConnection* socket)
{
    FreeSocketProcessor(socket);
    if (OnClientDisconnect)
        OnClientDisconnect(this, socket);
}

void TBasicServerSocket::ClientError(QObject*, z5::IConnection* socket, TErrorEvent errorEvent, int& errorCode)
{
    const z5::ErrorHandling handling = z5::HandlingOf(errorEvent);
    if (handling.clearCode)
        errorCode = 0;
    // An accept error carries no connection, so nothing is closed for it.
    if (handling.close && socket)
        socket->Close();
    if (OnClientError)
        OnClientError(this, socket, errorEvent, errorCode);
}

bool TBasicServerSocket::Open()
{
    // When already listening, Open returns true without binding again, so a changed Address or
    // port waits for CloseAll.
    if (ServerSocket->isListening())
        return true;
    return ServerSocket->listen(Address, m_port);
}

void TBasicServerSocket::CloseAll()
{
    // Disconnect handlers change the list: walk a copy, from the last to the first.
    const QList<QPointer<QTcpSocket>> sockets = m_connections;
    for (qsizetype i = sockets.size() - 1; i >= 0; --i) {
        QTcpSocket* socket = sockets[i];
        if (!socket)
            continue;
        // Bytes already queued (a last reply) still go out; the close is reported when the
        // socket is done, at once when nothing is queued.
        socket->disconnectFromHost();
    }
    ServerSocket->close();
}

void TBasicServerSocket::SetPort(uint16_t value)
{
    if (!ServerSocket->isListening())
        m_port = value;
}

uint16_t TBasicServerSocket::ListeningPort() const { return ServerSocket->serverPort(); }

bool TBasicServerSocket::Listening() const { return ServerSocket->isListening(); }

z5::IConnection* TBasicServerSocket::Connection(int index) const
{
    // Gives null for an index out of range and for a socket already deleted, whose QPointer is
    // null.
    if (index < 0 || index >= m_connections.size() || !m_connections[index])
        return nullptr;
    return z5::TcpConnection::Of(m_connections[index]);
}
