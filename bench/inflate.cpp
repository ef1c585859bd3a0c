// Throughput of the inflate wrapper into memory, against zlib's own uncompress of the
// same stream into a buffer of the known size, measured in the same run.
#include "stub/utils/ZLibOpen.h"
#include "tests/support/SampleText.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const std::string& Packed()
{
    static const std::string packed = [] {
        const std::string plain = testsupport::SampleText(32 << 20);
        uLongf size = compressBound(uLong(plain.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  uLong(plain.size()), 6);
        out.resize(size);
        return out;
    }();
    return packed;
}
constexpr size_t kPlainSize = 32 << 20;

void BM_ZInflateString(benchmark::State& state)
{
    const std::string& packed = Packed();
    for (auto _ : state) {
        std::string result;
        ZInflateString(packed, result);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}
BENCHMARK(BM_ZInflateString)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    const std::string& packed = Packed();
    for (auto _ : state) {
        std::string result(kPlainSize, '\0');
        uLongf size = uLongf(result.size());
        uncompress(reinterpret_cast<Bytef*>(result.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   uLong(packed.size()));
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's bytes per second for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.counters.count("bytes_per_second"))
                rates[run.benchmark_name()] = run.counters.at("bytes_per_second");
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.rates["BM_ZInflateString"];
    const double reference = reporter.rates["BM_ZlibUncompress"];
    if (ours > 0 && reference > 0)
        std::printf("inflate wrapper: %.0f MB/s, zlib uncompress: %.0f MB/s, ratio %.2f\n", ours / 1e6,
                    reference / 1e6, ours / reference);
    return 0;
}
