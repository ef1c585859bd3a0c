/*
 * Puts a z5::GhostHead behind the socket. The constructor wires the head's callbacks to the
 * socket's own write, the packet processor, the connection's node list and the clock. Every later
 * entry point hands its work on to the head.
 */
#include "SonarGhostClientSocket.h"

#include "BasicConExchange.h"

TConSonarGhostClientSocket::TConSonarGhostClientSocket(QObject* owner, const TConControlMsg& connect,
                                                       TBasicConExchange* exchange, TConSocketProcessor* processor)
    : TServerGhostClient(owner, connect, exchange, processor), Head(new z5::GhostHead(Node, this))
{
    // Replies and alives go out as the connection node writes; version and user data go
    // straight to the program's packet processor.
    Head->WriteToClient = [this](const TConMsg& msg) { TConBasicClientSocket::Write(msg); };
    // Without a processor the packet is dropped, and without a connection no node-list change is
    // announced.
    Head->SendPacket = [this](const TConMsg& msg) {
        if (Processor)
            Processor->SendDataPacket(msg.bytes());
    };
    Head->AliveSent = [this] {
        if (Connection)
            Connection->NodeListChanged(Node);
    };
    Head->MsOfDay = [this] { return MsOfDay(); };
}

TConSonarGhostClientSocket::~TConSonarGhostClientSocket() { Head->Disconnected(); }

void TConSonarGhostClientSocket::SetConnected(bool value)
{
    // The head is told only on a change from connected to not connected, so a repeated false
    // passes through once.
    if (Connected && !value)
        Head->Disconnected();
    TServerGhostClient::SetConnected(value);
}

void TConSonarGhostClientSocket::TimerTick(QObject* sender)
{
    TServerGhostClient::TimerTick(sender);
    Head->TimerTick();
}

void TConSonarGhostClientSocket::Write(const TConMsg& msg) { Head->Write(msg); }

void TConSonarGhostClientSocket::ClientMessage(const TConMsg& msg) { Head->ClientMessage(msg); }
