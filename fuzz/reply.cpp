// Feeds arbitrary bytes to the altimeter reply parser with both decimal separators and
// checks that an accepted altitude is finite and never negative.
#include "app/AltimeterProcessor.h"
#include "platform/NumberFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    platform::NumberFormat::SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    TAltProcessor p;
    const bool ok = p.Parse(line);
    if (ok != bool(p.Flags & TAltProcessor::kValidAltitude))
        std::abort();
    if (ok && (!std::isfinite(p.Alt) || p.Alt < 0))
        std::abort();
    if (!ok && p.Alt != 0)
        std::abort();
    if (p.Node > 7)
        std::abort();
    return 0;
}
