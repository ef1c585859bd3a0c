#pragma once
// Gated, held and averaged histories of every source the program hears: the
// free-running altimeter, the "Z"-interrogated altimeter and nodes A to H. The main
// window owns one and calls these operations; the logic needs no display.
#include "app/AltimeterDefs.h"
#include "platform/DateTime.h"

#include <array>
#include <cstdint>

struct TAltSample {
    double Alt = 0;
    platform::TDateTime Time = 0;
};

struct TAltHistory {
    static constexpr int kSize = 21;
    static constexpr int kNewest = kSize - 1;  // oldest at 0
    std::array<TAltSample, kSize> Samples{};
    double Average = 0;
    int32_t HoldCount = 0;
    bool Valid = false;
};

namespace app {

// The histories with their three processing settings, and the operations on them.
class AltHistories {
public:
    std::array<TAltHistory, 8> NodeHistory{};
    TAltHistory ZHistory{};
    TAltHistory FreeRunHistory{};

    // Indexes into GatingPercents, HoldCounts and AveragingCounts. The loading step keeps
    // them inside their tables; the lookups below clamp as a last guard.
    uint8_t Gating = 1;
    uint8_t Hold = 0;
    uint8_t Averaging = 3;

    static void ResetHistory(TAltHistory& h);
    // Stores one altitude: gate against the previous newest entry, hold the last good
    // value for up to the hold count, then recompute the average. Time stamps are "now".
    void AddSample(TAltHistory& h, double alt) const;
    static void CalcAverage(TAltHistory& h, uint8_t n);
    // Recomputes the averages of the valid histories that belong to the mode; in ASCII
    // interrogation those of the nodes in `nodes`.
    void RecalcAverages(TAltMode mode, TNodeSet nodes);
    void ResetUnselectedNodes(TNodeSet nodes);
    void ResetAllNodes() { ResetUnselectedNodes(0); }

    uint8_t GatingPercent() const;
    uint8_t HoldCount() const;
    uint8_t AveragingCount() const;

private:
    static void ShiftHistory(TAltHistory& h);
    bool InGate(double previous, double alt) const;
};

}  // namespace app
