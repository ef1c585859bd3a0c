/*
 * Paints a row of seven-segment cells. Cells turns the text into one entry per character, holding
 * its segment bits and a decimal-point flag. paintEvent pads that list on the left up to the set
 * cell count and scales the cells down only when they overflow the width. It then fills every
 * segment rectangle in the lit or unlit colour, so unlit segments stay visible. The setters store
 * text, colours and sizes and request a repaint or a new layout.
 */
#include "LedLabel.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace app {

namespace {
// One cell: its character's segments and whether its decimal point is lit.
struct Cell {
    unsigned segments = 0;
    bool point = false;
};

std::vector<Cell> Cells(const QString& text)
{
    std::vector<Cell> cells;
    for (QChar c : text) {
        if (c == u'.' || c == u',') {
            // A point starts a blank cell of its own when no cell comes before it or that cell's
            // point is already lit: ".5" gives a blank cell with its point lit, then 5, and "1.."
            // gives 1 with its point, then a blank cell with its point.
            if (cells.empty() || cells.back().point)
                cells.push_back({});
            cells.back().point = true;
            continue;
        }
        cells.push_back({LedLabel::Segments(c), false});
    }
    return cells;
}
}  // namespace

LedLabel::LedLabel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

unsigned LedLabel::Segments(QChar c)
{
    //                                 0     1     2     3     4     5     6     7     8     9
    static const unsigned digits[] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    if (c >= u'0' && c <= u'9')
        return digits[c.unicode() - u'0'];
    if (c == u'-')
        return 0x40;
    return 0;
}

void LedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void LedLabel::setColours(const QColor& lit, const QColor& unlit, const QColor& background)
{
    m_lit = lit;
    m_unlit = unlit;
    m_background = background;
    update();
}

void LedLabel::setCells(int cells)
{
    m_cells = std::max(1, cells);
    updateGeometry();
}

void LedLabel::setCellSize(int height, int width)
{
    m_cellHeight = std::max(5, height);
    m_cellWidth = std::max(3, width);
    updateGeometry();
}

QSize LedLabel::sizeHint() const { return QSize(m_cells * (m_cellWidth + 3) + 6, m_cellHeight + 6); }
QSize LedLabel::minimumSizeHint() const { return QSize(m_cellWidth * 2, m_cellHeight + 6); }

void LedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);

    std::vector<Cell> cells = Cells(m_text);
    // More cells than m_cells widen the row instead of cutting the text: 9 digits with 7 cells
    // draws 9.
    const int count = std::max<int>(m_cells, static_cast<int>(cells.size()));
    if (static_cast<int>(cells.size()) < count)  // right-aligned: blank cells first
        cells.insert(cells.begin(), count - cells.size(), Cell{});

    // Cells at their set size, shrunk only when they do not fit; whole pixels keep them crisp.
    int w = m_cellWidth, h = m_cellHeight, gap = 3;
    // With the defaults, 11 wide with a gap of 3, 7 cells need 98 pixels; at width 80 there are
    // 74, so the scale is about 0.755, giving w 8, h 13 and gap 2.
    if (count * (w + gap) > width() - 6) {
        const double scale = (width() - 6.0) / (count * (w + gap));
        w = std::max(1, int(w * scale));
        h = std::max(3, int(h * scale));
        gap = std::max(1, int(gap * scale));
    }
    h = std::min(h, height() - 4);
    const int t = std::max(1, h / 8);  // segment thickness
    // The start is chosen so the last cell ends 3 pixels from the right edge; one gap is added
    // back because no gap follows the last cell.
    int x = width() - 3 - count * (w + gap) + gap;
    const int y = (height() - h) / 2;
    // half is the height of each upper and lower half of the digit; the middle bar sits at y +
    // half and the bottom bar at y + 2 * half.
    const int half = (h - t) / 2;

    for (const Cell& cell : cells) {
        const unsigned s = cell.segments;
        auto fill = [&](int bit, int rx, int ry, int rw, int rh) {
            p.fillRect(QRect(rx, ry, rw, rh), (s & (1u << bit)) ? m_lit : m_unlit);
        };
        const int inner = std::max(1, w - 2 * t - 2);
        fill(0, x + t + 1, y, inner, t);                       // a
        fill(1, x + w - t, y + t + 1, t, half - t - 1);        // b
        fill(2, x + w - t, y + half + t + 1, t, half - t - 1); // c
        fill(3, x + t + 1, y + 2 * half, inner, t);            // d
        fill(4, x, y + half + t + 1, t, half - t - 1);         // e
        fill(5, x, y + t + 1, t, half - t - 1);                // f
        fill(6, x + t + 1, y + half, inner, t);                // g
        p.fillRect(QRect(x + w + (gap - t) / 2, y + 2 * half, t, t), cell.point ? m_lit : m_unlit);
        x += w + gap;
    }
}

}  // namespace app
