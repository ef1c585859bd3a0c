/*
 * Decodes the tty driver's in-stream line marks with a three-state machine that is kept across
 * calls, and implements the fixed ring of input bytes. ByteQueue tracks m_head and m_size over
 * m_buf; Push and Pop each copy in at most two pieces around the wrap. PushDroppingOldest and
 * PushKeepingLines make room through the head, DropOldest, Find and Clear before calling Push. The
 * line variant keeps its skip state across calls until the event character of a line that lost
 * bytes arrives.
 */
#include "CommDecoder.h"

#include <algorithm>
#include <cstring>

namespace platform::serial {

size_t ParmrkDecoder::Decode(const uint8_t* in, size_t n, uint8_t* out, Marks& marks)
{
    size_t produced = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        switch (m_state) {
        case State::Data:
            if (c == 0xFF)
                m_state = State::Mark;
            else
                out[produced++] = c;
            break;
        case State::Mark:
            if (c == 0xFF) {
                out[produced++] = 0xFF;
                m_state = State::Data;
            } else if (c == 0x00) {
                m_state = State::MarkZero;
            } else {
                // Not a mark the driver makes: keep both bytes rather than lose data.
                out[produced++] = 0xFF;
                out[produced++] = c;
                m_state = State::Data;
            }
            break;
        case State::MarkZero:
            // FF 00 00 counts a break and writes nothing; FF 00 X counts a line error and keeps X
            // as data.
            if (c == 0x00) {
                ++marks.breaks;
            } else {
                ++marks.lineErrors;
                out[produced++] = c;
            }
            m_state = State::Data;
            break;
        }
    }
    return produced;
}

void ByteQueue::SetCapacity(size_t capacity)
{
    // A capacity of at least 1 keeps every later modulo by m_buf.size() from dividing by zero.
    capacity = std::max<size_t>(capacity, 1);
    // Only the oldest bytes that fit are kept: shrinking a queue that holds 10 bytes to a capacity
    // of 4 keeps its first 4.
    std::vector<uint8_t> kept(std::min(capacity, m_size));
    Pop(kept.data(), kept.size());
    m_buf.assign(capacity, 0);
    m_head = m_size = 0;
    Push(kept.data(), kept.size());
}

size_t ByteQueue::Push(const uint8_t* data, size_t n)
{
    n = std::min(n, Free());
    if (n == 0)
        return 0;
    // With capacity 8, head 6 and size 1, tail is 7; pushing 3 bytes writes 1 byte at index 7 and
    // then 2 bytes at index 0.
    size_t tail = (m_head + m_size) % m_buf.size();
    const size_t first = std::min(n, m_buf.size() - tail);
    std::memcpy(m_buf.data() + tail, data, first);
    std::memcpy(m_buf.data(), data + first, n - first);
    m_size += n;
    return n;
}

size_t ByteQueue::PushDroppingOldest(const uint8_t* data, size_t n)
{
    size_t dropped = 0;
    if (n >= m_buf.size()) {
        // With capacity 4, 2 bytes queued and n = 6, dropped is 2 + 2 = 4, and data[2..5] fill the
        // queue.
        dropped = m_size + (n - m_buf.size());
        Clear();
        Push(data + (n - m_buf.size()), m_buf.size());
        return dropped;
    }
    if (n > Free()) {
        // Only enough of the oldest bytes to make room are dropped, by moving the head past them.
        dropped = n - Free();
        m_head = (m_head + dropped) % m_buf.size();
        m_size -= dropped;
    }
    Push(data, n);
    return dropped;
}

size_t ByteQueue::Find(uint8_t byte, size_t from) const
{
    for (size_t i = from; i < m_size; ++i)
        if (At(i) == byte)
            return i;
    return m_size;
}

bool ByteQueue::Contains(uint8_t byte) const { return Find(byte, 0) < m_size; }

void ByteQueue::DropOldest(size_t n)
{
    n = std::min(n, m_size);
    // Emptying the queue puts the head back at 0.
    m_head = m_size == n ? 0 : (m_head + n) % m_buf.size();
    m_size -= n;
}

ByteQueue::LineLoss ByteQueue::PushKeepingLines(const uint8_t* data, size_t n, uint8_t eventChar)
{
    LineLoss loss;
    if (m_skipping && n > 0) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(data, eventChar, n));
        // left is how many more bytes this skip may pass before it has passed a queue's worth; it
        // is at least 1, so the comparison below still ends the skip.
        const size_t left = m_buf.size() > m_skipped ? m_buf.size() - m_skipped : 1;
        if (end) {
            loss.skipped = static_cast<size_t>(end - data) + 1;
            StopSkipping();
        } else if (n < left) {
            loss.skipped = n;
            m_skipped += n;
        } else {
            // A queue's worth skipped without a line end: the stream may hold none (noise,
            // a wrong event character). The skip ends here, as a new loss, so the queue
            // fills again with the newest bytes rather than losing everything for ever.
            loss.cut = left;
            StopSkipping();
        }
        const size_t skip = loss.skipped + loss.cut;
        data += skip;
        n -= skip;
    }
    if (n <= Free()) {
        Push(data, n);
        return loss;
    }
    const size_t lostBefore = loss.cut;
    // The cut ends at the first event character that leaves room for the rest: in the
    // queue, else in the data.
    const size_t need = m_size + n - m_buf.size();
    if (need <= m_size) {
        const size_t at = Find(eventChar, need - 1);
        if (at < m_size) {
            loss.cut = lostBefore + at + 1;
            DropOldest(at + 1);
            Push(data, n);
            return loss;
        }
    }
    // When need exceeds m_size, the whole queue goes and need − m_size bytes of data must go too,
    // so the event character is searched for from the last of those bytes on.
    const size_t from = need > m_size ? need - m_size - 1 : 0;
    const auto* end = static_cast<const uint8_t*>(std::memchr(data + from, eventChar, n - from));
    loss.cut = lostBefore + m_size;
    Clear();
    if (end) {
        const size_t upTo = static_cast<size_t>(end - data) + 1;
        loss.cut += upTo;
        Push(data + upTo, n - upTo);
    } else {
        // The newest line is longer than the queue: none of it is kept.
        loss.cut += n;
        m_skipping = true;
    }
    return loss;
}

size_t ByteQueue::Pop(uint8_t* out, size_t n)
{
    n = std::min(n, m_size);
    if (n == 0)
        return 0;
    // Mirrors Push: the bytes come out in up to two pieces, first from the head to the buffer's
    // end and then from index 0.
    const size_t first = std::min(n, m_buf.size() - m_head);
    std::memcpy(out, m_buf.data() + m_head, first);
    std::memcpy(out + first, m_buf.data(), n - first);
    m_head = (m_head + n) % m_buf.size();
    m_size -= n;
    return n;
}

}  // namespace platform::serial
