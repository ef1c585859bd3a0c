/*
 * Formats numbers and joins fields into the comma-separated log text. FormatFixed gives
 * fixed-point text with a chosen decimal separator, and CommaText quotes the fields that need it.
 * FormatProcessedLine and BuildLogHeader build a record and its header from these two.
 */
#include "LogRecord.h"

#include <charconv>
#include <cmath>

namespace app {

std::string FormatFixed(double value, int decimals, char decimalSeparator)
{
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // On a to_chars error the range is empty, so the result is an empty string.
    std::string out(buf, res.ec == std::errc() ? res.ptr : buf);
    // A value that rounds to zero but keeps its sign, such as -0.0004 at 3 decimals giving
    // "-0.000", loses the minus.
    if (out == "-0" || (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos))
        out.erase(0, 1);  // no "-0.000"
    for (char& c : out)
        if (c == '.')
            c = decimalSeparator;
    return out;
}

std::string CommaText(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        const std::string& item = items[i];
        bool quote = false;
        // The test runs on unsigned bytes, so tabs and line ends force quoting while bytes from
        // 0x80 up do not; a"b becomes "a""b".
        for (unsigned char c : item)
            if (c <= ' ' || c == ',' || c == '"')
                quote = true;
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string FormatProcessedLine(double newest, double average, int gatingPercent, int holdCount,
                                int averagingCount, const std::string& nodeLetter, char decimalSeparator)
{
    std::vector<std::string> items{FormatFixed(newest, 3, decimalSeparator), FormatFixed(average, 3, decimalSeparator),
                                   std::to_string(gatingPercent), std::to_string(holdCount),
                                   std::to_string(averagingCount)};
    // An empty letter adds no column, which matches a header built without ASCII mode.
    if (!nodeLetter.empty())
        items.push_back(nodeLetter);
    return CommaText(items);
}

std::string BuildLogHeader(bool timeStamp, bool asciiMode)
{
    std::vector<std::string> items;
    if (timeStamp)
        items.push_back("Time (hh:mm:ss.000)");
    for (const char* item : {"Current Altitude (m)", "Average Altitude (m)", "Gating Range (%)",
                             "Num Hold Last Value Samples", "Num Averaging Samples"})
        items.push_back(item);
    if (asciiMode)
        items.push_back("ASCII Node Identifier");
    return CommaText(items);
}

}  // namespace app
