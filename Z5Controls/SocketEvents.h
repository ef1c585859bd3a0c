#pragma once
// Events and error kinds shared by the server and client socket components, and the
// library's well-known port (4000 unless the program or a test picks another).
#include <QAbstractSocket>

#include <cstdint>
#include <functional>

namespace z5 {
class IConnection;
}
class QObject;

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

using TSocketNotifyEvent = std::function<void(QObject* Sender, z5::IConnection* Socket)>;
// A handler that sets ErrorCode to 0 takes the error over; an error whose code is left set
// is raised as an error of the socket and reaches the library's error hook.
using TSocketErrorEvent =
    std::function<void(QObject* Sender, z5::IConnection* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>;

namespace z5 {

uint16_t WellKnownPort();
void SetWellKnownPort(uint16_t port);

// The error kind of a socket error, from the error and the state the socket was in.
// A peer's orderly close is no error (only the disconnect follows): eeGeneral is not
// returned for it, and IsPeerClose tells the caller to skip it.
TErrorEvent ErrorKind(QAbstractSocket::SocketError error, QAbstractSocket::SocketState state);
bool IsPeerClose(QAbstractSocket::SocketError error);

// What the error handling of the socket components does with a kind: whether the error
// code is cleared, and whether the connection is closed.
struct ErrorHandling {
    bool clearCode;
    bool close;
};
ErrorHandling HandlingOf(TErrorEvent kind);

// After the error handling and the handlers have run: an error whose code is still set is
// raised (std::runtime_error naming the kind, the code and the socket's text); the socket
// components' guards hand it to the library's error hook.
void RaiseIfLeftSet(TErrorEvent kind, int errorCode, const QString& text);

}  // namespace z5
