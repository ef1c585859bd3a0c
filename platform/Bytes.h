#pragma once
// Little-endian field access for wire buffers. Fields are read and written one by one at
// their offsets (never by casting a packed struct), so alignment and host order do not
// matter. Shared by the sonar library's packets and the stub's package files.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::bytes {

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) { return uint64_t(GetLE32(p)) | (uint64_t(GetLE32(p + 4)) << 32); }
inline double GetF64LE(const uint8_t* p)
{
    const uint64_t bits = GetLE64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void PutLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void PutF64LE(uint8_t* p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLE64(p, bits);
}

}  // namespace platform::bytes
