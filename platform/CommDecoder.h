#pragma once
// Pieces of the comm-device layer that need no device: the decoder of the tty driver's
// in-stream line-status marks and the input queue the pump thread fills.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::serial {

// With PARMRK set (and ISTRIP, IGNPAR clear) the tty driver marks line events in-stream:
//
//   FF FF      a data byte FF
//   FF 00 00   a break condition (no data byte)
//   FF 00 X    a parity or framing error on the data byte X
//
// The decoder keeps its state across reads, so a mark split between two reads decodes
// the same as one read.
class ParmrkDecoder {
public:
    struct Marks {
        uint32_t lineErrors = 0;
        uint32_t breaks = 0;
    };
    // Decodes n bytes into out; returns the data bytes written, at most n, or n + 1 when
    // an FF held from the previous call turns out to be data (PendingData()).
    size_t Decode(const uint8_t* in, size_t n, uint8_t* out, Marks& marks);
    size_t PendingData() const { return m_state == State::Mark ? 1 : 0; }
    void Reset() { m_state = State::Data; }

private:
    enum class State { Data, Mark, MarkZero };
    State m_state = State::Data;
};

// A fixed-capacity ring of bytes: no allocation per byte, no growth while filling.
class ByteQueue {
public:
    explicit ByteQueue(size_t capacity = 1024) { SetCapacity(capacity); }
    // Changing the capacity keeps the oldest bytes that fit.
    void SetCapacity(size_t capacity);
    size_t Capacity() const { return m_buf.size(); }
    size_t Size() const { return m_size; }
    size_t Free() const { return m_buf.size() - m_size; }
    bool Full() const { return m_size == m_buf.size(); }
    // Appends up to n bytes; returns how many fitted.
    size_t Push(const uint8_t* data, size_t n);
    // Appends all n bytes, dropping the oldest queued (or, past the capacity, the first of
    // data) to make room: the queue always ends in what arrived last. Returns the bytes dropped.
    size_t PushDroppingOldest(const uint8_t* data, size_t n);
    // Bytes lost by PushKeepingLines: those cut from the queue and the data to make room,
    // and those skipped as the rest of a line that had lost its beginning before.
    struct LineLoss {
        size_t cut = 0;
        size_t skipped = 0;
    };
    // Appends all n bytes of a stream of lines ending in eventChar, losing only whole lines
    // where they do not fit: the oldest bytes go up to and including an event character,
    // so the queue always starts at a line's first byte and holds whole lines plus the
    // newest line's beginning. When that newest line alone does not fit, all of it goes,
    // and so does the rest of it as it arrives (Skipping), up to and including its event
    // character: no line that lost bytes is ever kept in part. A skip that has passed a
    // queue's worth of bytes without the event character ends as a new loss (cut), and the
    // bytes after it are queued again.
    LineLoss PushKeepingLines(const uint8_t* data, size_t n, uint8_t eventChar);
    bool Skipping() const { return m_skipping; }
    void StopSkipping()
    {
        m_skipping = false;
        m_skipped = 0;
    }
    bool Contains(uint8_t byte) const;
    // Takes up to n of the oldest bytes; returns how many were taken.
    size_t Pop(uint8_t* out, size_t n);
    // Clearing keeps Skipping: the rest of a line that lost bytes is still to be skipped.
    void Clear() { m_head = m_size = 0; }

private:
    uint8_t At(size_t i) const { return m_buf[(m_head + i) % m_buf.size()]; }
    // Index of the first byte at or after from that equals byte, or Size().
    size_t Find(uint8_t byte, size_t from) const;
    void DropOldest(size_t n);

    std::vector<uint8_t> m_buf;
    size_t m_head = 0;
    size_t m_size = 0;
    bool m_skipping = false;
    size_t m_skipped = 0;  // bytes skipped so far in this skip
};

}  // namespace platform::serial
