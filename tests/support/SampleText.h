#pragma once
// Text-like bytes that compress about 3:1, the same for every run: the input of the
// inflate tests and benchmark. Header only, so the benchmarks use it as well as the tests.
#include <cstddef>
#include <string>

namespace testsupport {

inline std::string SampleText(size_t size)
{
    std::string s;
    s.reserve(size);
    unsigned x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 500) + (x & 0x100 ? ' ' : '\n');
    }
    s.resize(size);
    return s;
}

}  // namespace testsupport
