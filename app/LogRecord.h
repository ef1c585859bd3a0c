#pragma once
// The processed log record and its header line, both written as comma text, and the
// number formats the records and read-outs share (locale decimal separator).
#include <string>
#include <vector>

namespace app {

// Fixed-point text with the given number of decimals and decimal separator.
std::string FormatFixed(double value, int decimals, char decimalSeparator);

// Items joined by commas; an item holding a byte at or below the blank, a comma or a
// double quote is quoted, inner double quotes doubled.
std::string CommaText(const std::vector<std::string>& items);

// One record: newest and average altitude ("0.000"), gating percentage, hold count,
// averaging count, and the node letter when one is given (ASCII interrogation only).
std::string FormatProcessedLine(double newest, double average, int gatingPercent, int holdCount,
                                int averagingCount, const std::string& nodeLetter, char decimalSeparator);

// The header: the time column when the logger stamps records, the node column in
// ASCII interrogation.
std::string BuildLogHeader(bool timeStamp, bool asciiMode);

}  // namespace app
