#pragma once
// An in-memory connection for the packet processors: bytes queued by the test are what
// the peer sent (each Read takes from the front), and everything written is captured.
#include "Z5Controls/Connection.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class FakeConnection : public z5::IConnection {
public:
    std::deque<std::string> incoming;  // queued receive chunks
    std::string written;
    bool connected = true;
    int closes = 0;
    int64_t pendingWrite = 0;  // what BytesToWrite reports
    int64_t maxRead = 1 << 30;  // largest single read the fake hands out

    void Feed(const std::string& bytes)
    {
        if (!bytes.empty())
            incoming.push_back(bytes);
    }

    int64_t Read(uint8_t* buffer, int64_t max) override
    {
        int64_t total = 0;
        while (total < max && total < maxRead && !incoming.empty()) {
            std::string& front = incoming.front();
            const int64_t take = std::min<int64_t>({int64_t(front.size()), max - total, maxRead - total});
            std::copy_n(front.data(), take, buffer + total);
            front.erase(0, size_t(take));
            if (front.empty())
                incoming.pop_front();
            total += take;
        }
        return total;
    }
    int64_t Write(const uint8_t* data, int64_t count) override
    {
        if (!connected)
            return -1;
        written.append(reinterpret_cast<const char*>(data), size_t(count));
        return count;
    }
    bool IsConnected() const override { return connected; }
    void Close() override
    {
        ++closes;
        connected = false;
    }
    int64_t BytesAvailable() const override
    {
        int64_t n = 0;
        for (const auto& chunk : incoming)
            n += int64_t(chunk.size());
        return n;
    }
    int64_t BytesToWrite() const override { return pendingWrite; }
};

namespace z5test {

// A payload of n bytes whose first u16 is n, filled from seed, free of marker bytes.
inline std::string Payload(size_t n, uint32_t seed = 1)
{
    std::string p(n, '\0');
    for (size_t i = 2; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        char c = char(seed >> 16);
        if (c == '@' || c == '#')
            c = 'x';
        p[i] = c;
    }
    if (n >= 1)
        p[0] = char(n & 0xFF);
    if (n >= 2)
        p[1] = char(n >> 8);
    return p;
}

inline std::string Frame(char marker, const std::string& payload)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", unsigned(payload.size()));
    return std::string(1, marker) + digits + payload;
}

// Runs posted events (not deferred deletes) until none are left.
inline void FlushPosted()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::sendPostedEvents();
}

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

}  // namespace z5test
