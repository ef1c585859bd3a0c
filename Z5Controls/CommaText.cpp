/*
 * Field helpers for comma-split sensor lines: Value finds the first name=value field by
 * case-insensitive name, EndsWithLoose tests sentence endings, and ToFloat parses with the current
 * decimal separator.
 */
#include "CommaText.h"

#include "platform/NumberFormat.h"
#include "platform/StrictNumbers.h"
#include "platform/Text.h"

namespace z5::commatext {

std::string Value(const std::vector<std::string>& fields, std::string_view name)
{
    for (const std::string& field : fields) {
        // Only the text before the first '=' is compared, so "C=1=2" yields "1=2".
        const size_t eq = field.find('=');
        if (eq != std::string::npos && platform::text::SameText(std::string_view(field).substr(0, eq), name))
            return field.substr(eq + 1);
    }
    return {};
}

bool EndsWithLoose(std::string_view field, std::string_view ending)
{
    return field.size() < ending.size() || platform::text::EndsWithText(field, ending);
}

bool ToFloat(std::string_view text, double& value)
{
    const auto parsed = platform::ParseStrictFloat(text, platform::NumberFormat::DecimalSeparator());
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

}  // namespace z5::commatext
