/*
 * Gives each connection a packet processor whose control and data callbacks lead back into this
 * socket's virtual handlers, and hands each read event to the processor kept in the connection's
 * Data slot.
 */
#include "PacketSocket.h"

#include "Connection.h"
#include "Z5Errors.h"

#include <string>

namespace z5 {

PacketSocket::PacketSocket(const char* className, QObject* parent) : QObject(parent), m_className(className) {}

TSocketPacketProcessor* PacketSocket::CreateSocketProcessor(IConnection* socket)
{
    auto* proc = new TSocketPacketProcessor(this, socket);
    proc->OnControl = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> packet) {
        HandleControlPacket(sender, packet);
    };
    proc->OnData = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> packet) {
        HandleDataPacket(sender, packet);
    };
    return proc;
}

void PacketSocket::FreeSocketProcessor(IConnection* socket)
{
    // A connection without a processor is passed over, so freeing it twice or before one was made
    // does nothing here.
    if (socket && socket->Data)
        socket->Data->Release();
}

// Both handlers drop packets at this level; descendants override them.
void PacketSocket::HandleControlPacket(TSocketPacketProcessor*, std::span<const uint8_t>) {}

void PacketSocket::HandleDataPacket(TSocketPacketProcessor*, std::span<const uint8_t>) {}

void PacketSocket::ClientRead(QObject*, IConnection* socket)
{
    // The text names the concrete component through m_className.
    if (!socket || !socket->Data)
        throw EZ5Assert(std::string(m_className) + ".ClientRead : SockProcessor Not Assigned");
    socket->Data->ReadFromSocket(socket);
}

}  // namespace z5
