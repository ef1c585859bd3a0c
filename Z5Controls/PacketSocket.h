#pragma once
// What the server and client socket components share: every connection gets a packet
// processor whose control and data packets come to HandleControlPacket and
// HandleDataPacket, and a read event of a connection goes to its processor. Descendants
// replace the kind of processor they create and what they do with packets.
#include "SocketPacketProcessor.h"

#include <QObject>

#include <cstdint>
#include <span>

namespace z5 {

class IConnection;

class PacketSocket : public QObject {
    Q_OBJECT
public:
    // A processor for the connection, stored in its Data slot and owned by this socket.
    virtual TSocketPacketProcessor* CreateSocketProcessor(IConnection* Socket);
    virtual void FreeSocketProcessor(IConnection* Socket);
    virtual void HandleControlPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    virtual void HandleDataPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    // Raises EZ5Assert when the connection has no processor.
    void ClientRead(QObject* Sender, IConnection* Socket);

protected:
    // className names the component in the texts it raises.
    PacketSocket(const char* className, QObject* parent);

private:
    const char* m_className;
};

}  // namespace z5
