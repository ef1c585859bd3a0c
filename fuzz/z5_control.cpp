// Control dispatch: random control payloads through the framing and the control
// processor; handlers read every record field and string text they are given.
#include "Z5Controls/ConSocketProcessor.h"
#include "Z5Controls/Connection.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class NullConnection : public z5::IConnection {
public:
    int64_t Read(uint8_t*, int64_t) override { return 0; }
    int64_t Write(const uint8_t*, int64_t count) override { return count; }
    bool IsConnected() const override { return true; }
    void Close() override {}
    int64_t BytesAvailable() const override { return 0; }
    int64_t BytesToWrite() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullConnection conn;
    TConSocketProcessor proc(nullptr, &conn);
    volatile unsigned sink = 0;
    proc.OnMessage = [&](TSocketPacketProcessor*, std::span<const uint8_t> p) {
        if (p.size() < 4)
            std::abort();
        if (IsStringControlType(p[3])) {
            const std::string text = TConSocketProcessor::MsgString(p);
            for (char c : text)
                sink = sink + uint8_t(c);
            // Replies echo the text back.
            proc.SendStringMsg(p[3], p[2], text);
        } else {
            if (p.size() < TConControlMsg::kSize)
                std::abort();
            TConControlMsg msg = TConControlMsg::Decode(p);
            sink = sink + msg.Node + msg.Value[0] + msg.ClientGuid[15];
            proc.SendControl(msg);
        }
    };
    // Split the input into payloads: each takes a length byte from the input.
    size_t pos = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        ++pos;
        std::vector<uint8_t> payload(data + pos, data + pos + n);
        if (payload.size() >= 2) {
            payload[0] = uint8_t(payload.size());
            payload[1] = uint8_t(payload.size() >> 8);
        }
        proc.ControlPacket(&proc, payload);
        pos += n;
    }
    return 0;
}
