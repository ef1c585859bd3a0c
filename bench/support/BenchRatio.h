#pragma once
// Runs the registered benchmarks and remembers each one's items per second, so a program
// can print the ratio of a figure against a reference measured in the same run. With
// --benchmark_repetitions the ratio is taken between the medians of the repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace benchratio {

class CapturingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
        }
    }
    std::map<std::string, double> rates;
};

// Keeps the latency counters ("median_us", "p99_us") as well as the rates.
class LatencyReporter : public CapturingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        CapturingReporter::ReportRuns(runs);
        for (const Run& run : runs)
            for (const char* name : {"median_us", "p99_us"})
                if (const auto it = run.counters.find(name); it != run.counters.end())
                    latency[run.benchmark_name() + "/" + name] = it->second;
    }
    std::map<std::string, double> latency;
};

// Runs everything registered; returns items per second by benchmark name.
inline std::map<std::string, double> RunAll(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.rates;
}

// The median of a benchmark's repetitions when it was repeated, else its one run.
inline std::map<std::string, double>::const_iterator FindRate(const std::map<std::string, double>& rates,
                                                             const std::string& name)
{
    const auto median = rates.find(name + "_median");
    return median != rates.end() ? median : rates.find(name);
}

inline void PrintRatio(const std::map<std::string, double>& rates, const std::string& subject,
                       const std::string& reference, const char* unit)
{
    const auto s = FindRate(rates, subject);
    const auto r = FindRate(rates, reference);
    if (s == rates.end() || r == rates.end() || r->second == 0) {
        std::printf("ratio %s / %s: not measured\n", subject.c_str(), reference.c_str());
        return;
    }
    std::printf("%s: %.0f %s; reference %s: %.0f %s; ratio %.2f\n", s->first.c_str(), s->second, unit,
                r->first.c_str(), r->second, unit, s->second / r->second);
}

}  // namespace benchratio
