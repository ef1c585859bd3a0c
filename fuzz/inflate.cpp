// Feeds arbitrary bytes to the inflate wrapper: it must inflate them or throw EZLibError,
// never crash, hang or leak.
#include "stub/utils/ZLibOpen.h"

#include <cstddef>
#include <cstdint>
#include <string>

// No window to keep alive here.
namespace Utils {
void YieldX(int) {}
}  // namespace Utils

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks an estimate so the growth and trimming paths are both explored.
    size_t estimate = size > 0 ? size_t(data[0]) * 37 : 0;
    try {
        ZBuffer out;
        size_t outSize = 0;
        ZInflateBuffer(data, size, out, outSize, estimate);
        if (outSize > 0 && !out)
            __builtin_trap();
    } catch (const EZLibError&) {
    }
    try {
        std::string result;
        ZInflateString(std::string(reinterpret_cast<const char*>(data), size), result);
    } catch (const EZLibError&) {
    }
    return 0;
}
