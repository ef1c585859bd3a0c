/*
 * Drives one QTcpSocket through connect, read, error and close. Each Qt signal is routed through
 * z5::Guarded into the virtual Client* handlers, which create and free the packet processor and
 * raise the user events. SetActive makes the first attempt. Every close, whether of a live
 * connection or of a failed attempt, arrives through the state change and reaches ClientDisconnect
 * at most once per attempt; that handler arms the timer, and ReconnectTimer retries while the
 * socket is still active.
 */
#include "BasicClientSocket.h"

#include "Connection.h"
#include "Z5Errors.h"

#include "components/SockUtils.h"
#include "platform/Text.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

TBasicClientSocket::TBasicClientSocket(QObject* parent)
    : PacketSocket("TBasicClientSocket", parent), ClientSocket(new QTcpSocket(this)), Timer(new QTimer(this)), Port(z5::WellKnownPort())
{
    Timer->setInterval(1000);
    LocalHost = [](std::string& host, std::string& ip) { return SockUtils::GetLocalHostAndIP(host, ip); };
    z5::TcpConnection* conn = m_connection = z5::TcpConnection::Of(ClientSocket);
    connect(Timer, &QTimer::timeout, this, [this] { z5::Guarded(this, [this] { ReconnectTimer(); }); });
    connect(ClientSocket, &QTcpSocket::connected, this, [this, conn] {
        z5::Guarded(this, [&] { ClientConnect(this, conn); });
    });
    connect(ClientSocket, &QTcpSocket::readyRead, this, [this, conn] {
        z5::Guarded(this, [&] { ClientRead(this, conn); });
    });
    connect(ClientSocket, &QTcpSocket::errorOccurred, this, [this, conn](QAbstractSocket::SocketError error) {
        // A close by the peer is not treated as an error; the close itself arrives through the
        // state change.
        if (z5::IsPeerClose(error))
            return;
        z5::Guarded(this, [&] {
            const TErrorEvent kind = z5::ErrorKind(error, ClientSocket->state());
            const QString text = ClientSocket->errorString();
            int code = int(error);
            ClientError(this, conn, kind, code);
            // ClientError and OnError may clear the code; only a code still set after them is
            // raised.
            z5::RaiseIfLeftSet(kind, code, text);
        });
    });
    // A failed attempt ends in the unconnected state without a disconnected() signal, so
    // the close of every attempt and connection is taken from the state change.
    connect(ClientSocket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            SocketClosed();
    });
}

TBasicClientSocket::~TBasicClientSocket()
{
    Active = false;
    Timer->stop();
    // Signals are cut before the abort, so the close it causes runs neither ClientDisconnect nor
    // the user events on an object being destroyed; the processor is freed directly instead.
    ClientSocket->disconnect(this);
    FreeSocketProcessor(m_connection);
    ClientSocket->abort();
}

z5::IConnection* TBasicClientSocket::Connection() const { return m_connection; }

void TBasicClientSocket::SocketClosed()
{
    // An unconnected state reached without an open attempt, or reached a second time, is ignored,
    // so each OpenSocket leads to at most one ClientDisconnect.
    if (!m_open)
        return;
    m_open = false;
    z5::Guarded(this, [this] { ClientDisconnect(this, Connection()); });
}

void TBasicClientSocket::ClientConnect(QObject*, z5::IConnection* socket)
{
    SockUtils::SetNoDelay(ClientSocket, true);
    CreateSocketProcessor(socket);
    if (OnConnect)
        OnConnect(this, socket);
}

void TBasicClientSocket::ClientDisconnect(QObject*, z5::IConnection* socket)
{
    FreeSocketProcessor(socket);
    if (OnDisconnect)
        OnDisconnect(this, socket);
    // With ReconnectCount 2 and the 1000 ms timer, the first tick takes the count to 1 and the
    // second to 0 and reconnects. A timer that is already running is left alone, so repeated
    // closes do not restart the countdown.
    if (Active && !Timer->isActive()) {
        ReconnectCount = 2;
        Timer->start();
    }
}

void TBasicClientSocket::ClientError(QObject*, z5::IConnection* socket, TErrorEvent errorEvent, int& errorCode)
{
    const z5::ErrorHandling handling = z5::HandlingOf(errorEvent);
    if (handling.clearCode)
        errorCode = 0;
    // Only a socket that is not already unconnected is aborted; the abort then leads through the
    // state change to ClientDisconnect.
    if (handling.close && ClientSocket->state() != QAbstractSocket::UnconnectedState)
        ClientSocket->abort();
    if (OnError)
        OnError(this, socket, errorEvent, errorCode);
}

void TBasicClientSocket::SetActive(bool value)
{
    if (value) {
        if (Active || !ClientSocket)
            return;
        // An empty Host is filled with this machine's upper-cased name; if the lookup fails, Host
        // stays empty and the socket stays inactive.
        if (Host.empty()) {
            std::string host, ip;
            if (LocalHost && LocalHost(host, ip))
                Host = platform::text::UpperCase(host);
        }
        // The address form is decided once per activation and reused by every reconnect, so a new
        // Host only takes effect after deactivating and activating again.
        m_useAddress = SockUtils::IsIPAddress(Host);
        if (Host.empty())
            return;
        Active = true;
        OpenSocket();
    } else {
        if (!Active)
            return;
        Active = false;
        // A connected socket is closed gracefully and an attempt in progress is aborted. Active is
        // already false, so the resulting close does not start the reconnect timer.
        if (ClientSocket->state() == QAbstractSocket::ConnectedState)
            ClientSocket->disconnectFromHost();
        else
            ClientSocket->abort();
    }
}

void TBasicClientSocket::OpenSocket()
{
    m_open = true;
    const QString host = QString::fromLatin1(Host.data(), qsizetype(Host.size()));
    if (m_useAddress)
        ClientSocket->connectToHost(QHostAddress(host), Port);
    else
        ClientSocket->connectToHost(host, Port);
}

TSocketPacketProcessor* TBasicClientSocket::GetSocketProcessor() const
{
    if (ClientSocket->state() == QAbstractSocket::UnconnectedState)
        return nullptr;
    return Connection()->Data;
}

void TBasicClientSocket::ReconnectTimer()
{
    if (ReconnectCount <= 0)
        return;
    if (--ReconnectCount > 0)
        return;
    Timer->stop();
    // Meanwhile the socket may have been deactivated or already be connecting again, so an attempt
    // is made only while active and unconnected.
    if (Active && ClientSocket->state() == QAbstractSocket::UnconnectedState)
        OpenSocket();
}
