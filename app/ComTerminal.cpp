#include "ComTerminal.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

namespace app {

QString TTerminalFilter::Filter(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes) {
        switch (m_state) {
        case State::Esc:
            m_state = c == '[' ? State::Csi : c == ']' ? State::Osc : State::Text;
            continue;
        case State::Csi:
            if (c >= 0x40 && c <= 0x7E)
                m_state = State::Text;
            continue;
        case State::Osc:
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
            do {
                out += QChar(u' ');
                ++m_column;
            } while (m_column % 8);
        } else if (c == '\b') {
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

TComTerminal::TComTerminal(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setMaximumBlockCount(kRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
}

void TComTerminal::AppendBytes(std::string_view bytes)
{
    m_pending += m_filter.Filter(bytes);
    // Only the newest rows can be seen: drop older pending lines at once.
    qsizetype lines = m_pending.count(QChar(u'\n'));
    if (lines > kRows + 1) {
        qsizetype pos = 0;
        for (qsizetype skip = lines - kRows - 1; skip > 0; --skip)
            pos = m_pending.indexOf(QChar(u'\n'), pos) + 1;
        m_pending.remove(0, pos);
    }
    if (!m_flushQueued) {
        m_flushQueued = true;
        QTimer::singleShot(kFrameMs, this, [this] { Flush(); });
    }
}

void TComTerminal::Flush()
{
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_pending.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TComTerminal::keyPressEvent(QKeyEvent* event)
{
    // Display only: keys copy or move, they never type or reach the port.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll))
        QPlainTextEdit::keyPressEvent(event);
    else
        event->ignore();
}

}  // namespace app
