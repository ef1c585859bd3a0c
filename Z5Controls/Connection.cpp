/*
 * Adapts a QTcpSocket to IConnection. Reads, writes and state queries forward to the socket
 * through a guarded pointer, so once the socket is gone each call returns 0, -1 or false. Of keeps
 * at most one adapter per socket by reusing an existing direct child before creating a new one.
 */
#include "Connection.h"

#include <QTcpSocket>

namespace z5 {

// As a child of the socket, the adapter is deleted together with it.
TcpConnection::TcpConnection(QTcpSocket* socket) : QObject(socket), m_socket(socket)
{
    socket->setReadBufferSize(kReadBufferSize);
}

TcpConnection* TcpConnection::Of(QTcpSocket* socket)
{
    if (!socket)
        return nullptr;
    // Reusing the existing child stops repeated calls from stacking several adapters on one
    // socket.
    if (auto* existing = socket->findChild<TcpConnection*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new TcpConnection(socket);
}

int64_t TcpConnection::Read(uint8_t* buffer, int64_t max)
{
    if (!m_socket || max <= 0)
        return 0;
    return m_socket->read(reinterpret_cast<char*>(buffer), max);
}

int64_t TcpConnection::Write(const uint8_t* data, int64_t count)
{
    // Writes are refused with -1 unless the socket is connected, as IConnection requires.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    return m_socket->write(reinterpret_cast<const char*>(data), count);
}

bool TcpConnection::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpConnection::Close()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

int64_t TcpConnection::BytesAvailable() const { return m_socket ? m_socket->bytesAvailable() : 0; }

int64_t TcpConnection::BytesToWrite() const { return m_socket ? m_socket->bytesToWrite() : 0; }

}  // namespace z5
