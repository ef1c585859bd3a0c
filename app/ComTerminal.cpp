/*
 * Shows received port bytes as a read-only, fixed-pitch terminal with mouse selection and copying.
 * TerminalFilter turns bytes into text by dropping escape sequences and control bytes and by
 * expanding tabs and backspaces; its state carries over between calls, so a sequence split across
 * chunks is still removed. AppendBytes adds filtered text to a pending buffer and starts a
 * single-shot timer, and Flush moves that buffer into the rows, trims them to kRows and scrolls to
 * the end. Each row has a cached glyph run at the same index. A selection is an anchor cell and an
 * end cell, and an anchor row below 0 means there is none.
 */
#include "ComTerminal.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace app {

QString TerminalFilter::Filter(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes) {
        switch (m_state) {
        case State::Esc:
            // After ESC, '[' opens a control sequence and ']' an operating-system command; any
            // other byte ends a two-byte escape and is dropped.
            m_state = c == '[' ? State::Csi : c == ']' ? State::Osc : State::Text;
            continue;
        case State::Csi:
            // A control sequence ends at its final byte; for example, ESC [ 3 1 m is removed up to
            // and including the 'm'.
            if (c >= 0x40 && c <= 0x7E)
                m_state = State::Text;
            continue;
        case State::Osc:
            // An OSC ends at BEL or at ESC '\'; an ESC followed by any other byte stays inside the
            // OSC.
            if (c == 0x07)
                m_state = State::Text;
            else if (c == 0x1B)
                m_state = State::OscEsc;
            continue;
        case State::OscEsc:
            m_state = c == '\\' ? State::Text : State::Osc;
            continue;
        case State::Text:
            break;
        }
        if (c == 0x1B) {
            m_state = State::Esc;
        } else if (c == '\n') {
            out += QChar(u'\n');
            m_column = 0;
        } else if (c == '\t') {
            // Pads to the next multiple of 8 with at least one space: column 3 gets 5 spaces,
            // column 8 gets 8.
            do {
                out += QChar(u' ');
                ++m_column;
            } while (m_column % 8);
        } else if (c == '\b') {
            // This erases only a character from this call's output on the current line; one from
            // an earlier call or before a line end stays.
            if (!out.isEmpty() && out.back() != QChar(u'\n')) {
                out.chop(1);
                --m_column;
            }
        } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
            out += QChar(static_cast<char16_t>(c));  // Latin-1
            ++m_column;
        }
    }
    return out;
}

ComTerminal::ComTerminal(QWidget* parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    // paintEvent fills its whole rectangle, so no background erase is needed.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    // Every character is placed at the width of 'M', so a font that is not fixed-pitch is replaced
    // by the system fixed font.
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, [this] { Flush(); });
    AdjustScrollBars();
}

void ComTerminal::AppendBytes(std::string_view bytes)
{
    m_pending += m_filter.Filter(bytes);
    // Only the newest rows can be seen: drop older pending lines at once.
    qsizetype lines = m_pending.count(QChar(u'\n'));
    if (lines > kRows + 1) {
        qsizetype pos = 0;
        // Each step moves pos past the next line end. Example: with kRows + 4 line ends, 3 leading
        // lines are cut and kRows + 1 remain.
        for (qsizetype skip = lines - kRows - 1; skip > 0; --skip)
            pos = m_pending.indexOf(QChar(u'\n'), pos) + 1;
        m_pending.remove(0, pos);
    }
    // Only the first append starts the timer; later appends only add text, so a steady stream is
    // drawn once per kOwnFlushMs and the wait is never extended.
    if (!m_flushQueued) {
        m_flushQueued = true;
        m_frame.start(kOwnFlushMs);
    }
}

void ComTerminal::Flush()
{
    m_flushQueued = false;
    m_frame.stop();
    if (m_pending.isEmpty())
        return;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_pending.indexOf(QChar(u'\n'), start);
        m_rows.back() += QStringView(m_pending).mid(start, end < 0 ? -1 : end - start);
        m_widest = std::max(m_widest, int(m_rows.back().size()));
        if (end < 0)
            break;
        // Each line end starts a new row and an empty glyph run together, keeping both lists the
        // same length.
        m_rows.emplace_back();
        m_glyphs.emplace_back();
        start = end + 1;
    }
    m_pending.clear();
    int dropped = 0;
    while (int(m_rows.size()) > kRows) {
        m_rows.pop_front();
        m_glyphs.pop_front();
        ++dropped;
    }
    if (dropped > 0) {
        // A dropped row may have been the widest, so the width is recounted.
        m_widest = 0;
        for (const QString& row : m_rows)
            m_widest = std::max(m_widest, int(row.size()));
        // The selection stays on its text while the rows move up.
        m_anchor.ry() -= dropped;
        m_end.ry() -= dropped;
        // Example: a selection from row 2 to row 5 with 3 rows dropped starts at row -1, so it
        // moves to (0, 0) and ends at row 2.
        if (m_end.y() < 0)
            m_anchor = m_end = QPoint(-1, -1);
        else if (m_anchor.y() < 0)
            m_anchor = QPoint(0, 0);
    }
    AdjustScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

QString ComTerminal::toPlainText() const
{
    QString text;
    for (const QString& row : m_rows) {
        // Line ends go only between rows, never after the last.
        if (&row != &m_rows.front())
            text += u'\n';
        text += row;
    }
    return text;
}

