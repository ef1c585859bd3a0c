#pragma once
// What the read-outs, the chart and the status line show, computed without widgets:
// altitude texts, the points and labels charted for one history, the axis range and
// the countdown that clears a status text.
#include "platform/DateTime.h"

#include <string>
#include <vector>

namespace app {

// Negative values show as 0; below 10 three decimals, below 100 two, otherwise one. The
// branch is chosen on the unrounded value, so 9.9996 gives "10.000".
std::string FormatAltitude(double value, char decimalSeparator);

// The chart of one history: N points (x = 1..N) of the newest N entries, oldest first.
struct PlotData {
    std::vector<double> current;      // entry altitudes, 0 plotted as 0.001
    std::vector<double> average;      // the history's average at every point, 0 as 0.001
    std::vector<std::string> labels;  // entry times "hh:mm:ss"
    double axisMin = 0;
    double axisMax = 1;
};

// alts/times: the 21 entries of a history, oldest first; n: the averaging count (1..21).
PlotData BuildPlot(const double* alts, const platform::TDateTime* times, double average, int n);

// Axis range over the current series: 0 .. Max + Range, Max 0 taken as 1, Range at least 1.
void AxisRange(const std::vector<double>& values, double& axisMin, double& axisMax);

// A status text stays for three timer ticks and is cleared on the fourth.
class StatusCountdown {
public:
    void Show() { m_count = 3; }
    // One timer tick; true when the text is to be blanked now.
    bool Tick()
    {
        if (m_count > 0) {
            --m_count;
            return false;
        }
        return true;
    }
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

}  // namespace app
