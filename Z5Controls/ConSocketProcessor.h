#pragma once
// Control packets of a node-exchange connection. A control payload is either a fixed
// 23-byte record or a string message; the control type alone tells them apart
// (types 9..12 carry text).
//
// Control record (TConControlMsg):        String message (TConStringMsg):
//   0  2 Len = 23 (u16 LE)                  0  2 Len = 4 + text length (u16 LE)
//   2  1 Node                               2  1 Node
//   3  1 ControlType                        3  1 ControlType
//   4  1 Value[0] (priority, class, flag)   4  .. text, 8-bit, no terminator
//   5  1 Value[1] (connect: app class)
//   6  1 Value[2] (connect: connect type)
//   7 16 ClientGuid (connect only)
// Unused record bytes are 0.
#include "SocketPacketProcessor.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

enum TConControlTypes : uint8_t {
    ctConnect = 1,
    ctAppClass = 2,
    ctConnected = 3,
    ctPrimary = 4,
    ctPriority = 5,
    ctClose = 7,
    ctGetPropertyNames = 8,
    ctGetPropertyInfo = 9,
    ctSetProperty = 10,
    ctPropertyNames = 11,
    ctPropertyInfo = 12,
};

struct TConControlMsg {
    static constexpr size_t kSize = 23;

    uint16_t Len = kSize;
    uint8_t Node = 0;
    uint8_t ControlType = 0;
    std::array<uint8_t, 3> Value{};
    std::array<uint8_t, 16> ClientGuid{};

    std::array<uint8_t, kSize> Encode() const;
    // Reads a received payload; bytes a short record lacks read as 0, extra bytes are
    // ignored.
    static TConControlMsg Decode(std::span<const uint8_t> payload);
};

// True when the control type carries text rather than a fixed record.
constexpr bool IsStringControlType(uint8_t type) { return type >= ctGetPropertyInfo && type <= ctPropertyInfo; }

class TConSocketProcessor : public TSocketPacketProcessor {
    Q_OBJECT
public:
    static constexpr size_t kMaxText = size_t(kMaxPayload) - 4;  // 65527

    TConSocketProcessor(QObject* Owner, z5::IConnection* Socket);

    // Receives every control payload of at least 4 bytes. Fixed records (every type but
    // 9..12) arrive zero-padded to 23 bytes, so handlers may read the whole record.
    TPacketEvent OnMessage;

    void ControlPacket(TSocketPacketProcessor* Sender, std::span<const uint8_t> Packet);
    // Sets Msg.Len to 23 and sends the record.
    void SendControl(TConControlMsg& Msg);
    // Nothing is sent for an empty text; a text over 65527 bytes is refused (debug line).
    void SendStringMsg(uint8_t ControlType, uint8_t Node, const std::string& Text);
    // The text of a string message: the Len - 4 bytes from offset 4 (only those present).
    static std::string MsgString(std::span<const uint8_t> Msg);
};
