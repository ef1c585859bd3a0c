/*
 * Maps Qt socket errors to the library's error kinds and decides how each kind is handled.
 * ErrorKind classifies an error from the error code and the socket's state. HandlingOf says
 * whether the code is cleared and whether the connection is closed. RaiseIfLeftSet throws for any
 * code a handler left non-zero. The well-known port is one process-wide value, 4000 until
 * SetWellKnownPort changes it.
 */
#include "SocketEvents.h"

#include <stdexcept>
#include <string>

namespace z5 {

namespace {
uint16_t g_wellKnownPort = 4000;

const char* KindName(TErrorEvent kind)
{
    switch (kind) {
    case eeGeneral: return "general";
    case eeSend: return "send";
    case eeReceive: return "receive";
    case eeConnect: return "connect";
    case eeDisconnect: return "disconnect";
    case eeAccept: return "accept";
    case eeLookup: return "lookup";
    }
    return "unknown";
}
}  // namespace

uint16_t WellKnownPort() { return g_wellKnownPort; }
void SetWellKnownPort(uint16_t port) { g_wellKnownPort = port; }

bool IsPeerClose(QAbstractSocket::SocketError error) { return error == QAbstractSocket::RemoteHostClosedError; }

TErrorEvent ErrorKind(QAbstractSocket::SocketError error, QAbstractSocket::SocketState state)
{
    if (error == QAbstractSocket::HostNotFoundError)
        return eeLookup;
    // Any error during lookup or connecting counts as a connect failure. The exception is
    // host-not-found, which is tested first and stays a lookup error.
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState ||
        error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::SocketTimeoutError)
        return eeConnect;
    // A network error on a connected socket is a receive failure; in any other state it is treated
    // as a disconnect.
    if (error == QAbstractSocket::NetworkError)
        return state == QAbstractSocket::ConnectedState ? eeReceive : eeDisconnect;
    if (error == QAbstractSocket::RemoteHostClosedError)
        return eeDisconnect;
    return eeGeneral;
}

ErrorHandling HandlingOf(TErrorEvent kind)
{
    switch (kind) {
    case eeSend:
    case eeReceive:
    case eeLookup:
        return {true, false};
    case eeConnect:
    case eeDisconnect:
        return {true, true};
    case eeGeneral:
    case eeAccept:
        break;
    }
    return {false, false};
}

void RaiseIfLeftSet(TErrorEvent kind, int errorCode, const QString& text)
{
    if (errorCode == 0)
        return;
    throw std::runtime_error("Socket error " + std::to_string(errorCode) + " (" + KindName(kind) +
                             "): " + text.toStdString());
}

}  // namespace z5
