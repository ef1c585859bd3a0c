#include "app/AltChart.h"

#include "Pictures.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(AltChart, AxisLabelsAndSteps)
{
    struct LabelCase {
        double value;
        char separator;
        const char* text;
    };
    const LabelCase labels[] = {
        {0, '.', "0.0m"},        {0.1, '.', "0.1m"},          {1.001, '.', "1.001m"},
        {2.5, '.', "2.5m"},      {12.34, '.', "12.34m"},      {1234.5, '.', "1,234.5m"},
        {1234567, '.', "1,234,567.0m"}, {0.0004, '.', "0.0m"}, {2.5, ',', "2,5m"},
        {1234.5, ',', "1.234,5m"}, {-1.5, '.', "-1.5m"},
    };
    for (const auto& c : labels)
        EXPECT_EQ(app::AltChart::AxisLabel(c.value, c.separator), QString(c.text)) << c.value;

    const std::pair<double, double> steps[] = {{0.5, 0.1}, {1.001, 0.2}, {8, 1}, {35, 5}, {500, 100}, {1500, 200}};
    for (const auto& [range, step] : steps)
        EXPECT_DOUBLE_EQ(app::AltChart::AxisStep(range), step) << range;
}

// The chart as drawn: black, the area blue up to each point, the average a red line,
// white labels beside the plot; the title on top.
TEST(AltChart, DrawsAreaLineAndLabels)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    app::AltChart chart;
    chart.resize(400, 300);
    chart.SetTitle("Free Running Altimeter");
    app::PlotData plot;
    for (int i = 0; i < 5; ++i) {
        plot.current.push_back(i < 4 ? 5.0 : 10.0);
        plot.average.push_back(6.0);
        plot.labels.push_back("12:00:0" + std::to_string(i));
    }
    app::AxisRange(plot.current, plot.axisMin, plot.axisMax);  // 0 .. 15
    chart.Plot(plot);
    EXPECT_EQ(chart.Title(), "Free Running Altimeter");
    EXPECT_EQ(chart.AxisMax(), 15);
    EXPECT_EQ(chart.labels().size(), 5);

    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto colourAt = [&](double xFraction, double yFraction) {
        return QColor(image.pixel(int(xFraction * image.width()), int(yFraction * image.height())));
    };
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(Qt::black));
    // Somewhere inside the plot, low down: blue area; high up: no area.
    EXPECT_EQ(colourAt(0.5, 0.75), QColor(0, 0, 255));
    EXPECT_NE(colourAt(0.45, 0.12), QColor(0, 0, 255));
    // The red average crosses the middle column; white text stands left and right of the
    // plot and under it; blue never leaks outside the plot area.
    bool red = false, whiteLeft = false, whiteRight = false, whiteBottom = false, blueOutside = false;
    for (int y = 0; y < image.height(); ++y) {
        red = red || QColor(image.pixel(image.width() / 2, y)) == QColor(255, 0, 0);
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            const bool white = c.red() > 200 && c.green() > 200 && c.blue() > 200;
            whiteLeft = whiteLeft || (white && x < image.width() / 8);
            whiteRight = whiteRight || (white && x > image.width() * 7 / 8);
            whiteBottom = whiteBottom || (white && y > image.height() * 7 / 8);
            blueOutside = blueOutside || (c == QColor(0, 0, 255) && (x < image.width() / 12 || y > image.height() * 15 / 16));
        }
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(whiteLeft);
    EXPECT_TRUE(whiteRight);
    EXPECT_TRUE(whiteBottom);
    EXPECT_FALSE(blueOutside);

    // Cleared: no series left, the frame stays.
    chart.Clear();
    EXPECT_TRUE(chart.Plotted().current.empty());
    const QImage cleared = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(cleared.pixel(int(0.5 * cleared.width()), int(0.75 * cleared.height()))), QColor(Qt::black));
}

// After new samples with new times (the range unchanged) only the plot and the time
// labels are repainted; what is on the screen then equals a paint of the whole chart.
TEST(AltChart, RepaintOfTheSeriesMatchesAFullPaint)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    app::AltChart chart;
    chart.resize(400, 300);
    chart.SetTitle("Free Running Altimeter");
    const auto plot = [](int first, double top) {
        app::PlotData p;
        for (int i = 0; i < 20; ++i) {
            p.current.push_back(i == 19 ? top : 5.0 + (i + first) % 3);
            p.average.push_back(6.0);
            p.labels.push_back(QString("12:00:%1").arg(first + i, 2, 10, QChar(u'0')).toStdString());
        }
        p.axisMin = 0;
        p.axisMax = 20;
        return p;
    };
    chart.Plot(plot(0, 8));
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    QApplication::processEvents();
    chart.Plot(plot(1, 12));
    QApplication::processEvents();
    const QImage onScreen = chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage full = testsupport::Picture(chart);
    ASSERT_EQ(onScreen.size(), full.size());
    EXPECT_TRUE(onScreen == full);
    // The new times are what is shown: the last label differs from before.
    EXPECT_EQ(chart.labels().back(), "12:00:20");
}

}  // namespace
