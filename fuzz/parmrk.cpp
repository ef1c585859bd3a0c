// The decoder of the tty driver's line-status marks on arbitrary input, cut into reads at
// arbitrary places: it must never write past its bound, and the cut must not matter.
// The decoded bytes then pass through a small input queue, which must keep them in order.
#include "platform/CommDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using platform::serial::ByteQueue;
using platform::serial::ParmrkDecoder;

namespace {
struct Result {
    std::string data;
    uint32_t lineErrors = 0;
    uint32_t breaks = 0;
};

Result Decode(const uint8_t* in, size_t n, const std::vector<size_t>& cuts)
{
    ParmrkDecoder decoder;
    Result r;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(n);
    for (size_t end : ends) {
        if (end < from || end > n)
            continue;
        const size_t len = end - from;
        std::vector<uint8_t> out(len + 1 + 8, 0xA5);  // guard bytes after the bound
        ParmrkDecoder::Marks marks;
        const size_t produced = decoder.Decode(in + from, len, out.data(), marks);
        if (produced > len + 1)
            std::abort();
        for (size_t i = len + 1; i < out.size(); ++i)
            if (out[i] != 0xA5)
                std::abort();
        r.data.append(reinterpret_cast<const char*>(out.data()), produced);
        r.lineErrors += marks.lineErrors;
        r.breaks += marks.breaks;
        from = end;
    }
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t step = data[0] % 7 + 1;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    std::vector<size_t> cuts;
    for (size_t c = step; c < n; c += step)
        cuts.push_back(c);
    const Result whole = Decode(in, n, {});
    const Result split = Decode(in, n, cuts);
    if (whole.data != split.data || whole.lineErrors != split.lineErrors || whole.breaks != split.breaks)
        std::abort();

    ByteQueue queue(step * 3);
    std::string through;
    uint8_t buf[32];
    for (size_t i = 0; i < whole.data.size();) {
        i += queue.Push(reinterpret_cast<const uint8_t*>(whole.data.data() + i), whole.data.size() - i);
        const size_t got = queue.Pop(buf, step);
        through.append(reinterpret_cast<const char*>(buf), got);
    }
    while (const size_t got = queue.Pop(buf, sizeof buf))
        through.append(reinterpret_cast<const char*>(buf), got);
    if (through != whole.data)
        std::abort();
    return 0;
}
