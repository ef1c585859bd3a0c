#pragma once
// Splits a fuzz input into steps: a control byte, a u16 little-endian length, then that many
// bytes (clipped to what is left). Each step goes to fn(control, message bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzsteps {

template <typename Fn>
void ForEachStep(const uint8_t* data, size_t size, Fn&& fn)
{
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t control = data[pos];
        size_t n = size_t(data[pos + 1] | (data[pos + 2] << 8));
        pos += 3;
        n = std::min(n, size - pos);
        std::vector<uint8_t> msg(data + pos, data + pos + n);
        pos += n;
        fn(control, msg);
    }
}

}  // namespace fuzzsteps
