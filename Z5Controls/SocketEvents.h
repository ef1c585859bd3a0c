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
// ErrorCode is kept for callers that inspect it; nothing is raised whatever its value.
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

}  // namespace z5
