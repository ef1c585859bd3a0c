#pragma once
// The altitude chart: the newest samples of one source as a blue area, its average as a
// red line, time labels turned upright on the bottom axis, and altitude axes left and
// right. Black, no legend, no zooming or panning.
#include "app/Readouts.h"

#include <QChartView>
#include <QStringList>

class QAreaSeries;
class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace app {

class TAltChart : public QChartView {
public:
    explicit TAltChart(QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    QString Title() const;
    // Replaces both series by the plot and sets the axes.
    void Plot(const TPlotData& plot);
    void Clear();

    QAreaSeries* serAltCurrent = nullptr;
    QLineSeries* serAltAverage = nullptr;
    QLineSeries* currentLine = nullptr;  // upper line of the area
    QCategoryAxis* axisBottom = nullptr;
    QValueAxis* axisLeft = nullptr;
    QValueAxis* axisRight = nullptr;
    QStringList labels() const { return m_labels; }

private:
    void SetAxisRange(double lo, double hi);
    void SetLabels(const std::vector<std::string>& labels);

    QStringList m_labels;
};

}  // namespace app
