#pragma once
// Splitting a line into comma-separated fields, as the sensor parsers read them:
// - blanks and control characters (bytes <= 0x20) before a field are skipped;
// - a field is a double-quoted run ("" stands for one quote) or a run of bytes above
//   0x20 other than ',';
// - blanks after a field, a comma, and blanks after the comma are skipped;
// - an empty field between two commas counts, and so does one after a comma that is the
//   last character of the line;
// - a NUL byte ends the line.
#include <string>
#include <string_view>
#include <vector>

namespace commatext {

std::vector<std::string> Split(std::string_view line);

// The value of the first field "name=value" whose name matches (ASCII case-insensitive);
// empty when there is none.
std::string Value(const std::vector<std::string>& fields, std::string_view name);

// Whether field ends with ending (ASCII case-insensitive). A field shorter than the ending
// counts as ending with it, as the sentence tests have always treated it.
bool EndsWithLoose(std::string_view field, std::string_view ending);

// The decimal number in text with the current decimal separator, or nothing.
bool ToFloat(std::string_view text, double& value);

}  // namespace commatext
