// The window's fast displays draw text glyph by glyph and repaint only what changed: these
// tests check that what they draw lands where a fully laid-out paint would put it, and that
// a partial repaint leaves the same picture as a paint of everything.
#include "app/AltChart.h"
#include "app/ComTerminal.h"
#include "app/GlyphText.h"
#include "app/StatusLabel.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The box of the pixels that differ from the top left one (the background); empty when none.
QRect Ink(const QImage& image, const QRect& within = QRect())
{
    const QRect area = within.isNull() ? image.rect() : within & image.rect();
    const QRgb background = image.pixel(area.topLeft());
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage Picture(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(ScreenDrawing, GlyphRunsPlaceOneGlyphACharacter)
{
    QFont font;
    font.setPointSize(9);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    const QString text = QStringLiteral("12,345.6m");
    const QGlyphRun run = app::GlyphRun(raw, text);
    ASSERT_EQ(run.glyphIndexes().size(), text.size());
    for (quint32 glyph : run.glyphIndexes())
        EXPECT_NE(glyph, 0u);  // every character has its glyph
    // Each glyph after the advance of the one before; the width is where the last one ends.
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(run.glyphIndexes());
    double x = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        EXPECT_DOUBLE_EQ(run.positions()[i].x(), x) << i;
        x += advances[i].x();
    }
    EXPECT_DOUBLE_EQ(app::GlyphWidth(raw, text), x);
    // On a fixed pitch: one cell apart.
    const QGlyphRun cells = app::GlyphRun(raw, u"abc", 7);
    ASSERT_EQ(cells.positions().size(), 3);
    EXPECT_EQ(cells.positions()[2], QPointF(14, 0));
    EXPECT_TRUE(app::GlyphRun(raw, u"").glyphIndexes().isEmpty());
}

// The status label draws its text where QLabel lays it out, whatever the alignment; rich
// text and an empty text are left to QLabel.
TEST(ScreenDrawing, StatusLabelDrawsLikeALabel)
{
    struct Case {
        QString text;
        Qt::Alignment align;
    };
    const Case cases[] = {
        {QStringLiteral("Logging [12345]"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Mon, 14-Dec-2026 16:39:29"), Qt::AlignRight | Qt::AlignVCenter},
        {QStringLiteral("COM1:9600,8,N,1"), Qt::AlignCenter},
        {QStringLiteral("<b>bold</b>"), Qt::AlignLeft | Qt::AlignVCenter},
        {QString(), Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const Case& c : cases) {
        QLabel plain;
        app::TStatusLabel fast;
        for (QLabel* l : {&plain, static_cast<QLabel*>(&fast)}) {
            l->setFrameShape(QFrame::Box);
            l->setAlignment(c.align);
            l->setText(c.text);
            l->resize(220, 22);
        }
        const QRect expected = Ink(Picture(plain), plain.contentsRect());
        const QRect drawn = Ink(Picture(fast), fast.contentsRect());
        EXPECT_EQ(drawn.isEmpty(), expected.isEmpty()) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.left() - expected.left()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.right() - expected.right()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.top() - expected.top()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.bottom() - expected.bottom()), 1) << c.text.toStdString();
        // The frame is the label's own.
        EXPECT_EQ(Picture(fast).pixel(0, 0), Picture(plain).pixel(0, 0)) << c.text.toStdString();
    }
}

// Every row is drawn in its own line of the pane, and a row that grows (a line received
// in parts) is drawn again in full.
TEST(ScreenDrawing, TerminalDrawsEachRowAndTheGrowingLine)
{
    app::TComTerminal t;
    t.resize(300, 200);
    const QFontMetrics fm(t.font());
    const int line = fm.lineSpacing();
    const int cell = fm.horizontalAdvance(u'M');
    t.AppendBytes("12.34M\r\n1");
    t.Flush();
    const auto row = [&](int r) {
        const QImage image = t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return Ink(image, QRect(0, r * line, image.width(), line));
    };
    const QRect first = row(0);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_GE(first.width(), 5 * cell);  // six characters, one cell each
    EXPECT_LE(first.width(), 6 * cell + 2);
    const QRect partial = row(1);
    ASSERT_FALSE(partial.isEmpty());
    EXPECT_LE(partial.width(), cell + 1);
    t.AppendBytes("0.5M\r\n");
    t.Flush();
    const QRect whole = row(1);
    EXPECT_EQ(whole.left(), partial.left());
    EXPECT_GE(whole.width(), 4 * cell);  // "10.5M"
    EXPECT_EQ(row(0), first);
    EXPECT_TRUE(row(2).isEmpty());
}

// After new samples with new times (the range unchanged) only the plot and the time
// labels are repainted; what is on the screen then equals a paint of the whole chart.
TEST(ScreenDrawing, ChartRepaintOfTheSeriesMatchesAFullPaint)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    app::TAltChart chart;
    chart.resize(400, 300);
    chart.SetTitle("Free Running Altimeter");
    const auto plot = [](int first, double top) {
        app::TPlotData p;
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
    const QImage full = Picture(chart);
    ASSERT_EQ(onScreen.size(), full.size());
    EXPECT_TRUE(onScreen == full);
    // The new times are what is shown: the last label differs from before.
    EXPECT_EQ(chart.labels().back(), "12:00:20");
}

}  // namespace
