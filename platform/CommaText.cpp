/*
 * Copies each field ForEachCommaField yields into an owned string, since quoted fields share one
 * reused buffer.
 */
#include "CommaText.h"

namespace platform {

std::vector<std::string> SplitCommaText(std::string_view line, NulByte nul)
{
    std::vector<std::string> fields;
    ForEachCommaField(line, nul, [&](size_t, std::string_view field) {
        fields.emplace_back(field);
        return false;
    });
    return fields;
}

}  // namespace platform
