/*
 * Frames the altimeter's byte stream. Append adds bytes to one buffer whose unread part starts at
 * m_start. Extract cuts lines ending at the event character, or 7-byte frames starting at "T",
 * into m_line and moves m_start past them. Trim then bounds and compacts what is left. Overrun
 * drops a trailing partial line after lost input, and RouteReply picks a destination for a parsed
 * reply from the mode.
 */
#include "ReceivePath.h"

#include "platform/Debug.h"

#include <algorithm>
#include <cstring>

namespace app {

void RxFramer::Append(std::string_view bytes) { m_buffer.append(bytes.data(), bytes.size()); }

bool RxFramer::Extract(bool kpFrames, char eventChar)
{
    return kpFrames ? ExtractKPFrame() : ExtractLine(eventChar);
}

bool RxFramer::ExtractLine(char eventChar)
{
    // m_scanned only holds for the character it was counted for, so a new event character rescans
    // from m_start.
    if (m_scannedFor != eventChar) {
        m_scannedFor = eventChar;
        m_scanned = 0;
    }
    const std::size_t from = m_start + m_scanned;
    if (from >= m_buffer.size())
        return false;
    const void* hit = std::memchr(m_buffer.data() + from, static_cast<unsigned char>(eventChar), m_buffer.size() - from);
    if (!hit) {
        // Keeping the scanned length means a long line that arrives in pieces is searched only
        // once per byte.
        m_scanned = m_buffer.size() - m_start;
        return false;
    }
    const std::size_t end = static_cast<const char*>(hit) - m_buffer.data() + 1;
    m_line.assign(m_buffer, m_start, end - m_start);
    m_start = end;
    m_scanned = 0;
    return true;
}

bool RxFramer::ExtractKPFrame()
{
    if (m_start >= m_buffer.size())
        return false;
    const std::size_t t = m_buffer.find('T', m_start);
    if (t == std::string::npos)
        return false;  // the bytes stay until Trim bounds them
    // Moving m_start to the "T" drops leading noise at once, even while the frame is still short.
    m_start = t;       // bytes before the "T" are never part of a frame
    m_scanned = 0;
    if (m_buffer.size() - m_start < kFrameLength)
        return false;
    m_line.assign(m_buffer, m_start, kFrameLength);
    m_start += kFrameLength;
    return true;
}

std::size_t RxFramer::Trim()
{
    std::size_t dropped = 0;
    if (PendingSize() > kMaxPending) {
        dropped = PendingSize() - kMaxPending;
        m_start += dropped;
        // m_scanned shrinks by the dropped bytes, so it still counts from the new m_start.
        m_scanned = m_scanned > dropped ? m_scanned - dropped : 0;
        m_dropped += dropped;
        platform::DebugLine("altimeter", "receive buffer full: " + std::to_string(dropped) +
                                             " bytes without a line end dropped (" + std::to_string(m_dropped) +
                                             " in all)");
    }
    Compact();
    return dropped;
}

std::size_t RxFramer::Overrun(bool kpFrames, char eventChar)
{
    std::size_t keep = m_start;  // end of the last whole line or frame
    if (kpFrames) {
        // Walks whole frames from m_start: each "T" with at least 7 bytes from it moves keep past
        // that frame, and the first short one ends the walk.
        for (std::size_t t; (t = m_buffer.find('T', keep)) != std::string::npos && m_buffer.size() - t >= kFrameLength;)
            keep = t + kFrameLength;
    } else {
        const std::size_t end = m_buffer.rfind(eventChar);
        // Only an event character at or after m_start ends a pending line; one before m_start
        // belongs to a line already cut.
        if (end != std::string::npos && end >= m_start)
            keep = end + 1;
    }
    const std::size_t dropped = m_buffer.size() - keep;
    if (dropped == 0)
        return 0;
    m_buffer.resize(keep);
    m_scanned = std::min(m_scanned, keep - m_start);
    m_dropped += dropped;
    platform::DebugLine("altimeter", "input overflow: " + std::to_string(dropped) +
                                         " bytes of a line that lost its end dropped (" + std::to_string(m_dropped) +
                                         " in all)");
    return dropped;
}

void RxFramer::Compact()
{
    if (m_start == 0)
        return;
    if (m_start >= m_buffer.size()) {
        m_buffer.clear();
    } else {
        m_buffer.erase(0, m_start);
    }
    m_start = 0;
}

void RxFramer::Clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
}

ReplyRoute RouteReply(TAltMode mode, uint8_t flags, uint8_t node, TNodeSet nodes)
{
    if ((flags & 1) == 0)
        return ReplyRoute::None;
    switch (mode) {
    case amFreeRunning:
        return ReplyRoute::FreeRun;
    case amASCIIInterrogate:
        return ((flags & 2) != 0 && AltimeterDefs::NodeInSet(nodes, node)) ? ReplyRoute::Node : ReplyRoute::None;
    case amZInterrogate:
        return ReplyRoute::Z;
    default:
        return ReplyRoute::None;
    }
}

}  // namespace app
