// Simulated sonar head: random message sequences from the exchange side and the client side
// (version, head data, user data, head commands, reboot, requests) with data-timer and node
// ticks between them. Every reply must be a whole message that fits its buffer.
#include "fuzz/support/FuzzSteps.h"
#include "platform/Bytes.h"
#include "Z5Controls/GhostHead.h"

#include <QCoreApplication>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::array<uint8_t, 8> kTypes = {1, 2, 6, 16, 19, 23, 24, 25};

void CheckOut(const TConMsg& m, size_t limit)
{
    if (m.size() < 15 || m.size() > limit || m.Len() != m.size())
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
    z5::GhostHead head(21);
    head.WriteToClient = [](const TConMsg& m) { CheckOut(m, z5::GhostHead::kReplySize); };
    head.SendPacket = [](const TConMsg& m) { CheckOut(m, TBBUserData::kSize); };
    fuzzsteps::ForEachStep(data, size, [&](uint8_t control, std::vector<uint8_t>& msg) {
        // The type byte comes from the list, unless the control asks to keep the raw one.
        if (msg.size() > 12 && !(control & 0x40))
            msg[12] = kTypes[control & 7];
        // Usually the Len field says what is there; sometimes it lies.
        if (msg.size() >= 2 && !(control & 0x20))
            platform::bytes::PutLE16(msg.data(), uint16_t(msg.size()));
        const TConMsg view(msg.data(), msg.size());
        if (control & 0x80)
            head.ClientMessage(view);
        else
            head.Write(view);
        if (control & 0x10)
            head.DataTimer();
        if (control & 0x08)
            head.TimerTick();
        if (head.Outstanding > z5::GhostHead::kMaxOutstanding || head.Queue.size() > z5::GhostHead::kMaxQueued ||
            head.Bins() > z5::GhostHead::kMaxBins)
            std::abort();
    });
    head.DataTimer();
    head.Disconnected();
    return 0;
}
