#include "AltChart.h"

#include "platform/NumberFormat.h"

#include <QEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kGrid(64, 64, 64);
constexpr int kMargin = 4;
constexpr int kTick = 4;
constexpr int kMinorTick = 2;
constexpr int kMinorTicks = 4;  // between two major ticks
constexpr int kPointsBeforePlot = 20;

QFont TitleFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setBold(true);
    f.setPointSize(10);
    return f;
}
}  // namespace

QString AltChart::AxisLabel(double value, char decimalSeparator)
{
    // Three decimals, trailing zeros dropped down to one; thousands grouped.
    const long long thousandths = std::llround(std::fabs(value) * 1000.0);
    long long whole = thousandths / 1000;
    int fraction = int(thousandths % 1000);
    QString digits = QString::number(whole);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, decimalSeparator == ',' ? QChar(u'.') : QChar(u','));
    QString decimals = QString::number(fraction).rightJustified(3, u'0');
    while (decimals.size() > 1 && decimals.endsWith(u'0'))
        decimals.chop(1);
    const QString sign = value < 0 && thousandths != 0 ? QStringLiteral("-") : QString();
    return sign + digits + QChar::fromLatin1(decimalSeparator) + decimals + u'm';
}

double AltChart::AxisStep(double range)
{
    const double raw = std::max(range / 8.0, 0.1);
    const double base = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * base * 1.0000001)
            return m * base;
    return 10 * base;
}

int AltChart::LabelStride(int count, double pitch, int labelWidth, int gap)
{
    if (count <= 1)
        return 1;
    const double need = double(labelWidth) + gap;
    if (!(pitch > 0))
        return count;
    const double stride = std::ceil(need / pitch - 1e-9);
    return stride >= count ? count : std::max(1, int(stride));
}

AltChart::AltChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    m_plot.axisMin = 0;
    m_plot.axisMax = 500;
}

void AltChart::SetTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    m_titleHeight = -1;
    m_titleImage = QPixmap();
    Invalidate();
}

void AltChart::Clear()
{
    if (m_plot.current.empty() && m_plot.average.empty())
        return;
    m_plot.current.clear();
    m_plot.average.clear();
    UpdateSeries();
}

void AltChart::Plot(const PlotData& plot)
{
    QStringList labels;
    labels.reserve(qsizetype(plot.labels.size()));
    for (const std::string& l : plot.labels)
        labels.append(QString::fromStdString(l));
    const bool rangeChanged = plot.axisMin != m_plot.axisMin || plot.axisMax != m_plot.axisMax;
    m_plot = plot;
    m_labels = std::move(labels);
    // The picture holds nothing that moves with the samples; it is redrawn only when the
    // range changes or longer labels need a taller strip under the plot.
    if (rangeChanged || (m_frameValid && PlotArea() != m_area))
        Invalidate();
    else
        UpdateSeries();
}

void AltChart::UpdateSeries()
{
    if (!m_frameValid) {
        update();
        return;
    }
    // The plot, and under it the time labels, which stand centred on points inside it.
    const int overhang = QFontMetrics(font()).height();
    update(QRect(QPoint(m_area.left() - overhang, m_area.top()), QPoint(m_area.right() + overhang, height() - 1)));
}

void AltChart::Invalidate()
{
    m_frameValid = false;
    update();
}

void AltChart::resizeEvent(QResizeEvent*)
{
    m_frameValid = false;
}

void AltChart::changeEvent(QEvent* event)
{
    // The label pictures and the frame are drawn in the widget's font.
    if (event->type() == QEvent::FontChange) {
        m_labelImages[0].clear();
        m_labelImages[1].clear();
        Invalidate();
    }
    QWidget::changeEvent(event);
}

