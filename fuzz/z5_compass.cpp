// Compass lines: arbitrary text through every grammar.
#include "Z5Controls/CompassProcessor.h"

#include "platform/NumberFormat.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first input byte only chooses the decimal separator, comma for odd and point for even,
    // so the parser is driven under both number formats; the rest is the line.
    platform::NumberFormat::SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    TCompassProcessor compass;
    compass.ParseString(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (compass.Flags & 0xC0)
        std::abort();
    return 0;
}
