// From the start of a Stub program carrying a 10 MB package to the start of its installer
// engine (the fake engine of tools/fakeengine, which notes its steady-clock start time),
// against starting the same engine directly, in the same run. The stub's own pumped waits
// (the first tick after 1 s, 1 s before extracting) are part of what is measured.
#include "support/BenchRatio.h"
#include "platform/Process.h"
#include "tools/mkpackage/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Fixture {
    std::string dir, package, engine, report;
    Fixture()
    {
        char tmpl[] = "/tmp/bench-stubstart-XXXXXX";
        dir = ::mkdtemp(tmpl);
        report = dir + "/report";
        engine = std::string(DOV_BINARY_DIR) + "/fakeengine";
        ::setenv("FAKE_ENGINE_REPORT", report.c_str(), 1);
        mkpackage::Package p;
        p.stub = ReadAll(std::string(DOV_BINARY_DIR) + "/Stub");
        mkpackage::File e;
        e.name = "engine* --exit=0 --delete-atom";
        e.data = ReadAll(engine);
        p.items.push_back(mkpackage::FileItem(e));
        // 10 MB: half text-like (compressible), half random.
        std::mt19937 random(7);
        mkpackage::File text, noise;
        text.name = "data/text.bin";
        noise.name = "data/noise.bin";
        for (size_t i = 0; i < 5u << 20; ++i) {
            text.data.push_back(char('a' + random() % 8));
            noise.data.push_back(char(random()));
        }
        p.items.push_back(mkpackage::FileItem(text));
        p.items.push_back(mkpackage::FileItem(noise));
        package = dir + "/setup";
        mkpackage::WritePackage(p, package);
        ::chmod(package.c_str(), 0755);
    }
    // The engine's noted start time (steady clock, nanoseconds).
    int64_t EngineStart() const
    {
        std::istringstream in(ReadAll(report));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("time_ns=", 0) == 0)
                return std::stoll(line.substr(8));
        return 0;
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void Measure(benchmark::State& state, const std::string& program)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        ::unlink(f.report.c_str());
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = platform::proc::Start({program, "--exit=0"});
        const auto rc = platform::proc::WaitFor(pid, std::chrono::minutes(2));
        const int64_t engineStart = f.EngineStart();
        if (!rc || engineStart == 0) {
            state.SkipWithError("the engine did not run");
            break;
        }
        state.SetIterationTime(double(engineStart - start.time_since_epoch().count()) / 1e9);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StubStartToEngineStart(benchmark::State& state) { Measure(state, Shared().package); }
void BM_EngineStartDirect(benchmark::State& state) { Measure(state, Shared().engine); }

BENCHMARK(BM_StubStartToEngineStart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineStartDirect)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto rates = benchratio::RunAll(argc, argv);
    benchratio::PrintRatio(rates, "BM_StubStartToEngineStart/iterations:3/manual_time",
                           "BM_EngineStartDirect/iterations:20/manual_time", "starts/s");
    return 0;
}
