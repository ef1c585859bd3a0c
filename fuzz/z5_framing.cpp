// Packet framing receiver: random bytes in random chunks. Every payload handed out must
// repeat its own size, and the ring must stay within bounds.
#include "Z5Controls/Connection.h"
#include "Z5Controls/SocketPacketProcessor.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>

namespace {

// Shows the input to the processor in growing prefixes: Read hands out only the bytes between pos
// and available, so a packet and its length field can be split at any point.
class ChunkedConnection : public z5::IConnection {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t available = 0;  // how far the peer has "sent"

    int64_t Read(uint8_t* buffer, int64_t max) override
    {
        // The loop keeps pos ≤ available ≤ size, so this subtraction never wraps; n is 0 once
        // everything sent so far has been read.
        const size_t n = std::min<size_t>(size_t(max), available - pos);
        std::memcpy(buffer, data + pos, n);
        pos += n;
        return int64_t(n);
    }
    int64_t Write(const uint8_t*, int64_t count) override { return count; }
    bool IsConnected() const override { return true; }
    void Close() override {}
    int64_t BytesAvailable() const override { return int64_t(available - pos); }
    int64_t BytesToWrite() const override { return 0; }
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte seeds the chunk sizes and event flushes, and its bit 0 decides whether data
    // packets get a handler at all.
    uint32_t seed = data[0];
    ChunkedConnection conn;
    conn.data = data + 1;
    conn.size = size - 1;
    auto* proc = new TSocketPacketProcessor(nullptr, &conn);
    const bool withData = seed & 1;
    auto check = [](TSocketPacketProcessor*, std::span<const uint8_t> p) {
        // Each payload must begin with its own length, low byte first; for example, a 5-byte
        // payload starts 05 00.
        Check(p.size() >= 2 && size_t(p[0] | (p[1] << 8)) == p.size());
    };
    proc->OnControl = check;
    if (withData)
        proc->OnData = check;
    while (conn.available < conn.size) {
        // Each pass reveals 1 to 4096 more bytes, clipped at size, so available grows every time
        // and the loop ends.
        seed = seed * 1103515245u + 12345u;
        conn.available = std::min(conn.size, conn.available + 1 + (seed >> 16) % 4096);
        proc->ReadFromSocket(&conn);
        Check(proc->RxCount >= 0 && proc->RxCount <= TSocketPacketProcessor::kRingSize);
        // Bit 8 of the seed decides whether posted events are delivered between reads, so both
        // orders are tried.
        if (seed & 0x100)
            QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    delete proc;
    return 0;
}
