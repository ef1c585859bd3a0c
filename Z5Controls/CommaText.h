#pragma once
// What the sensor parsers do with the fields of a comma-text line (platform/CommaText.h
// splits it).
#include <string>
#include <string_view>
#include <vector>

namespace z5::commatext {

// The value of the first field "name=value" whose name matches (ASCII case-insensitive);
// empty when there is none.
std::string Value(const std::vector<std::string>& fields, std::string_view name);

// Whether field ends with ending (ASCII case-insensitive). A field shorter than the ending
// counts as ending with it, as the sentence tests have always treated it.
bool EndsWithLoose(std::string_view field, std::string_view ending);

// The decimal number in text with the current decimal separator, or nothing.
bool ToFloat(std::string_view text, double& value);

}  // namespace z5::commatext
