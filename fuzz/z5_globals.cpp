// Global settings messages: random mtGlobal and mtAuxData messages routed to two global
// settings nodes on one exchange. Received values are applied within their limits and
// never sent on, so the only traffic is what the fuzzer injects.
#include "fuzz/support/FuzzSteps.h"
#include "Z5Controls/BasicConExchange.h"
#include "platform/Bytes.h"
#include "Z5Controls/ConGlobals.h"

#include "components/RegistryCtrl.h"
#include "platform/Folders.h"

#include <unistd.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts what reaches list 244 besides the global nodes.
class CountingNode : public TConNode {
public:
    int count = 0;
    void Write(const TConMsg&) override { ++count; }
};

struct Setup {
    TRegistryCtrl reg;
    TBasicConExchange exchange;
    CountingNode counter;
    std::unique_ptr<TConGlobals> a, b;
    Setup()
    {
        counter.Node = 244;
        counter.Priority = 1;
        counter.CanConnect = true;
        counter.Connection = &exchange;
        counter.SetConnected(true);
        for (auto* g : {&a, &b}) {
            *g = std::make_unique<TConGlobals>();
            (*g)->RegCtrl = &reg;
            (*g)->Connection = &exchange;
            (*g)->SetConnected(true);
            if (!(*g)->Connected)
                std::abort();
        }
    }
};

bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

void Check(const TConGlobals& g)
{
    if (!Within(g.SoundSpeed, 1400, 1600) || !Within(g.Latitude, -90, 90) || !Within(g.Density, 0.9, 1.15) ||
        !Within(g.BaroPressure, 900, 1100) || !Within(g.MeasuredPressure, 900, 1100) ||
        !Within(g.CorrectedPressure, 900, 1100) || !Within(g.TimedValue6, 0, 10000) ||
        !Within(g.TimedValue7, 0, 10000) || !std::isfinite(g.Gravity))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // A registry folder of its own, removed at exit (the nodes only read it).
    static char dir[] = "/tmp/z5globals-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    setenv(platform::kRegistryDirVar, dir, 1);
    std::atexit([] { std::filesystem::remove_all(dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    int injected = 0;
    setup.counter.count = 0;
    fuzzsteps::ForEachStep(data, size, [&](uint8_t control, std::vector<uint8_t>& msg) {
        if (msg.size() > 12)
            msg[12] = (control & 1) ? 8 : 60;  // mtAuxData or mtGlobal
        if (msg.size() >= 2 && !(control & 2))
            platform::bytes::PutLE16(msg.data(), uint16_t(msg.size()));
        setup.exchange.SendToNodes(nullptr, 244, TConMsg(msg.data(), msg.size()), false);
        ++injected;
        if (control & 4)
            setup.a->TimerTick(nullptr);
        Check(*setup.a);
        Check(*setup.b);
    });
    if (setup.counter.count != injected)
        std::abort();  // a global node sent something on
    return 0;
}