QRect AltChart::PlotArea()
{
    const int top = kMargin + TitleHeight();
    // Room for the widest value label beside the plot and the longest time under it. A
    // label already drawn is measured by its picture; the top of the range, which changes
    // with the samples, only by its width, as it is seldom drawn.
    const char sep = platform::NumberFormat::DecimalSeparator();
    const auto width = [this](const QString& text, bool turned) {
        const QHash<QString, QPixmap>& cache = m_labelImages[turned ? 1 : 0];
        if (const auto it = cache.constFind(text); it != cache.cend()) {
            const QSize size = it->deviceIndependentSize().toSize();
            return turned ? size.height() : size.width();
        }
        return LabelWidth(text);
    };
    const int side =
        std::max(width(AxisLabel(m_plot.axisMax, sep), false), width(AxisLabel(m_plot.axisMin, sep), false)) + kTick +
        3 + kMargin;
    int bottom = kMargin + kTick + 3;
    for (const QString& l : m_labels)
        bottom = std::max(bottom, width(l, true) + kTick + 3 + kMargin);
    if (m_labels.isEmpty())
        bottom += width(QStringLiteral("00:00:00"), true);
    return QRect(QPoint(side, top), QPoint(this->width() - 1 - side, height() - 1 - bottom));
}

int AltChart::TitleHeight()
{
    if (m_titleHeight < 0)
        m_titleHeight = m_title.isEmpty() ? 0 : QFontMetrics(TitleFont()).height() + kMargin;
    return m_titleHeight;
}

double AltChart::X(double x) const
{
    const double n = m_plot.current.empty() ? kPointsBeforePlot : double(m_plot.current.size());
    return m_area.left() + (x - 0.5) / n * m_area.width();
}

double AltChart::Y(double y) const
{
    const double span = m_plot.axisMax - m_plot.axisMin;
    if (span <= 0)
        return m_area.bottom();
    return m_area.bottom() - (y - m_plot.axisMin) / span * m_area.height();
}

int AltChart::LabelWidth(const QString& text)
{
    return int(std::ceil(GlyphWidth(m_glyphFont.For(font()), text))) + 2;
}

const QPixmap& AltChart::LabelImage(const QString& text, bool turned)
{
    QHash<QString, QPixmap>& cache = m_labelImages[turned ? 1 : 0];
    if (const auto it = cache.constFind(text); it != cache.cend())
        return *it;
    if (cache.size() > 256)  // labels of times long gone
        cache.clear();
    const QFontMetrics fm(font());
    const qreal dpr = devicePixelRatioF();
    const QSize size(LabelWidth(text), fm.height());
    QPixmap image((turned ? size.transposed() : size) * dpr);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::white);
    if (turned) {
        p.translate(0, size.width());
        p.rotate(-90);
    }
    p.drawGlyphRun(QPointF(0, fm.ascent()), GlyphRun(m_glyphFont.For(font()), text));
    return *cache.insert(text, image);
}

