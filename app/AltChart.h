#pragma once
// The altitude chart: the newest samples of one source as a blue area, its average as a
// red line, their times turned upright under the bottom axis, and altitude axes left and
// right. Black, no legend, no zooming or panning. Painted directly: the background, title,
// value axes and grid are drawn once into a picture and reused until the range, the title,
// the plot area or the size change. A new sample repaints only the plot and the strip of
// time labels under it, the labels drawn from small pictures kept while they are in use.
#include "app/GlyphText.h"
#include "app/Readouts.h"

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace app {

class AltChart : public QWidget {
public:
    explicit AltChart(QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    QString Title() const { return m_title; }
    // Replaces both series by the plot and sets the axes.
    void Plot(const PlotData& plot);
    void Clear();

    // What is charted now: the points of both series, their labels and the axis range
    // (the right axis repeats the left one).
    const PlotData& Plotted() const { return m_plot; }
    QStringList labels() const { return m_labels; }
    double AxisMin() const { return m_plot.axisMin; }
    double AxisMax() const { return m_plot.axisMax; }

    // Value axis labels: "#,##0.0##m" (thousands grouped, one to three decimals).
    static QString AxisLabel(double value, char decimalSeparator);
    // Major step of the value axes: 1, 2 or 5 times a power of ten, at least 0.1, for
    // about eight steps over the range.
    static double AxisStep(double range);
    // Every how many points the bottom axis shows a time, counted back from the newest,
    // so that labels `labelWidth` wide on points `pitch` apart keep at least `gap`
    // pixels between them: 1 when all fit; `count` (the newest alone) at the least.
    static int LabelStride(int count, double pitch, int labelWidth, int gap = kLabelGap);
    // Whether label `index` of `count` shows at that stride: the newest always does.
    static bool LabelShown(int index, int count, int stride) { return (count - 1 - index) % stride == 0; }
    static constexpr int kLabelGap = 2;

    QSize sizeHint() const override { return QSize(340, 300); }
    QSize minimumSizeHint() const override { return QSize(120, 100); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Invalidate();
    void PaintFrame();
    // Repaints what a new set of points changes: the plot and the time labels under it.
    void UpdateSeries();
    // A label drawn once in white on transparent, upright or turned to read upwards; kept
    // while it is in use, since most labels stay from one frame to the next.
    const QPixmap& LabelImage(const QString& text, bool turned);
    // Labels are placed glyph by glyph (GlyphText.h): they hold only digits, separators
    // and a few letters. Width in pixels as LabelImage draws it.
    int LabelWidth(const QString& text);
    QRect PlotArea();
    int TitleHeight();
    double X(double x) const;
    double Y(double y) const;

    QString m_title;
    PlotData m_plot;
    QStringList m_labels;
    QPixmap m_frame;  // background, title, axes, grid and labels
    QHash<QString, QPixmap> m_labelImages[2];  // upright, turned
    bool m_frameValid = false;
    QRect m_area;
    int m_titleHeight = -1;  // measured once per title
    QPixmap m_titleImage;    // drawn once per title
    GlyphFont m_glyphFont;
};

}  // namespace app
