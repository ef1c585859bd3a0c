#include "AltimeterProcessor.h"

#include "platform/CommaText.h"
#include "platform/NumberFormat.h"
#include "platform/StrictNumbers.h"
#include "platform/Text.h"

namespace AltimeterProcessor {

double SafeStrToFloat(std::string_view s)
{
    const auto value = platform::ParseStrictFloat(s, platform::NumberFormat::DecimalSeparator());
    return value ? *value : -1.0;
}

int32_t HexToInt(std::string_view s)
{
    const auto value = platform::ParseStrictHex(s);
    return value ? static_cast<int32_t>(*value) : 0;
}

uint8_t NodeIndex(std::string_view s)
{
    for (size_t i = 0; i < AltimeterDefs::NodeIds.size(); ++i)
        if (AltimeterDefs::NodeIds[i] == s)
            return static_cast<uint8_t>(i);
    return 0;
}

bool IsNodeId(std::string_view s)
{
    for (const auto id : AltimeterDefs::NodeIds)
        if (id == s)
            return true;
    return false;
}

}  // namespace AltimeterProcessor

namespace {

constexpr std::string_view kLineEnd = "M\r\n";

}  // namespace

namespace {

// Position of the first "M" or "m", npos when there is none.
size_t FirstM(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == 'M' || s[i] == 'm')
            return i;
    return std::string_view::npos;
}

}  // namespace

// The forms are told apart on the line as received, with letters compared without regard
// to case; only the rare depth sentence is upper-cased as a whole for its field tests.
// The number conversions accept "e" and "E" alike and the hex digits both cases, so the
// result is the same as upper-casing every line first, without copying each line.
bool TAltProcessor::Parse(std::string_view line)
{
    Alt = 0;
    Kind = rkFreeRun;
    Node = 0;
    Flags = 0;
    if (line.size() < 4)
        return false;

    const char first = platform::text::AsciiUpper(line.front());
    if (first == '$')
        return ParseDepthSentence(line);
    const bool endsWithM = platform::text::EndsWithText(line, kLineEnd);
    if (first >= 'A' && first <= 'H' && endsWithM)
        return ParseNodeReply(line);
    if (first == 'T')
        return ParseTravelTime(line);
    if (endsWithM)
        return ParseFreeRunning(line);
    return false;
}

bool TAltProcessor::ParseDepthSentence(std::string_view line)
{
    m_upper.assign(line);
    for (char& c : m_upper)
        c = platform::text::AsciiUpper(c);
    // Field 0 must end with DBT; the value is the field before the first "M" field,
    // which must come after field 1.
    std::string previous;
    bool isDepthSentence = false;
    double value = -1.0;
    // Received bytes: a NUL is one more blank, never the end of the line.
    platform::ForEachCommaField(m_upper, platform::NulByte::Blank, [&](size_t index, std::string_view field) {
        if (index == 0) {
            isDepthSentence = platform::text::EndsWith(field, "DBT");
            return !isDepthSentence;
        }
        if (field == "M") {
            if (index > 1)
                value = AltimeterProcessor::SafeStrToFloat(previous);
            return true;
        }
        previous.assign(field);
        return false;
    });
    if (!isDepthSentence || !(value >= 0))
        return false;
    Alt = value;
    Kind = rkDBT;
    Flags |= kValidAltitude;
    return true;
}

bool TAltProcessor::ParseNodeReply(std::string_view line)
{
    Node = static_cast<uint8_t>(platform::text::AsciiUpper(line.front()) - 'A');
    Flags |= kNodeReply;
    const size_t m = FirstM(line);  // 0-based; the 1-based position is m + 1
    if (m + 1 <= 2)
        return false;
    const double value = AltimeterProcessor::SafeStrToFloat(line.substr(1, m - 1));
    if (!(value >= 0))
        return false;
    Alt = value;
    Kind = rkNode;
    Flags |= kValidAltitude;
    return true;
}

bool TAltProcessor::ParseTravelTime(std::string_view line)
{
    std::string_view s = line.substr(1);
    if (platform::text::EndsWith(s, "\r\n"))
        s.remove_suffix(2);
    const int32_t count = AltimeterProcessor::HexToInt(s);
    const double travelTime = count * 200.0 * 1e-9;
    const double value = travelTime * VOS / 2.0;
    if (!(value >= 0))
        return false;
    Alt = value;
    Kind = rkTime;
    Flags |= kValidAltitude;
    return true;
}

bool TAltProcessor::ParseFreeRunning(std::string_view line)
{
    const size_t m = FirstM(line);
    if (m == 0)
        return false;
    const double value = AltimeterProcessor::SafeStrToFloat(line.substr(0, m));
    if (!(value >= 0))
        return false;
    Alt = value;
    Kind = rkFreeRun;
    Flags |= kValidAltitude;
    return true;
}
