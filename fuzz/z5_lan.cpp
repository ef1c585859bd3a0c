// LAN segment reassembly feeding the head-data decoder: random segment streams.
#include "Z5Controls/LanProcessor.h"
#include "Z5Controls/SonarProcessor.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TLanProcessor lan;
    TSonarProcessor sonar;
    sonar.SampleLimit = size % 2;
    int errors = 0;
    lan.OnError = [&](TLanProcessor*, const std::string&) { ++errors; };
    size_t pos = 0;
    while (pos + 2 <= size) {
        // Each segment: a u16 length, then that many bytes (clipped to the input).
        size_t n = size_t(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        n = std::min(n, size - pos);
        std::vector<uint8_t> segment(data + pos, data + pos + n);
        pos += n;
        if (!lan.AddSegment(TConMsg(segment.data(), segment.size())))
            continue;
        const TConMsg whole = lan.Message();
        if (whole.size() > z5::conmsg::kMaxLen || whole.Len() != whole.size())
            std::abort();
        std::vector<uint8_t> msg(whole.data(), whole.data() + whole.size());
        if (sonar.ProcessMessage(msg)) {
            if (sonar.DataPtr > msg.size() || sonar.NextRecordPtr > msg.size())
                std::abort();
            size_t p = sonar.NextRecordPtr;
            int32_t remaining = sonar.Remaining;
            // Every step moves on, so the walk ends by itself.
            for (size_t before = p; sonar.NextRecord(p, remaining); before = p) {
                if (sonar.DataPtr > msg.size() || p <= before || p > msg.size())
                    std::abort();
            }
        }
        // Messages handed over directly (not reassembled) too.
        std::vector<uint8_t> direct = segment;
        sonar.ProcessMessage(direct);
    }
    return 0;
}
