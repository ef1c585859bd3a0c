// Feeds arbitrary bytes in arbitrary chunks to the receive framer, in line and in fixed
// frame mode, and checks what it cuts: lines end at their first event character, frames
// are 7 bytes from a "T", nothing is invented, and the pending bytes stay bounded. Now and
// then the port reports an input overflow: no partial line is left after it.
#include "app/ReceivePath.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool kp = data[0] & 1;
    const char eventChar = (data[0] & 2) ? '\r' : char(data[1]);
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    app::RxFramer f;
    uint64_t cut = 0;
    size_t chunk = 1 + (data[1] % 17);
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        chunk = 1 + (chunk * 7 + piece.size()) % 23;
        f.Append(piece);
        if (chunk % 11 == 0) {
            f.Overrun(kp, eventChar);
            if (!kp && f.PendingSize() > 0 && f.Pending().back() != eventChar)
                std::abort();
        }
        while (f.Extract(kp, eventChar)) {
            const std::string& line = f.RxLine();
            cut += line.size();
            if (kp && (line.size() != app::RxFramer::kFrameLength || line[0] != 'T'))
                std::abort();
            if (!kp && (line.empty() || line.back() != eventChar || line.find(eventChar) != line.size() - 1))
                std::abort();
        }
        f.Trim();
        if (f.PendingSize() > app::RxFramer::kMaxPending)
            std::abort();
    }
    const uint64_t fed = size - 2;
    if (kp ? cut + f.PendingSize() + f.DroppedTotal() > fed : cut + f.PendingSize() + f.DroppedTotal() != fed)
        std::abort();
    return 0;
}
