#pragma once
// The exchange's listener: every accepted connection waits for its program's connect
// request, which creates the client node of the kind the request asks for. Data packets
// that come before the request are dropped, in order with the control packets around them.
#include "BasicServerSocket.h"
#include "ConSocketProcessor.h"

#include <QPointer>

#include <span>

class TConExchange;

class TConExchangeServerSocket : public TBasicServerSocket {
    Q_OBJECT
public:
    // Con must be a TConExchange (EZ5Assert otherwise). Listens on the well-known port
    // unless SetPort changes it.
    TConExchangeServerSocket(QObject* AOwner, QObject* ACon);

    QPointer<TConExchange> Con;

    TSocketPacketProcessor* CreateSocketProcessor(z5::IConnection* Socket) override;
    void ControlMessage(TSocketPacketProcessor* Sender, std::span<const uint8_t> Msg);
    // Creates the client node, or closes the connection without a reply when the exchange
    // is gone or the number is held by another application class.
    void ConnectRequest(TConSocketProcessor* Sender, const TConControlMsg& Msg);
    // Replies with the first non-zero application class of the asked number.
    void AppClassRequest(TConSocketProcessor* Sender, const TConControlMsg& Msg);
};