void AltChart::PaintFrame()
{
    const qreal dpr = devicePixelRatioF();
    if (m_frame.size() != size() * dpr)
        m_frame = QPixmap(size() * dpr);
    m_frame.setDevicePixelRatio(dpr);
    m_area = PlotArea();
    m_frameValid = true;

    QPainter p(&m_frame);
    p.fillRect(rect(), Qt::black);
    if (!m_title.isEmpty()) {
        if (m_titleImage.isNull() || m_titleImage.devicePixelRatio() != dpr) {  // drawn once per title
            const QFontMetrics fm(TitleFont());
            m_titleImage = QPixmap(QSize(fm.horizontalAdvance(m_title) + 2, fm.height()) * dpr);
            m_titleImage.setDevicePixelRatio(dpr);
            m_titleImage.fill(Qt::transparent);
            QPainter t(&m_titleImage);
            t.setFont(TitleFont());
            t.setPen(Qt::white);
            t.drawText(QRect(QPoint(0, 0), m_titleImage.deviceIndependentSize().toSize()), Qt::AlignLeft | Qt::AlignTop,
                       m_title);
        }
        p.drawPixmap((width() - int(m_titleImage.deviceIndependentSize().width())) / 2, kMargin, m_titleImage);
    }
    if (m_area.width() < 2 || m_area.height() < 2)
        return;
    const char sep = platform::NumberFormat::DecimalSeparator();

    // Value axes: grid and ticks at every step, four minor ticks between, labels both sides.
    const double step = AxisStep(m_plot.axisMax - m_plot.axisMin);
    const double first = std::ceil(m_plot.axisMin / step - 1e-9) * step;
    const double minor = step / (kMinorTicks + 1);
    // Counted, not summed: a step finer than the precision of the range's own values would
    // never move on. A range has about eight steps; more only come from such a range.
    constexpr int kMaxSteps = 100;
    for (int n = -1; n <= kMaxSteps; ++n) {
        const double v = first + n * step;
        if (!(v <= m_plot.axisMax + step * 1e-6))
            break;
        for (int k = 1; k <= kMinorTicks; ++k) {
            const double m = v + k * minor;
            if (m < m_plot.axisMin || m > m_plot.axisMax)
                continue;
            const int y = int(std::lround(Y(m)));
            p.setPen(Qt::white);
            p.drawLine(m_area.left() - kMinorTick, y, m_area.left(), y);
            p.drawLine(m_area.right(), y, m_area.right() + kMinorTick, y);
        }
        if (v < m_plot.axisMin - step * 1e-6)
            continue;
        const int y = int(std::lround(Y(v)));
        p.setPen(kGrid);
        p.drawLine(m_area.left() + 1, y, m_area.right() - 1, y);
        p.setPen(Qt::white);
        p.drawLine(m_area.left() - kTick, y, m_area.left(), y);
        p.drawLine(m_area.right(), y, m_area.right() + kTick, y);
        const QPixmap& label = LabelImage(AxisLabel(std::fabs(v) < step * 1e-6 ? 0.0 : v, sep), false);
        const QSize size = label.deviceIndependentSize().toSize();
        p.drawPixmap(m_area.left() - kTick - 2 - size.width(), y - size.height() / 2, label);
        p.drawPixmap(m_area.right() + kTick + 2, y - size.height() / 2, label);
    }

    p.setPen(Qt::white);
    p.drawLine(m_area.bottomLeft(), m_area.bottomRight());
    p.drawLine(m_area.topLeft(), m_area.bottomLeft());
    p.drawLine(m_area.topRight(), m_area.bottomRight());
}

void AltChart::paintEvent(QPaintEvent*)
{
    if (!m_frameValid)
        PaintFrame();
    QPainter p(this);
    p.drawPixmap(0, 0, m_frame);  // clipped to what needs repainting
    if (m_area.width() < 2 || m_area.height() < 2)
        return;

    // Bottom axis: the points' own labels, read upwards, ending at the axis; where they
    // would touch, every second, third ... of them, counted back from the newest.
    p.setPen(Qt::white);
    const int count = int(m_labels.size());
    const double pitch = X(2) - X(1);
    const int stride = LabelStride(count, pitch, QFontMetrics(font()).height());
    for (int i = 0; i < count; ++i) {
        const int x = int(std::lround(X(double(i + 1))));
        p.drawLine(x, m_area.bottom(), x, m_area.bottom() + kTick);
        if (!LabelShown(i, count, stride))
            continue;
        const QPixmap& label = LabelImage(m_labels[i], true);
        const QSize size = label.deviceIndependentSize().toSize();
        p.drawPixmap(x - size.width() / 2, m_area.bottom() + kTick + 2, label);
    }
    if (m_plot.current.empty())
        return;
    p.setClipRect(m_area.adjusted(1, 0, 0, 0));
    p.setPen(Qt::NoPen);

    // The current altitudes as a filled area down to the bottom of the axis.
    QPolygonF area;
    area.reserve(qsizetype(m_plot.current.size()) + 2);
    area.append(QPointF(X(1), Y(m_plot.axisMin)));
    for (std::size_t i = 0; i < m_plot.current.size(); ++i)
        area.append(QPointF(X(double(i + 1)), Y(m_plot.current[i])));
    area.append(QPointF(X(double(m_plot.current.size())), Y(m_plot.axisMin)));
    p.setBrush(kBlue);
    p.drawPolygon(area);

    // The average as a red line.
    QPolygonF line;
    line.reserve(qsizetype(m_plot.average.size()));
    for (std::size_t i = 0; i < m_plot.average.size(); ++i)
        line.append(QPointF(X(double(i + 1)), Y(m_plot.average[i])));
    p.setPen(QPen(kRed, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
}

}  // namespace app
