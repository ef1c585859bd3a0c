#pragma once
// The receive side of the altimeter link without the window: received bytes are
// collected, cut into reply lines (up to the port's event character) or into fixed
// 7-character "T" frames, and every valid reply is routed to one source by the mode in
// force. The pending bytes are bounded so a device that never ends a line cannot
// exhaust memory.
#include "app/AltimeterDefs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

class RxFramer {
public:
    // Bytes that never formed a line or frame are dropped, oldest first, beyond this.
    static constexpr std::size_t kMaxPending = std::size_t(1) << 20;
    static constexpr std::size_t kFrameLength = 7;

    // Appends received bytes; call Extract until it returns false, then Trim.
    void Append(std::string_view bytes);
    // Cuts the next line (KP false) or frame (KP true) into RxLine.
    bool Extract(bool kpFrames, char eventChar);
    bool ExtractLine(char eventChar);
    bool ExtractKPFrame();
    // Applies the bound to what is left after cutting; returns the bytes dropped now.
    std::size_t Trim();
    // The port lost received bytes (an input overflow) after those appended so far: the
    // partial line or frame at the end can never complete as sent, so it is dropped, and
    // the bytes that come next start afresh. Whole lines or frames not yet cut stay.
    // Returns the bytes dropped.
    std::size_t Overrun(bool kpFrames, char eventChar);
    void Clear();

    // Bytes received and not yet cut.
    std::string_view Pending() const { return std::string_view(m_buffer).substr(m_start); }
    std::size_t PendingSize() const { return m_buffer.size() - m_start; }
    // The line or frame last cut.
    const std::string& RxLine() const { return m_line; }
    uint64_t DroppedTotal() const { return m_dropped; }

private:
    void Compact();

    std::string m_buffer;        // pending bytes start at m_start
    std::size_t m_start = 0;
    std::size_t m_scanned = 0;   // bytes after m_start known to hold no event character
    char m_scannedFor = 0;
    std::string m_line;
    uint64_t m_dropped = 0;
};

// Where a parsed reply goes, decided by the mode and not by the form of the reply.
enum class ReplyRoute : uint8_t { None, FreeRun, Node, Z };

// flags as the parser leaves them (bit 0 valid, bit 1 node reply). Free running and "Z"
// interrogation take every valid form; ASCII interrogation only replies of listened nodes.
ReplyRoute RouteReply(TAltMode mode, uint8_t flags, uint8_t node, TNodeSet nodes);

}  // namespace app
