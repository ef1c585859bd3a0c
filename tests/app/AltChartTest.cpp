#include "app/AltChart.h"

#include "Pictures.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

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

// Whatever changes while the picture of the frame is kept (font, title, range, odd
// samples, one sample, equal samples, fewer points), the screen after the repaint equals
// a paint of the whole chart; samples that are not numbers or far out of range draw
// nothing wrong and never hang.
TEST(AltChart, ScreenAfterAnyChangeMatchesAFullPaint)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    const auto plot = [](std::vector<double> values, double axisMin, double axisMax) {
        app::PlotData p;
        for (std::size_t i = 0; i < values.size(); ++i) {
            p.current.push_back(values[i]);
            p.average.push_back(values[i] / 2);
            p.labels.push_back(QString("12:00:%1").arg(int(i), 2, 10, QChar(u'0')).toStdString());
        }
        p.axisMin = axisMin;
        p.axisMax = axisMax;
        return p;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(app::AltChart&)> change;
    };
    const std::vector<double> usual = {5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        {"larger font",
         [&](app::AltChart& c) {
             QFont f = c.font();
             f.setPointSize(14);
             c.setFont(f);
             c.Plot(plot(usual, 0, 20));
         }},
        {"new title", [&](app::AltChart& c) { c.SetTitle("Ping Mode \u00c4ltimeter \u05d0\u05d1"); }},
        {"no title", [&](app::AltChart& c) { c.SetTitle(QString()); }},
        {"new range", [&](app::AltChart& c) { c.Plot(plot(usual, 0, 1234567)); }},
        {"not numbers", [&](app::AltChart& c) { c.Plot(plot({5, nan, 7, inf, -inf, 9}, 0, 20)); }},
        {"range not a number", [&](app::AltChart& c) { c.Plot(plot(usual, nan, nan)); }},
        {"range infinite", [&](app::AltChart& c) { c.Plot(plot({1e308, 1e308}, 0, inf)); }},
        {"huge values", [&](app::AltChart& c) { c.Plot(plot({1e300, -1e300, 1e30, 5}, 0, 20)); }},
        {"range finer than its magnitude", [&](app::AltChart& c) { c.Plot(plot(usual, 1e20, 1e20 + 16384)); }},
        {"one sample", [&](app::AltChart& c) { c.Plot(plot({7}, 0, 20)); }},
        {"equal samples", [&](app::AltChart& c) { c.Plot(plot(std::vector<double>(21, 3), 0, 20)); }},
        {"no samples", [&](app::AltChart& c) { c.Plot(plot({}, 0, 20)); }},
        {"cleared", [&](app::AltChart& c) { c.Clear(); }},
    };
    const auto start = [&](app::AltChart& chart) {
        chart.resize(400, 300);
        chart.SetTitle("Free Running Altimeter");
        chart.Plot(plot(usual, 0, 20));
    };
    for (const Case& c : cases) {
        app::AltChart chart;
        start(chart);
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
        QApplication::processEvents();
        c.change(chart);
        QApplication::processEvents();
        const QImage onScreen = chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // The same chart drawn from scratch: nothing kept from before the change.
        app::AltChart fresh;
        start(fresh);
        c.change(fresh);
        const QImage full = testsupport::Picture(fresh);
        ASSERT_EQ(onScreen.size(), full.size()) << c.name;
        EXPECT_TRUE(onScreen == full) << c.name;
    }
}

// Sizes from nothing to tiny to large draw without fault, and the screen follows.
TEST(AltChart, AnySizeDraws)
{
    app::AltChart chart;
    app::PlotData p;
    p.current = {1, 2, 3};
    p.average = {2, 2, 2};
    p.labels = {"12:00:00", "12:00:01", "12:00:02"};
    p.axisMax = 6;
    chart.Plot(p);
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(3, 200), QSize(200, 3), QSize(40, 40), QSize(2000, 1500)}) {
        chart.resize(size);
        QApplication::processEvents();
        const QImage full = testsupport::Picture(chart);
        EXPECT_EQ(full.size(), chart.size());
        if (size.isEmpty())
            continue;
        const QImage onScreen = chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(onScreen.copy(chart.rect()) == full) << size.width() << "x" << size.height();
    }
}

