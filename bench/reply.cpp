// Reply parser throughput over a mixed corpus of replies (node and free-running lines,
// depth sentences, travel-time frames, rejected lines), in CPU time.
// Reference: the least a program can do to get the same altitudes out of the same lines:
// classify each line by its first byte, find the number in place and convert it with
// strtod straight from the line (no copy, no upper-casing), a depth sentence by walking
// its commas in place, a frame with strtoul. Before timing, both are run over the corpus
// and their results compared line by line in order (valid or not, and the value); a
// difference stops the benchmark with an error. The ratio line uses the medians when the
// benchmarks are repeated (--benchmark_repetitions).
#include "app/AltimeterProcessor.h"
#include "bench/support/BenchRatio.h"
#include "platform/NumberFormat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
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

// The altitude of a line, or -1 when the line gives none.
double Reference(const std::string& line)
{
    const char* s = line.c_str();
    const size_t n = line.size();
    if (n < 4)
        return -1;
    const bool endsWithM = std::memcmp(s + n - 3, "M\r\n", 3) == 0;
    char* end = nullptr;
    if (s[0] == '$') {
        // Field 0 ends with DBT; the value is the field before the first "M" field.
        const char* comma = std::strchr(s, ',');
        if (!comma || comma - s < 3 || std::memcmp(comma - 3, "DBT", 3) != 0)
            return -1;
        const char* previous = nullptr;
        for (const char* field = comma + 1;;) {
            const char* next = std::strchr(field, ',');
            if (field[0] == 'M' && (field[1] == ',' || field[1] == '\r' || field[1] == '\0')) {
                if (!previous || previous == field - 1)
                    return -1;
                const double v = std::strtod(previous, &end);
                return end == field - 1 && v >= 0 ? v : -1;
            }
            if (!next)
                return -1;
            previous = field;
            field = next + 1;
        }
    }
    if (s[0] >= 'A' && s[0] <= 'H' && endsWithM) {
        const double v = std::strtod(s + 1, &end);
        return end != s + 1 && *end == 'M' && v >= 0 ? v : -1;
    }
    if (s[0] == 'T') {
        const unsigned long count = std::strtoul(s + 1, &end, 16);
        return (*end == '\r' || *end == '\0') ? double(count) * 200e-9 * 1475.0 / 2.0 : -1;
    }
    if (endsWithM) {
        const double v = std::strtod(s, &end);
        return end != s && *end == 'M' && v >= 0 ? v : -1;
    }
    return -1;
}

// True when parser and reference agree on every line, in order.
bool SameResults(const std::vector<std::string>& lines)
{
    TAltProcessor p;
    for (const auto& line : lines) {
        const double ours = p.Parse(line) ? p.Alt : -1;
        const double reference = Reference(line);
        if (std::fabs(ours - reference) > 1e-9 * std::max(1.0, std::fabs(reference)))
            return false;
    }
    return true;
}

void Parser(benchmark::State& state)
{
    const auto lines = Corpus();
    if (!SameResults(lines)) {
        state.SkipWithError("parser and reference disagree");
        return;
    }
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

void SplitInPlaceAndStrtod(benchmark::State& state)
{
    const auto lines = Corpus();
    if (!SameResults(lines)) {
        state.SkipWithError("parser and reference disagree");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        for (const auto& line : lines) {
            const double v = Reference(line);
            if (v >= 0)
                sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}

}  // namespace

BENCHMARK(Parser);
BENCHMARK(SplitInPlaceAndStrtod);

int main(int argc, char** argv)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    const auto rates = benchratio::RunAll(argc, argv);
    benchratio::PrintRatio(rates, "Parser", "SplitInPlaceAndStrtod", "lines/s");
    return 0;
}
