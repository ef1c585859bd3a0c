#pragma once
// The terminal pane: a display-only scrolling view of the received lines. It keeps the
// newest 60 lines, shows them in a fixed-pitch font with both scroll bars, strips
// control and escape sequences, and never answers anything back to the device.
// Lines are collected and shown at most once per display frame, so a fast line stays cheap:
// a window that refreshes its read-outs flushes the terminal in the same frame, so both are
// painted together; the terminal's own timer, a little later, shows lines that came alone.
#include "app/GlyphText.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <deque>
#include <utility>

#include <string>
#include <string_view>

namespace app {

// Turns received bytes into display text: LF ends a line, CR is dropped, a tab becomes
// blanks to the next multiple of 8, a backspace removes the character before it,
// escape sequences (ESC [ ... final, ESC ] ... BEL or ESC \, ESC and one byte) and other
// control bytes vanish; bytes 0x80..0xFF are shown as Latin-1. The state carries an
// unfinished escape sequence over to the next call.
class TerminalFilter {
public:
    QString Filter(std::string_view bytes);

private:
    enum class State { Text, Esc, Csi, Osc, OscEsc };
    State m_state = State::Text;
    int m_column = 0;
};

// Painted directly from a ring of rows: a new line repaints the visible rows and nothing
// else (the scroll bars only when their range changes), which keeps a fast line cheap.
// Each row keeps its glyphs, placed one cell apart in the fixed-pitch font without text
// layout (GlyphText.h), so a repaint only draws glyphs that are ready.
// Text is selected with the mouse and copied with the copy key; Select All takes every row.
class ComTerminal : public QAbstractScrollArea {
public:
    static constexpr int kRows = 60;
    static constexpr int kFrameMs = 40;
    static constexpr int kOwnFlushMs = kFrameMs + kFrameMs / 2;

    explicit ComTerminal(QWidget* parent = nullptr);
    void AppendBytes(std::string_view bytes);
    // Shows what is waiting now (normally done once per display frame, by the window's
    // refresh or else by the terminal's own timer).
    void Flush();

    // The rows shown, joined by line ends; the last row is the line still being received.
    QString toPlainText() const;
    int RowCount() const { return int(m_rows.size()); }
    bool isReadOnly() const { return true; }
    QString SelectedText() const;
    void SelectAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A cell is (column, row) in m_rows.
    QPoint CellAt(const QPoint& pos) const;
    void AdjustScrollBars();
    // The selected columns of a row, [from, to); empty when none.
    std::pair<int, int> SelectedColumns(int row) const;

    std::deque<QString> m_rows{QString()};
    // The glyphs of each row, taken when the row is first shown and when it grows.
    const QGlyphRun& Glyphs(int row);
    std::deque<QGlyphRun> m_glyphs{QGlyphRun()};
    GlyphFont m_glyphFont;
    QFont m_glyphsOf;  // the font the kept glyphs are of
    QTimer m_frame;
    int m_widest = 0;  // characters in the longest row
    TerminalFilter m_filter;
    QString m_pending;
    bool m_flushQueued = false;
    QPoint m_anchor{-1, -1};  // selection start and end cells; no selection while equal
    QPoint m_end{-1, -1};
};

}  // namespace app
