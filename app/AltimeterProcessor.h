#pragma once
// The altimeter reply parser: classifies one received line or travel-time frame and
// decodes the altitude in metres. It knows nothing of modes, histories or the port.
#include "app/AltimeterDefs.h"

#include <cstdint>
#include <string>
#include <string_view>

class TAltProcessor {
public:
    static constexpr uint8_t kValidAltitude = 0x01;  // Flags bit 0
    static constexpr uint8_t kNodeReply = 0x02;      // Flags bit 1

    double Alt = 0;
    TAltReplyKind Kind = rkFreeRun;
    uint8_t Node = 0;
    uint8_t Flags = 0;
    double VOS = 1475.0;  // speed of sound in water, m/s; used for "T" frames only

    // True exactly when a valid altitude was decoded (bit 0 of Flags). A node line sets
    // Node and bit 1 even when its value is rejected. Never throws.
    bool Parse(std::string_view line);

private:
    bool ParseDepthSentence(std::string_view line);
    bool ParseNodeReply(std::string_view line);
    bool ParseTravelTime(std::string_view line);
    bool ParseFreeRunning(std::string_view line);

    std::string m_upper;  // a depth sentence upper-cased; kept to reuse its buffer
};

namespace AltimeterProcessor {

// The number in S with the user's decimal separator, or -1.0 when S is not a number of
// the accepted form (see platform::ParseStrictFloat) or not finite.
double SafeStrToFloat(std::string_view s);
// S as hexadecimal fitting in 32 bits, taken as signed; 0 for empty, too large or any
// other character (blanks and signs included).
int32_t HexToInt(std::string_view s);
// Index of S in NodeIds (exact match), 0 when absent.
uint8_t NodeIndex(std::string_view s);
bool IsNodeId(std::string_view s);

}  // namespace AltimeterProcessor
