#include "AltChart.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QValueAxis>

#include <cmath>

namespace app {

namespace {
// A tick step of 1, 2 or 5 times a power of ten, never below 0.1, for about eight steps.
double NiceStep(double range)
{
    const double raw = std::max(range / 8.0, 0.1);
    const double base = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * base * 1.0000001)
            return m * base;
    return 10 * base;
}

void StyleValueAxis(QValueAxis* axis)
{
    axis->setLabelsColor(Qt::white);
    axis->setLabelFormat(QStringLiteral("%.1fm"));
    axis->setMinorTickCount(4);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setRange(0, 500);
    axis->setTickInterval(NiceStep(500));
    axis->setLinePenColor(Qt::white);
    axis->setGridLineColor(QColor(64, 64, 64));
    axis->setMinorGridLineVisible(false);
}
}  // namespace

TAltChart::TAltChart(QWidget* parent) : QChartView(parent)
{
    auto* chart = new QChart;
    chart->setBackgroundBrush(Qt::black);
    chart->setPlotAreaBackgroundBrush(Qt::black);
    chart->setPlotAreaBackgroundVisible(true);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    QFont title(QStringLiteral("Arial"));
    title.setBold(true);
    title.setPointSize(10);
    chart->setTitleFont(title);
    chart->setTitleBrush(Qt::white);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    setChart(chart);
    setRubberBand(QChartView::NoRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setDragMode(QGraphicsView::NoDrag);

    currentLine = new QLineSeries(this);
    serAltCurrent = new QAreaSeries(currentLine);
    serAltCurrent->setName(QStringLiteral("Current Altitude"));
    serAltCurrent->setPen(Qt::NoPen);
    serAltCurrent->setBrush(QColor(0, 0, 255));
    serAltAverage = new QLineSeries;
    serAltAverage->setName(QStringLiteral("Average Altitude"));
    serAltAverage->setPen(QPen(QColor(255, 0, 0), 2));
    chart->addSeries(serAltCurrent);
    chart->addSeries(serAltAverage);

    axisBottom = new QCategoryAxis;
    axisBottom->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisBottom->setLabelsAngle(-90);
    axisBottom->setTruncateLabels(false);  // turned labels fit across; Qt would elide them to "..."
    axisBottom->setLabelsColor(Qt::white);
    axisBottom->setLinePenColor(Qt::white);
    axisBottom->setGridLineVisible(false);
    axisBottom->setMinorGridLineVisible(false);
    axisLeft = new QValueAxis;
    axisRight = new QValueAxis;
    StyleValueAxis(axisLeft);
    StyleValueAxis(axisRight);
    axisRight->setGridLineVisible(false);
    axisRight->setTickType(QValueAxis::TicksFixed);
    axisRight->setTickCount(6);
    chart->addAxis(axisBottom, Qt::AlignBottom);
    chart->addAxis(axisLeft, Qt::AlignLeft);
    chart->addAxis(axisRight, Qt::AlignRight);
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(serAltCurrent), static_cast<QAbstractSeries*>(serAltAverage)}) {
        s->attachAxis(axisBottom);
        s->attachAxis(axisLeft);
    }
    // The right axis repeats the left one; an empty series gives it a domain to draw.
    auto* mirror = new QLineSeries;
    mirror->setPen(Qt::NoPen);
    chart->addSeries(mirror);
    mirror->attachAxis(axisBottom);
    mirror->attachAxis(axisRight);
    axisBottom->setRange(0.5, 20.5);
}

void TAltChart::SetTitle(const QString& title) { chart()->setTitle(title); }
QString TAltChart::Title() const { return chart()->title(); }

void TAltChart::Clear()
{
    currentLine->clear();
    serAltAverage->clear();
}

void TAltChart::Plot(const TPlotData& plot)
{
    QList<QPointF> current, average;
    current.reserve(static_cast<qsizetype>(plot.current.size()));
    average.reserve(static_cast<qsizetype>(plot.average.size()));
    for (std::size_t i = 0; i < plot.current.size(); ++i) {
        current.append(QPointF(double(i + 1), plot.current[i]));
        average.append(QPointF(double(i + 1), plot.average[i]));
    }
    currentLine->replace(current);
    serAltAverage->replace(average);
    SetLabels(plot.labels);
    axisBottom->setRange(0.5, double(plot.current.size()) + 0.5);
    SetAxisRange(plot.axisMin, plot.axisMax);
}

void TAltChart::SetAxisRange(double lo, double hi)
{
    for (QValueAxis* axis : {axisLeft, axisRight}) {
        if (axis->min() == lo && axis->max() == hi)
            continue;
        axis->setRange(lo, hi);
        axis->setTickInterval(NiceStep(hi - lo));
    }
}

void TAltChart::SetLabels(const std::vector<std::string>& labels)
{
    QStringList wanted;
    for (const std::string& l : labels)
        wanted.append(QString::fromStdString(l));
    if (wanted == m_labels)
        return;
    m_labels = wanted;
    for (const QString& old : axisBottom->categoriesLabels())
        axisBottom->remove(old);
    // Equal labels are normal (several samples in one second, never-filled entries at
    // midnight); the axis wants distinct ones, so each repeat gets invisible zero-width
    // spaces appended.
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        QString label = wanted[i];
        for (qsizetype j = 0; j < i; ++j)
            if (wanted[j] == wanted[i])
                label += QChar(0x200B);
        axisBottom->append(label, double(i + 1));
    }
    axisBottom->setStartValue(0.5);
}

}  // namespace app
