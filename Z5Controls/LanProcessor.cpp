/*
 * Rebuilds a message segment by segment. AddSegment checks each segment's number against
 * ExpectedSeq, appends the segment's data after the bytes already held in m_result, and rewrites
 * the length field to match; Message() then views those bytes. An abort, a gap or an overflow is
 * reported through OnError and resets the collection. A gap that lands on segment 0 is the
 * exception: it starts a new message instead.
 */
#include "LanProcessor.h"

#include <algorithm>
#include <cstdio>

TLanProcessor::TLanProcessor() : m_result(z5::conmsg::kDataOffset, 0) {}

void TLanProcessor::Reset()
{
    ExpectedSeq = 0;
    DataLen = 0;
    platform::bytes::PutLE16(m_result.data(), 0);
}

TConMsg TLanProcessor::Message() const
{
    return TConMsg(m_result.data(), z5::conmsg::kDataOffset + DataLen);
}

void TLanProcessor::Error(const std::string& text)
{
    if (OnError)
        OnError(this, text);
}

bool TLanProcessor::AddSegment(TConMsg msg)
{
    // The length field, but never more than the bytes handed over.
    const size_t len = std::min<size_t>(msg.Len(), msg.size());
    // n counts the bytes after the 12-byte header; below 3 the segment cannot reach data at offset
    // 15, so a Len of 14 gives n = 2 and is refused.
    const long n = long(len) - 12;
    if (n < 3) {
        Reset();
        return false;
    }
    const uint8_t seq = msg.Sequence();
    char text[96];
    if (seq == 0xFF) {
        std::snprintf(text, sizeof text, "SEQ ABORTED Cur=%d", ExpectedSeq);
        Error(text);
        Reset();
        return false;
    }
    const uint8_t s = seq & 0x7F;
    if (s != ExpectedSeq) {
        std::snprintf(text, sizeof text, "Not in SEQ,  ABORTED Expect=%d, Got=%d", ExpectedSeq, s);
        Error(text);
        Reset();
        // Reset has already set ExpectedSeq to 0, so a segment 0 arriving out of turn goes on to
        // open a new message.
        if (s != 0)
            return false;
    }
    const size_t d = size_t(n - 3);
    const size_t head = s == 0 ? 0 : DataLen;
    if (z5::conmsg::kDataOffset + head + d > z5::conmsg::kMaxLen) {
        std::snprintf(text, sizeof text, "SEQ TOO LONG Cur=%d", ExpectedSeq);
        Error(text);
        Reset();
        return false;
    }
    if (s == 0) {
        Reset();
        std::copy_n(msg.data(), z5::conmsg::kDataOffset, m_result.begin());
    }
    const size_t total = z5::conmsg::kDataOffset + DataLen + d;
    if (m_result.size() < total)
        m_result.resize(std::max(total, m_result.size() * 2));
    std::copy_n(msg.data() + z5::conmsg::kDataOffset, d, m_result.begin() + long(z5::conmsg::kDataOffset + DataLen));
    DataLen += uint32_t(d);
    platform::bytes::PutLE16(m_result.data(), uint16_t(z5::conmsg::kDataOffset + DataLen));
    if (seq & 0x80) {
        m_result[z5::conmsg::kSequenceOffset] = z5::conmsg::kWholeMessage;
        // The next message starts again at segment 0; the result stays readable until then.
        ExpectedSeq = 0;
        return true;
    }
    ++ExpectedSeq;
    return false;
}
