#include "CommaText.h"

#include "platform/NumberFormat.h"
#include "platform/StrictNumbers.h"
#include "platform/Text.h"

namespace commatext {

namespace {
bool Blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

std::vector<std::string> Split(std::string_view line)
{
    const size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);
    std::vector<std::string> fields;
    size_t p = 0;
    const size_t n = line.size();
    while (p < n && Blank(line[p]))
        ++p;
    while (p < n) {
        std::string field;
        if (line[p] == '"') {
            ++p;
            while (p < n) {
                if (line[p] == '"') {
                    if (p + 1 < n && line[p + 1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += line[p++];
            }
        } else {
            const size_t start = p;
            while (p < n && static_cast<unsigned char>(line[p]) > 0x20 && line[p] != ',')
                ++p;
            field.assign(line.substr(start, p - start));
        }
        fields.push_back(std::move(field));
        while (p < n && Blank(line[p]))
            ++p;
        if (p < n && line[p] == ',') {
            const size_t comma = p;
            do
                ++p;
            while (p < n && Blank(line[p]));
            if (p == n && comma == n - 1)
                fields.emplace_back();
        }
    }
    return fields;
}

std::string Value(const std::vector<std::string>& fields, std::string_view name)
{
    for (const std::string& field : fields) {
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

}  // namespace commatext
