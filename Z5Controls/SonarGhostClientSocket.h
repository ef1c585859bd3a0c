#pragma once
// Client nodes that let a program talk to a simulated sonar head (connect types 2 and 3):
// the program sees a head of its own, with its own parameters and data rate, built from
// what the real head and its owner put on the exchange (z5::GhostHead), while the real
// head keeps working for its owner. Nothing the program sends reaches the exchange, and
// nothing routed to the node is passed on as it is.
#include "ConClientSocket.h"
#include "GhostHead.h"

class TConSonarGhostClientSocket : public TServerGhostClient {
    Q_OBJECT
public:
    TConSonarGhostClientSocket(QObject* AOwner, const TConControlMsg& Connect, TBasicConExchange* Exchange,
                               TConSocketProcessor* AProcessor);
    // Stops the data timer (the base's disconnect does not reach this class's part).
    ~TConSonarGhostClientSocket() override;

    z5::GhostHead* Head = nullptr;  // owned

    void SetConnected(bool Value) override;
    void TimerTick(QObject* Sender) override;
    // From the exchange: kept by the head, never passed to the program.
    void Write(const TConMsg& Msg) override;
    // From the program: answered by the head.
    void ClientMessage(const TConMsg& Msg) override;
};

// The side-scan variant: the same head under its own connect type.
class TConSidescanGhostClientSocket : public TConSonarGhostClientSocket {
    Q_OBJECT
public:
    using TConSonarGhostClientSocket::TConSonarGhostClientSocket;
};
