/*
 * Computes chart and read-out values. FormatAltitude picks the decimals by magnitude and formats
 * through FormatFixed. BuildPlot takes the newest entries of a 21-entry history and passes their
 * altitudes to AxisRange.
 */
#include "Readouts.h"

#include "LogRecord.h"

#include <algorithm>

namespace app {

std::string FormatAltitude(double value, char decimalSeparator)
{
    if (value < 0)
        value = 0;
    const int decimals = value < 10 ? 3 : value < 100 ? 2 : 1;
    return FormatFixed(value, decimals, decimalSeparator);
}

void AxisRange(const std::vector<double>& values, double& axisMin, double& axisMax)
{
    double hi = 0, lo = 0;
    if (!values.empty()) {
        hi = *std::max_element(values.begin(), values.end());
        lo = *std::min_element(values.begin(), values.end());
    }
    if (hi == 0)
        hi = 1;
    double range = hi - lo;
    if (range < 1)
        range = 1;
    axisMin = 0;
    // Values 2..5 give a range of 3 and an axis of 0..8; all zeros give 0..2.
    axisMax = hi + range;
}

PlotData BuildPlot(const double* alts, const platform::TDateTime* times, double average, int n)
{
    PlotData plot;
    n = std::clamp(n, 1, 21);
    auto nonZero = [](double v) { return v == 0 ? 0.001 : v; };
    // An n of 5 takes indexes 16..20, the newest five, oldest first.
    for (int i = 21 - n; i <= 20; ++i) {
        plot.current.push_back(nonZero(alts[i]));
        plot.average.push_back(nonZero(average));
        plot.labels.push_back(platform::FormatDateTime("hh:nn:ss", times[i]));
    }
    AxisRange(plot.current, plot.axisMin, plot.axisMax);
    return plot;
}

}  // namespace app
