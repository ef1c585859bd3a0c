#pragma once
// Node messages: what an exchange routes, what data packets carry and what the exchange
// logger stores. Little-endian, one contiguous block whose size is its Len field:
//
//   offset size field
//        0    2 Len        u16, the whole message including these two bytes (<= 65531)
//        2    8 TimeStamp  f64 local date-time (days since 1899-12-30); 0 = none
//       10    1 DestNode   0 = every number 1..255; 0xFF = none named
//       11    1 SrcNode
//       12    1 MsgType    (LanDefs::TMsgTypes)
//       13    1 Sequence   0x80 = sent whole; segment numbers otherwise
//       14    1 Node       the sending node
//       15  ...            data of the message type
//
// Bytes 0..11 are the header (TConMsgHeader), 12..14 the body head (TConMsgBodyHead).
#include "platform/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace z5::conmsg {
inline constexpr size_t kLenOffset = 0;
inline constexpr size_t kTimeStampOffset = 2;
inline constexpr size_t kDestNodeOffset = 10;
inline constexpr size_t kSrcNodeOffset = 11;
inline constexpr size_t kMsgTypeOffset = 12;
inline constexpr size_t kSequenceOffset = 13;
inline constexpr size_t kNodeOffset = 14;
inline constexpr size_t kHeaderSize = 12;     // TConMsgHeader
inline constexpr size_t kBodyHeadSize = 3;    // TConMsgBodyHead
inline constexpr size_t kDataOffset = 15;     // smallest complete message
inline constexpr size_t kMaxLen = 65531;      // a message must fit a data packet
inline constexpr uint8_t kWholeMessage = 0x80;
inline constexpr uint8_t kNoDestNode = 0xFF;
}  // namespace z5::conmsg

// A read-only view of one node message. Field readers are bounds-checked: a field that
// lies outside the view reads as 0, so consumers check size() against what they need.
class TConMsg {
public:
    TConMsg() = default;
    TConMsg(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    explicit TConMsg(std::span<const uint8_t> bytes) : TConMsg(bytes.data(), bytes.size()) {}

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    std::span<const uint8_t> bytes() const { return {m_data, m_size}; }
    bool HasBodyHead() const { return m_size >= z5::conmsg::kDataOffset; }

    uint8_t Byte(size_t offset) const { return offset < m_size ? m_data[offset] : 0; }
    uint16_t Word(size_t offset) const
    {
        return offset + 2 <= m_size ? platform::bytes::GetLE16(m_data + offset) : uint16_t(0);
    }
    uint16_t Len() const { return Word(z5::conmsg::kLenOffset); }
    double TimeStamp() const
    {
        return m_size >= z5::conmsg::kTimeStampOffset + 8 ? platform::bytes::GetF64LE(m_data + z5::conmsg::kTimeStampOffset) : 0.0;
    }
    uint8_t DestNode() const { return Byte(z5::conmsg::kDestNodeOffset); }
    uint8_t SrcNode() const { return Byte(z5::conmsg::kSrcNodeOffset); }
    uint8_t MsgType() const { return Byte(z5::conmsg::kMsgTypeOffset); }
    uint8_t Sequence() const { return Byte(z5::conmsg::kSequenceOffset); }
    uint8_t Node() const { return Byte(z5::conmsg::kNodeOffset); }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// A node message being built: a byte block with field writers. Len follows the size.
class TConMsgBuffer {
public:
    explicit TConMsgBuffer(size_t size = z5::conmsg::kDataOffset) { Resize(size); }

    void Resize(size_t size)
    {
        m_bytes.resize(size < z5::conmsg::kHeaderSize ? z5::conmsg::kHeaderSize : size);
        platform::bytes::PutLE16(m_bytes.data(), uint16_t(m_bytes.size()));
    }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    TConMsg View() const { return TConMsg(m_bytes.data(), m_bytes.size()); }
    operator TConMsg() const { return View(); }

    void SetTimeStamp(double t) { platform::bytes::PutF64LE(m_bytes.data() + z5::conmsg::kTimeStampOffset, t); }
    void SetDestNode(uint8_t v) { m_bytes[z5::conmsg::kDestNodeOffset] = v; }
    void SetSrcNode(uint8_t v) { m_bytes[z5::conmsg::kSrcNodeOffset] = v; }
    void SetMsgType(uint8_t v) { At(z5::conmsg::kMsgTypeOffset) = v; }
    void SetSequence(uint8_t v) { At(z5::conmsg::kSequenceOffset) = v; }
    void SetNode(uint8_t v) { At(z5::conmsg::kNodeOffset) = v; }
    uint8_t& At(size_t offset)
    {
        if (offset >= m_bytes.size())
            Resize(offset + 1);
        return m_bytes[offset];
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Fixed records kept per node: a whole message of a fixed size. Len 0 means empty.
template <size_t N>
struct TFixedConMsg {
    static constexpr size_t kSize = N;
    std::array<uint8_t, N> Bytes{};

    uint16_t Len() const { return platform::bytes::GetLE16(Bytes.data()); }
    bool Empty() const { return Len() == 0; }
    // The message held: Len bytes, never more than the record.
    TConMsg View() const { return TConMsg(Bytes.data(), Len() < N ? Len() : N); }
    // Copies a message in, never more than the record holds; Len becomes what was kept.
    void Assign(TConMsg msg)
    {
        Bytes.fill(0);
        size_t n = msg.size() < N ? msg.size() : N;
        if (msg.Len() < n)
            n = msg.Len();
        if (n)
            std::copy(msg.data(), msg.data() + n, Bytes.begin());
        if (n >= 2)
            platform::bytes::PutLE16(Bytes.data(), uint16_t(n));
    }
};

using TVersionData = TFixedConMsg<26>;   // type 1 (mtVersionData), 11 data bytes
using TBBUserData = TFixedConMsg<265>;   // type 6 (mtBBUserData), 250 data bytes
