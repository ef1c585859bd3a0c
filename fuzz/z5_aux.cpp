// Auxiliary sensor lines: arbitrary text; the flag set must agree with the valid flags.
#include "Z5Controls/AuxProcessor.h"

#include "platform/NumberFormat.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    platform::NumberFormat::SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    TAuxProcessor aux;
    aux.ParseString(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const uint8_t expected = (aux.AltitudeValid ? 1 : 0) | (aux.CourseValid ? 2 : 0) | (aux.PressureValid ? 4 : 0);
    if (aux.Flags != expected)
        std::abort();
    aux.ProcessMsg(std::span(data + 1, size - 1));
    return 0;
}