// Every how many points a time label shows: all when they fit, otherwise as few skipped
// as keep a gap between them; the newest always shows.
TEST(AltChart, LabelStrideKeepsLabelsApart)
{
    struct Case {
        int count;
        double pitch;
        int labelWidth;
        int stride;
    };
    const Case cases[] = {
        {20, 30, 13, 1}, {20, 15, 13, 1}, {20, 14.9, 13, 2}, {20, 7.5, 13, 2}, {20, 7.4, 13, 3},
        {20, 3.75, 13, 4}, {20, 1, 13, 15}, {20, 0.5, 13, 20}, {20, 0, 13, 20}, {20, -3, 13, 20},
        {1, 0.1, 13, 1}, {0, 5, 13, 1}, {5, 100, 13, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::AltChart::LabelStride(c.count, c.pitch, c.labelWidth), c.stride)
            << c.count << " points " << c.pitch << " apart";

    // Shown at stride 4 of 10: the newest and every fourth before it.
    std::vector<int> shown;
    for (int i = 0; i < 10; ++i)
        if (app::AltChart::LabelShown(i, 10, 4))
            shown.push_back(i);
    EXPECT_EQ(shown, (std::vector<int>{1, 5, 9}));
}

// At any width the upright times under the plot stand apart, each on its own point's
// tick, evenly every so many points back from the newest, and no more points are skipped
// than needed to keep them apart.
TEST(AltChart, TimeLabelsStandApartOnTheirTicksWithTheNewestShown)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    app::PlotData plot;
    for (int i = 0; i < 20; ++i) {
        plot.current.push_back(5.0);
        plot.average.push_back(5.0);
        plot.labels.push_back(QString("12:00:%1").arg(i + 10).toStdString());
    }
    plot.axisMin = 0;
    plot.axisMax = 10;
    const auto white = [](QRgb c) { return qRed(c) > 128 && qGreen(c) > 128 && qBlue(c) > 128; };
    for (const int width : {200, 260, 330, 420, 530, 700, 1000}) {
        app::AltChart chart;
        chart.resize(width, 300);
        chart.Plot(plot);
        const QImage image = testsupport::Picture(chart);
        const int labelWidth = QFontMetrics(chart.font()).height();
        // The bottom of the plot: the lowest row of the blue area, from the first point to the last.
        int axis = -1, left = -1, right = -1;
        for (int y = image.height() - 1; y >= 0 && axis < 0; --y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == qRgb(0, 0, 255)) {
                    axis = y;
                    left = left < 0 ? x : left;
                    right = x;
                }
        ASSERT_GE(axis, 0) << width;
        // The ticks of the points, two rows under the axis.
        std::vector<int> ticks;
        for (int x = left - 1; x <= right + 1; ++x)
            if (white(image.pixel(x, axis + 2)))
                ticks.push_back(x);
        ASSERT_EQ(ticks.size(), 20u) << width;
        const double pitch = double(ticks.back() - ticks.front()) / 19;
        // The labels: runs of columns with white in a band under the ticks.
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < image.width(); ++x) {
            bool ink = false;
            for (int y = axis + 8; y < axis + 30 && y < image.height(); ++y)
                ink = ink || white(image.pixel(x, y));
            if (ink && !runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else if (ink)
                runs.push_back({x, x});
        }
        ASSERT_FALSE(runs.empty()) << width;
        std::vector<int> onTick;
        for (const auto& [from, to] : runs) {
            EXPECT_LE(to - from + 1, labelWidth) << width << ": labels run together at " << from;
            const double centre = (from + to) / 2.0;
            int nearest = 0;
            for (int i = 1; i < 20; ++i)
                if (std::abs(ticks[i] - centre) < std::abs(ticks[nearest] - centre))
                    nearest = i;
            EXPECT_LE(std::abs(ticks[nearest] - centre), 3.0) << width << ": label off its tick at " << from;
            onTick.push_back(nearest);
        }
        ASSERT_EQ(onTick.back(), 19) << width << ": the newest time is not shown";
        const int stride = onTick.size() > 1 ? onTick[1] - onTick[0] : 20;
        for (std::size_t i = 1; i < onTick.size(); ++i)
            EXPECT_EQ(onTick[i] - onTick[i - 1], stride) << width;
        EXPECT_LT(onTick.front(), stride) << width << ": room for one more left out";
        if (stride > 1)
            EXPECT_LT((stride - 1) * pitch, labelWidth + app::AltChart::kLabelGap) << width << ": more skipped than needed";
    }
}

}  // namespace
