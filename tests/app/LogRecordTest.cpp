/*
 * Checks the helpers that turn samples into log lines, altitude text, plot series and the status
 * countdown. Each case compares a whole string or value, so any change of field order, decimals,
 * quoting or separator shows up as a difference. The readout tests also trace which history
 * entries reach the plot and where its axis ends.
 */
#include "app/LogRecord.h"
#include "app/Readouts.h"

#include <gtest/gtest.h>

namespace {

TEST(LogRecord, ProcessedRecordsInBothSeparators)
{
    struct Case {
        double newest, average;
        int gating, hold, averaging;
        const char* node;
        char sep;
        const char* expected;
    };
    // Altitudes get three decimals (2474.6391 gives 2474.639). An empty node drops the last field,
    // and a comma separator quotes the two decimal fields.
    const Case cases[] = {
        {12.345, 12.3, 20, 0, 20, "C", '.', "12.345,12.300,20,0,20,C"},
        {12.345, 12.3, 20, 0, 20, "", '.', "12.345,12.300,20,0,20"},
        {12.345, 12.3, 20, 0, 20, "C", ',', "\"12,345\",\"12,300\",20,0,20,C"},
        {0, 0, 100, 5, 5, "", '.', "0.000,0.000,100,5,5"},
        {2474.6391, 1.25, 10, 1, 10, "H", '.', "2474.639,1.250,10,1,10,H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(app::FormatProcessedLine(c.newest, c.average, c.gating, c.hold, c.averaging, c.node, c.sep), c.expected);
    }
}

TEST(LogRecord, HeaderQuotesEveryItem)
{
    EXPECT_EQ(app::BuildLogHeader(true, true),
              "\"Time (hh:mm:ss.000)\",\"Current Altitude (m)\",\"Average Altitude (m)\",\"Gating Range (%)\","
              "\"Num Hold Last Value Samples\",\"Num Averaging Samples\",\"ASCII Node Identifier\"");
    EXPECT_EQ(app::BuildLogHeader(false, false),
              "\"Current Altitude (m)\",\"Average Altitude (m)\",\"Gating Range (%)\","
              "\"Num Hold Last Value Samples\",\"Num Averaging Samples\"");
    // A quote inside an item is doubled and the item quoted, a tab also forces quotes, and plain
    // or empty items stay bare.
    EXPECT_EQ(app::CommaText({"a\"b", "plain", "", "x\ty"}), "\"a\"\"b\",plain,,\"x\ty\"");
}

TEST(Readouts, FormatAltitudeChoosesDecimalsBeforeRounding)
{
    // Decimals follow the value before rounding: 9.9996 is under 10, so it gets three and prints
    // 10.000, and 99.996 gets two and prints 100.00; a negative value prints as zero.
    const struct {
        double value;
        char sep;
        const char* text;
    } cases[] = {
        {-0.5, '.', "0.000"}, {0, '.', "0.000"},     {9.9996, '.', "10.000"}, {10.0, '.', "10.00"},
        {12.3456, '.', "12.35"}, {99.996, '.', "100.00"}, {100, '.', "100.0"},  {150, '.', "150.0"},
        {12.3456, ',', "12,35"}, {1e6, '.', "1000000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::FormatAltitude(c.value, c.sep), c.text);
    }
}

TEST(Readouts, PlotTakesNewestEntriesAndSetsAxes)
{
    double alts[21] = {};
    platform::TDateTime times[21] = {};
    // A fresh history with averaging 5: five points at 0.001 at midnight.
    app::PlotData fresh = app::BuildPlot(alts, times, 0, 5);
    // Zero altitudes and a zero average are both expected as 0.001.
    EXPECT_EQ(fresh.current, std::vector<double>(5, 0.001));
    EXPECT_EQ(fresh.average, std::vector<double>(5, 0.001));
    EXPECT_EQ(fresh.labels, std::vector<std::string>(5, "00:00:00"));
    EXPECT_DOUBLE_EQ(fresh.axisMax, 1.001);
    EXPECT_DOUBLE_EQ(fresh.axisMin, 0);

    for (int i = 0; i < 21; ++i) {
        alts[i] = i;
        times[i] = platform::EncodeDateTime(2026, 12, 13, 18, 45, i);
    }
    app::PlotData plot = app::BuildPlot(alts, times, 17.5, 10);
    ASSERT_EQ(plot.current.size(), 10u);
    EXPECT_EQ(plot.current.front(), 11);
    EXPECT_EQ(plot.current.back(), 20);
    EXPECT_EQ(plot.average, std::vector<double>(10, 17.5));
    EXPECT_EQ(plot.labels.front(), "18:45:11");
    EXPECT_EQ(plot.labels.back(), "18:45:20");
    EXPECT_DOUBLE_EQ(plot.axisMax, 29);  // 20 + (20 - 11)

    const struct {
        std::vector<double> values;
        double max;
    } axes[] = {{{10.0, 10.2, 10.5}, 11.5}, {{5, 20}, 35}, {{}, 2}, {{0, 0}, 2}, {{3}, 4}};
    for (const auto& a : axes) {
        double lo = -1, hi = -1;
        app::AxisRange(a.values, lo, hi);
        EXPECT_DOUBLE_EQ(lo, 0);
        EXPECT_DOUBLE_EQ(hi, a.max);
    }
}

TEST(Readouts, StatusTextClearedOnFourthTick)
{
    app::StatusCountdown c;
    c.Show();
    EXPECT_FALSE(c.Tick());
    EXPECT_FALSE(c.Tick());
    c.Show();  // set again: the countdown restarts
    EXPECT_FALSE(c.Tick());
    EXPECT_FALSE(c.Tick());
    EXPECT_FALSE(c.Tick());
    // The fourth tick after the latest Show is the first to return true, and later ticks keep
    // returning true.
    EXPECT_TRUE(c.Tick());
    EXPECT_TRUE(c.Tick());
}

}  // namespace
