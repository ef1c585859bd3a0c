/*
 * Filters altitude readings into fixed-size histories: one free-running history, one per node 0-7
 * and one for Z interrogation. AddSample shifts a history one place and fills its last slot. A
 * reading within the gating percent of the previous one is taken. A reading outside it repeats the
 * previous altitude for up to HoldCount() readings and is then taken anyway. Each sample then
 * updates the history's average over its last AveragingCount() samples.
 */
#include "AltHistories.h"

#include <algorithm>

namespace app {

namespace {
template <typename Table>
auto Lookup(const Table& table, uint8_t index)
{
    // An index past the table's end picks its last entry, so with four entries an index of 9 reads
    // entry 3.
    return table[std::min<size_t>(index, table.size() - 1)];
}
}  // namespace

uint8_t AltHistories::GatingPercent() const { return Lookup(AltimeterDefs::GatingPercents, Gating); }
uint8_t AltHistories::HoldCount() const { return Lookup(AltimeterDefs::HoldCounts, Hold); }
uint8_t AltHistories::AveragingCount() const { return Lookup(AltimeterDefs::AveragingCounts, Averaging); }

void AltHistories::ResetHistory(TAltHistory& h) { h = TAltHistory{}; }

void AltHistories::ShiftHistory(TAltHistory& h)
{
    std::copy(h.Samples.begin() + 1, h.Samples.end(), h.Samples.begin());
}

bool AltHistories::InGate(double previous, double alt) const
{
    const double g = GatingPercent();
    const double low = 1 - g / 100;
    const double high = 1 + g / 100;
    // The bounds are exclusive: at 10%, a previous value of 100 admits only 90 < alt < 110, and a
    // previous value of 0 admits nothing.
    return previous * low < alt && alt < previous * high;
}

void AltHistories::AddSample(TAltHistory& h, double alt) const
{
    ShiftHistory(h);
    const TAltSample previous = h.Samples[TAltHistory::kNewest - 1];
    TAltSample& newest = h.Samples[TAltHistory::kSize - 1];
    const platform::TDateTime now = platform::Now();
    if (alt != 0 && InGate(previous.Alt, alt)) {
        newest = {alt, now};
        h.HoldCount = 0;
    } else if (h.Valid && HoldCount() > h.HoldCount) {
        newest = {previous.Alt, now};
        ++h.HoldCount;
    } else {
        newest = {alt, now};
        h.HoldCount = 0;
        h.Valid = true;
    }
    CalcAverage(h, AveragingCount());
}

void AltHistories::CalcAverage(TAltHistory& h, uint8_t n)
{
    // Clamping keeps the divisor above zero and the loop inside the history.
    n = std::clamp<uint8_t>(n, 1, TAltHistory::kSize);
    double sum = 0;
    for (int k = TAltHistory::kSize - n; k < TAltHistory::kSize; ++k)
        sum += h.Samples[k].Alt;
    h.Average = sum / n;
}

void AltHistories::RecalcAverages(TAltMode mode, TNodeSet nodes)
{
    const uint8_t n = AveragingCount();
    auto recalc = [n](TAltHistory& h) {
        if (h.Valid)
            CalcAverage(h, n);
    };
    switch (mode) {
    case amFreeRunning:
        recalc(FreeRunHistory);
        break;
    case amASCIIInterrogate:
        for (int node = 0; node < 8; ++node)
            if (AltimeterDefs::NodeInSet(nodes, node))
                recalc(NodeHistory[node]);
        break;
    case amZInterrogate:
        recalc(ZHistory);
        break;
    }
}

void AltHistories::ResetUnselectedNodes(TNodeSet nodes)
{
    for (int node = 0; node < 8; ++node)
        if (!AltimeterDefs::NodeInSet(nodes, node))
            ResetHistory(NodeHistory[node]);
}

}  // namespace app