std::pair<int, int> ComTerminal::SelectedColumns(int row) const
{
    // The columns are half-open, [from, to); they are empty when there is no selection or when the
    // anchor equals the end.
    if (m_anchor == m_end || m_anchor.y() < 0)
        return {0, 0};
    QPoint a = m_anchor, b = m_end;
    if (b.y() < a.y() || (b.y() == a.y() && b.x() < a.x()))
        std::swap(a, b);
    if (row < a.y() || row > b.y())
        return {0, 0};
    const int length = int(m_rows[size_t(row)].size());
    const int from = row == a.y() ? std::min(a.x(), length) : 0;
    // A selection that runs on past a row takes its line end too (one column more).
    const int to = row == b.y() ? std::min(b.x(), length) : length + 1;
    // Example: with anchor (2,0), end (3,1) and row 0 five long, row 0 gives {2,6} and row 1 gives
    // {0,3}.
    return {from, std::max(from, to)};
}

QString ComTerminal::SelectedText() const
{
    QString text;
    for (int row = 0; row < RowCount(); ++row) {
        const auto [from, to] = SelectedColumns(row);
        const QString& r = m_rows[size_t(row)];
        text += r.mid(from, std::min(to, int(r.size())) - from);
        if (to > r.size())
            text += u'\n';
    }
    return text;
}

void ComTerminal::SelectAll()
{
    m_anchor = QPoint(0, 0);
    // The selection ends at the last row's length, so no line end follows the copied text.
    m_end = QPoint(int(m_rows.back().size()), RowCount() - 1);
    viewport()->update();
}

QPoint ComTerminal::CellAt(const QPoint& pos) const
{
    const QFontMetrics fm(font());
    const int row = verticalScrollBar()->value() + std::max(0, pos.y()) / fm.lineSpacing();
    const int x = pos.x() + horizontalScrollBar()->value() - 2;
    // This rounds to the nearest cell boundary after the 2-pixel margin: with 8-pixel cells, x =
    // 11 gives column 1 and x = 12 gives column 2. Columns past a row's end are clamped later in
    // SelectedColumns.
    const int column = std::max(0, (x + fm.horizontalAdvance(u'M') / 2) / fm.horizontalAdvance(u'M'));
    return QPoint(column, std::min(row, RowCount() - 1));
}

void ComTerminal::AdjustScrollBars()
{
    const QFontMetrics fm(font());
    const int visible = std::max(1, viewport()->height() / fm.lineSpacing());
    // The vertical value is the first row shown; the horizontal range is in pixels, with 4 added
    // for the 2-pixel margins.
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - visible));
    verticalScrollBar()->setPageStep(visible);
    const int width = m_widest * fm.horizontalAdvance(u'M') + 4;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fm.horizontalAdvance(u'M'));
}

void ComTerminal::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    AdjustScrollBars();
}

void ComTerminal::scrollContentsBy(int, int)
{
    // paintEvent reads the scroll values itself, so a repaint is all that is needed.
    viewport()->update();
}

const QGlyphRun& ComTerminal::Glyphs(int row)
{
    if (m_glyphsOf != font()) {
        m_glyphsOf = font();
        for (QGlyphRun& run : m_glyphs)
            run.clear();
    }
    // A row only ever grows at its end (the line being received), one glyph a character.
    const QString& text = m_rows[size_t(row)];
    QGlyphRun& run = m_glyphs[size_t(row)];
    // A glyph count that differs from the row's length means the row grew or the cache was
    // cleared, so the run is rebuilt.
    if (run.glyphIndexes().size() != text.size())
        run = GlyphRun(m_glyphFont.For(font()), text, QFontMetrics(font()).horizontalAdvance(u'M'));
    return run;
}

void ComTerminal::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    p.fillRect(event->rect(), palette().base());
    p.setFont(font());
    const QFontMetrics fm(font());
    const int line = fm.lineSpacing();
    const int cell = fm.horizontalAdvance(u'M');
    const int x0 = 2 - horizontalScrollBar()->value();
    const int first = verticalScrollBar()->value();
    for (int row = first; row < RowCount(); ++row) {
        const int y = (row - first) * line;
        // Rows below the dirty area end the loop; rows above it are skipped.
        if (y > event->rect().bottom())
            break;
        if (y + line < event->rect().top())
            continue;
        const QGlyphRun& glyphs = Glyphs(row);
        const QPointF baseline(x0, y + fm.ascent());
        p.setPen(palette().color(QPalette::Text));
        p.drawGlyphRun(baseline, glyphs);
        const auto [from, to] = SelectedColumns(row);
        if (to > from) {
            // The selected cells hold the same glyphs in the highlight's colours, so they
            // stay in their cells (laid-out text would run at the font's own pitch).
            const QRect band(x0 + from * cell, y, (to - from) * cell, line);
            p.fillRect(band, palette().highlight());
            p.setClipRect(band);
            p.setPen(palette().color(QPalette::HighlightedText));
            p.drawGlyphRun(baseline, glyphs);
            p.setClipping(false);
        }
    }
}

void ComTerminal::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Anchor and end in the same cell form an empty selection, which replaces the old one.
    m_anchor = m_end = CellAt(event->position().toPoint());
    viewport()->update();
}

void ComTerminal::mouseMoveEvent(QMouseEvent* event)
{
    // An anchor row below 0 means Flush cleared the selection; dragging then does nothing until
    // the next press.
    if (!(event->buttons() & Qt::LeftButton) || m_anchor.y() < 0)
        return;
    m_end = CellAt(event->position().toPoint());
    viewport()->update();
}

void ComTerminal::keyPressEvent(QKeyEvent* event)
{
    // Display only: keys copy or select, they never type or reach the port.
    if (event->matches(QKeySequence::Copy)) {
        if (const QString text = SelectedText(); !text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else {
        // An ignored key passes on to the parent widget.
        event->ignore();
    }
}

}  // namespace app
