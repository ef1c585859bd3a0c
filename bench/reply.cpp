// Reply parser throughput over a mixed corpus of replies, against a reference loop that
// only cuts the same lines at their first "M" and converts the number with strtod.
#include "app/AltimeterProcessor.h"
#include "bench/support/BenchRatio.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Corpus()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        const std::string value = std::to_string(i % 200) + "." + std::to_string(i % 100);
        switch (i % 6) {
        case 0: lines.push_back(std::string(1, char('A' + i % 8)) + value + "M\r\n"); break;
        case 1: lines.push_back(value + "M\r\n"); break;
        case 2: lines.push_back("$SDDBT,40.4,f," + value + ",M,6.7,F*3A\r\n"); break;
        case 3: lines.push_back("T00A3B2\r\n"); break;
        case 4: lines.push_back("B-" + value + "M\r\n"); break;
        default: lines.push_back("garbage line " + value + "\r\n"); break;
        }
    }
    return lines;
}

void Parser(benchmark::State& state)
{
    const auto lines = Corpus();
    TAltProcessor p;
    double sum = 0;
    for (auto _ : state) {
        for (const auto& line : lines)
            if (p.Parse(line))
                sum += p.Alt;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}

void SplitAndStrtod(benchmark::State& state)
{
    const auto lines = Corpus();
    double sum = 0;
    for (auto _ : state) {
        for (const auto& line : lines) {
            const size_t m = line.find('M');
            const std::string number = line.substr(line[0] >= 'A' && line[0] <= 'H' ? 1 : 0, m);
            sum += std::strtod(number.c_str(), nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}

}  // namespace

BENCHMARK(Parser);
BENCHMARK(SplitAndStrtod);

int main(int argc, char** argv)
{
    const auto rates = benchratio::RunAll(argc, argv);
    benchratio::PrintRatio(rates, "Parser", "SplitAndStrtod", "lines/s");
    return 0;
}
