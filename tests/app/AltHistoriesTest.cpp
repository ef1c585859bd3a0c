/*
 * Drives app::AltHistories with a counting clock and checks what each history stores and averages.
 * AddSample puts the newest entry in Samples[20], applies the gating and hold settings, and
 * updates the history's average. RecalcAverages recomputes after Averaging changes, picking
 * histories by mode and, for ASCII interrogation, by node mask. The tests also cover the resets
 * and how the accessors limit out-of-range settings.
 */
#include "app/AltHistories.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that moves one second per reading, so every stored entry has its own time.
class AltHistoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One step of 1/86400 per call, so each read of the clock is a second later than the last.
        // Comparing a sample's Time with LastNow() therefore only holds if nothing read the clock
        // after the sample was stamped.
        platform::SetNowSource([this] { return m_now += 1.0 / 86400; });
    }
    // Clears the source so later tests do not use this counter.
    void TearDown() override { platform::SetNowSource({}); }

    double LastNow() const { return m_now; }

    double m_now = 46000;
};

TEST_F(AltHistoriesTest, FirstValueAfterResetCountsZerosInTheAverage)
{
    app::AltHistories h;
    h.Averaging = 0;  // 5 samples
    h.AddSample(h.FreeRunHistory, 12.0);
    const TAltHistory& f = h.FreeRunHistory;
    EXPECT_TRUE(f.Valid);
    EXPECT_EQ(f.Samples[20].Alt, 12.0);
    EXPECT_DOUBLE_EQ(f.Samples[20].Time, LastNow());
    // 12 over five samples with four zeros gives 12 / 5 = 2.4.
    EXPECT_DOUBLE_EQ(f.Average, 2.4);
    EXPECT_EQ(f.Samples[19].Alt, 0);
}

struct Step {
    double input;
    double stored;
    int holdCount;
};

TEST_F(AltHistoriesTest, GatingAndHoldSequences)
{
    struct Scenario {
        const char* name;
        uint8_t gating, hold;
        std::vector<Step> steps;
    } scenarios[] = {
        {"hold two, gate 10%", 0, 2,
         {{10.0, 10.0, 0}, {9.5, 9.5, 0}, {12.0, 9.5, 1}, {12.5, 9.5, 2}, {13.0, 13.0, 0}, {13.5, 13.5, 0}}},
        {"zero is held, then stored", 0, 2,
         {{10.0, 10.0, 0}, {0.0, 10.0, 1}, {0.0, 10.0, 2}, {0.0, 0.0, 0}, {10.0, 0.0, 1}, {10.0, 0.0, 2}, {10.0, 10.0, 0}}},
        {"hold 0 stores everything", 0, 0, {{10.0, 10.0, 0}, {12.0, 12.0, 0}, {0.0, 0.0, 0}, {50.0, 50.0, 0}}},
        {"exact gate bounds are outside", 0, 1, {{10.0, 10.0, 0}, {9.0, 10.0, 1}, {11.0, 11.0, 0}}},
        {"upper bound exclusive", 0, 1, {{10.0, 10.0, 0}, {11.0, 10.0, 1}, {10.99, 10.99, 0}}},
        {"gating 100%", 9, 5, {{10.0, 10.0, 0}, {0.001, 0.001, 0}, {0.0015, 0.0015, 0}, {0.003, 0.0015, 1}}},
        {"gating 100% stays inside (0, 20)", 9, 5, {{10.0, 10.0, 0}, {19.99, 19.99, 0}, {39.9, 39.9, 0}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        app::AltHistories h;
        h.Gating = s.gating;
        h.Hold = s.hold;
        TAltHistory& node = h.NodeHistory[2];
        for (const Step& step : s.steps) {
            h.AddSample(node, step.input);
            EXPECT_DOUBLE_EQ(node.Samples[20].Alt, step.stored) << "input " << step.input;
            EXPECT_EQ(node.HoldCount, step.holdCount) << "input " << step.input;
            EXPECT_DOUBLE_EQ(node.Samples[20].Time, LastNow()) << "a held entry carries the time of storing";
        }
    }
}

TEST_F(AltHistoriesTest, AveragingChangeRecomputesOnlyValidHistoriesOfTheMode)
{
    app::AltHistories h;
    for (int i = 1; i <= 20; ++i) {
        h.AddSample(h.NodeHistory[0], i);
        h.AddSample(h.NodeHistory[1], 2.0 * i);
        h.AddSample(h.ZHistory, 3.0 * i);
    }
    EXPECT_DOUBLE_EQ(h.NodeHistory[0].Average, 10.5);
    h.Averaging = 0;  // 20 -> 5 samples
    h.RecalcAverages(amASCIIInterrogate, 0b00000001);
    // Five samples: the mean of 16 to 20 is 18. Node B (2..40) keeps its 20-sample mean 21 because
    // only bit 0 is set.
    EXPECT_DOUBLE_EQ(h.NodeHistory[0].Average, 18.0);
    EXPECT_DOUBLE_EQ(h.NodeHistory[1].Average, 21.0) << "node B is not in the set";
    EXPECT_DOUBLE_EQ(h.ZHistory.Average, 31.5) << "other modes are left alone";
    EXPECT_DOUBLE_EQ(h.NodeHistory[5].Average, 0) << "invalid histories keep 0";

    h.RecalcAverages(amASCIIInterrogate, 0);
    EXPECT_DOUBLE_EQ(h.NodeHistory[1].Average, 21.0);
    h.RecalcAverages(amZInterrogate, 0);
    // The Z history is recomputed even with mask 0: the last five of 3, 6, ..., 60 average 54.
    EXPECT_DOUBLE_EQ(h.ZHistory.Average, 54.0);
    h.AddSample(h.FreeRunHistory, 5);
    h.Averaging = 1;
    h.RecalcAverages(amFreeRunning, 0);
    // One sample of 5 averaging to 0.5 means Averaging 1 takes ten samples, the nine zeros
    // included.
    EXPECT_DOUBLE_EQ(h.FreeRunHistory.Average, 0.5);
}

TEST_F(AltHistoriesTest, ResetsAndOutOfRangeIndexes)
{
    app::AltHistories h;
    for (int node = 0; node < 8; ++node)
        h.AddSample(h.NodeHistory[node], 7);
    // Bits 0 and 2 keep nodes A and C, and reset nodes have their newest altitude and time
    // cleared.
    h.ResetUnselectedNodes(0b00000101);  // keep A and C
    EXPECT_TRUE(h.NodeHistory[0].Valid);
    EXPECT_FALSE(h.NodeHistory[1].Valid);
    EXPECT_TRUE(h.NodeHistory[2].Valid);
    EXPECT_EQ(h.NodeHistory[1].Samples[20].Alt, 0);
    EXPECT_EQ(h.NodeHistory[1].Samples[20].Time, 0);
    h.ResetAllNodes();
    for (const auto& node : h.NodeHistory) {
        EXPECT_FALSE(node.Valid);
        EXPECT_EQ(node.Average, 0);
    }

    h.Gating = 200;
    h.Hold = 200;
    h.Averaging = 200;
    // Values of 200 are limited to 100%, a hold of 5 and 20 samples.
    EXPECT_EQ(h.GatingPercent(), 100);
    EXPECT_EQ(h.HoldCount(), 5);
    EXPECT_EQ(h.AveragingCount(), 20);
}

}  // namespace
