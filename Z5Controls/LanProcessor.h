#pragma once
// Rebuilds one node message from the numbered segments a head sends when a message is
// longer than a LAN frame. A segment is a node message whose sequence byte (13) holds
// the segment number in bits 0..6 and sets bit 7 on the last one; 0xFF aborts; 0x80 is a
// message sent whole. Data begins at byte 15 of every segment.
//
// The result carries the first segment's header and body head, its Len counts the data
// collected so far, and byte 13 becomes 0x80 when the last segment is in. A result never
// grows past what a packet can carry (65531 bytes): such a message is reported and
// dropped.
#include "ConMsg.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TLanProcessor {
public:
    using TErrorEvent = std::function<void(TLanProcessor* Sender, const std::string& Text)>;

    TLanProcessor();

    uint8_t ExpectedSeq = 0;
    uint32_t DataLen = 0;
    TErrorEvent OnError;

    // True when the message is complete; Message() holds it until the next call.
    bool AddSegment(TConMsg Msg);
    TConMsg Message() const;
    void Reset();

private:
    void Error(const std::string& text);

    std::vector<uint8_t> m_result;  // capacity grows as needed, never shrinks
};
