/*
 * Encodes and decodes the fixed 23-byte control record and frames the control traffic of a
 * node-exchange connection. The constructor routes the base processor's control payloads into
 * ControlPacket. ControlPacket drops payloads under 4 bytes, passes string messages and full
 * records through unchanged, and zero-pads short records before handing them to OnMessage.
 * SendControl and SendStringMsg build outgoing payloads with a little-endian length in the first
 * two bytes, and MsgString reads the text back out of a received string message.
 */
#include "ConSocketProcessor.h"

#include "platform/Bytes.h"
#include "Z5Errors.h"

#include <algorithm>
#include <vector>

std::array<uint8_t, TConControlMsg::kSize> TConControlMsg::Encode() const
{
    std::array<uint8_t, kSize> out{};
    platform::bytes::PutLE16(out.data(), Len);
    out[2] = Node;
    out[3] = ControlType;
    // Value fills bytes 4..6 and ClientGuid bytes 7..22, so with the 4-byte head the record ends
    // exactly at byte 22.
    std::copy(Value.begin(), Value.end(), out.begin() + 4);
    std::copy(ClientGuid.begin(), ClientGuid.end(), out.begin() + 7);
    return out;
}

TConControlMsg TConControlMsg::Decode(std::span<const uint8_t> payload)
{
    std::array<uint8_t, kSize> raw{};
    // Copying into a zeroed buffer first means a short payload reads its missing bytes as 0 and a
    // long one is cut at 23, so the fixed offsets below never read past the input.
    std::copy_n(payload.begin(), std::min(payload.size(), kSize), raw.begin());
    TConControlMsg msg;
    msg.Len = platform::bytes::GetLE16(raw.data());
    msg.Node = raw[2];
    msg.ControlType = raw[3];
    std::copy_n(raw.begin() + 4, 3, msg.Value.begin());
    std::copy_n(raw.begin() + 7, 16, msg.ClientGuid.begin());
    return msg;
}

TConSocketProcessor::TConSocketProcessor(QObject* owner, z5::IConnection* socket)
    : TSocketPacketProcessor(owner, socket)
{
    OnControl = [this](TSocketPacketProcessor* sender, std::span<const uint8_t> packet) {
        ControlPacket(sender, packet);
    };
}

void TConSocketProcessor::ControlPacket(TSocketPacketProcessor*, std::span<const uint8_t> packet)
{
    if (!OnMessage)
        return;
    if (packet.size() < 4) {
        z5::Debug("TConSocketProcessor: control packet of " + std::to_string(packet.size()) + " bytes dropped");
        return;
    }
    // A copy is called, so a handler that reassigns OnMessage while it runs does not destroy the
    // function being executed.
    const TPacketEvent handler = OnMessage;
    // Example: a 10-byte ctPriority payload takes the padding path and arrives as 23 bytes with
    // bytes 10..22 zero, while a 10-byte type 11 payload passes unchanged.
    if (IsStringControlType(packet[3]) || packet.size() >= TConControlMsg::kSize) {
        handler(this, packet);
        return;
    }
    std::array<uint8_t, TConControlMsg::kSize> record{};
    // The packet is shorter than 23 bytes here, so the copy fits the record.
    std::copy(packet.begin(), packet.end(), record.begin());
    handler(this, std::span<const uint8_t>(record));
}

void TConSocketProcessor::SendControl(TConControlMsg& msg)
{
    // Len is always overwritten, so the value the caller left in it never reaches the wire.
    msg.Len = TConControlMsg::kSize;
    const auto bytes = msg.Encode();
    SendControlPacket(bytes);
}

void TConSocketProcessor::SendStringMsg(uint8_t controlType, uint8_t node, const std::string& text)
{
    if (text.empty())
        return;
    // This limit keeps 4 plus the text length within kMaxPayload, so the u16 length written below
    // cannot wrap.
    if (text.size() > kMaxText) {
        z5::Debug("TConSocketProcessor.SendStringMsg: text of " + std::to_string(text.size()) +
                  " bytes is longer than a packet can carry; not sent");
        return;
    }
    std::vector<uint8_t> msg(4 + text.size());
    platform::bytes::PutLE16(msg.data(), uint16_t(msg.size()));
    msg[2] = node;
    msg[3] = controlType;
    std::copy(text.begin(), text.end(), msg.begin() + 4);
    SendControlPacket(msg);
}

std::string TConSocketProcessor::MsgString(std::span<const uint8_t> msg)
{
    if (msg.size() < 2)
        return {};
    // Len is clamped to the bytes present. Example: a 10-byte span with Len 20 yields 6 text
    // bytes, and a Len of 4 or less yields an empty string.
    const size_t len = std::min<size_t>(platform::bytes::GetLE16(msg.data()), msg.size());
    if (len <= 4)
        return {};
    return std::string(reinterpret_cast<const char*>(msg.data()) + 4, len - 4);
}
