// Throughput of the inflate wrapper into memory, in CPU time, on realistic data: the first
// 64 MiB of a tar archive of this system's C and C++ headers (about half) and programs,
// compressed at level 6.
// Reference: zlib's own one-call uncompress into a freshly allocated buffer of the known
// size that nothing has touched before - the least work that produces the same bytes (no
// growing, no zero-filling; its page faults are counted as ours are). Every round's output
// of both is compared byte for byte with the original (outside the timing); a difference
// or a zlib error stops the benchmark with an error. The ratio line uses the medians when
// the benchmarks are repeated (--benchmark_repetitions).
#include "stub/utils/ZLibOpen.h"

#include "bench/support/BenchRatio.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kPlainSize = size_t(64) << 20;

// The first 64 MiB of a tar stream of system folders; empty when tar fails.
std::string SystemTarball()
{
    std::string data;
    FILE* tar = ::popen("tar -cf - --sort=name --ignore-failed-read /usr/include/c++ /usr/include/x86_64-linux-gnu "
                        "/usr/bin 2>/dev/null",
                        "r");
    if (!tar)
        return data;
    data.resize(kPlainSize);
    size_t got = 0;
    while (got < kPlainSize) {
        const size_t n = std::fread(data.data() + got, 1, kPlainSize - got, tar);
        if (n == 0)
            break;
        got += n;
    }
    ::pclose(tar);  // cut short on purpose: tar ends on a broken pipe
    data.resize(got);
    return got == kPlainSize ? data : std::string();
}

struct Data {
    std::string plain;
    std::string packed;
};

const Data& Sample()
{
    static const Data data = [] {
        Data d;
        d.plain = SystemTarball();
        if (d.plain.empty())
            return d;
        uLongf size = compressBound(uLong(d.plain.size()));
        d.packed.resize(size);
        if (compress2(reinterpret_cast<Bytef*>(d.packed.data()), &size,
                      reinterpret_cast<const Bytef*>(d.plain.data()), uLong(d.plain.size()), 6) != Z_OK)
            d.packed.clear();
        else
            d.packed.resize(size);
        return d;
    }();
    return data;
}

bool Same(const char* p, size_t size, const std::string& expected)
{
    return size == expected.size() && std::memcmp(p, expected.data(), size) == 0;
}

void BM_ZInflateString(benchmark::State& state)
{
    const Data& data = Sample();
    if (data.packed.empty()) {
        state.SkipWithError("no sample data (tar or compress failed)");
        return;
    }
    for (auto _ : state) {
        std::string result;
        try {
            ZInflateString(data.packed, result);
        } catch (const EZLibError& e) {
            state.SkipWithError(e.what());
            break;
        }
        benchmark::DoNotOptimize(result.data());
        state.PauseTiming();
        const bool same = Same(result.data(), result.size(), data.plain);
        result = std::string();  // freed outside the timing, as the reference's buffer
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("output differs from the original");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
    state.counters["ratio_packed"] = double(data.packed.size()) / double(kPlainSize);
}
BENCHMARK(BM_ZInflateString)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    const Data& data = Sample();
    if (data.packed.empty()) {
        state.SkipWithError("no sample data (tar or compress failed)");
        return;
    }
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    for (auto _ : state) {
        std::unique_ptr<char, Free> out(static_cast<char*>(std::malloc(kPlainSize)));
        uLongf size = uLongf(kPlainSize);
        const int rc = uncompress(reinterpret_cast<Bytef*>(out.get()), &size,
                                  reinterpret_cast<const Bytef*>(data.packed.data()), uLong(data.packed.size()));
        benchmark::DoNotOptimize(out.get());
        state.PauseTiming();
        const bool same = rc == Z_OK && Same(out.get(), size, data.plain);
        out.reset();
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError(rc == Z_OK ? "output differs from the original" : "uncompress failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlainSize));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// Keeps bytes per second where the helper keeps items per second.
class BytesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (const auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                rates[run.benchmark_name()] = it->second / 1e6;
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BytesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchratio::PrintRatio(reporter.rates, "BM_ZInflateString", "BM_ZlibUncompress", "MB/s");
    return 0;
}
