#include "StatusLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

namespace app {

void StatusLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = text();
    if (shown != m_drawn || textFormat() != m_format || m_run.rawFont() != m_glyphFont.For(font())) {
        m_drawn = shown;
        m_format = textFormat();
        const QRawFont& raw = m_glyphFont.For(font());
        m_run = GlyphRun(raw, shown);
        m_width = GlyphWidth(raw, shown);
        const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown));
        const QList<quint32> glyphs = m_run.glyphIndexes();
        // One glyph a character, left to right, stands for printable Latin-1 only: other
        // scripts may run right to left, join or combine, and controls, tabs and the soft
        // hyphen are laid out, not drawn as glyphs.
        const auto printable = [](QChar c) {
            return (c.unicode() >= 0x20 && c.unicode() < 0x7F) || (c.unicode() >= 0xA0 && c.unicode() <= 0xFF && c.unicode() != 0xAD);
        };
        m_plain = !rich && std::all_of(shown.begin(), shown.end(), printable) &&
                  std::none_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0; });
    }
    if (!m_plain || wordWrap() || !pixmap().isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    if (shown.isEmpty())
        return;
    // The text's room as QLabel gives it: inside the margin, and indented on the aligned
    // side (by half an "x" when the label has a frame and no indent of its own).
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics fm(font());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int indent = this->indent();
    if (indent < 0 && frameWidth() > 0)
        indent = fm.horizontalAdvance(u'x') / 2 - margin();
    if (indent > 0) {
        if (align & Qt::AlignLeft)
            area.setLeft(area.left() + indent);
        if (align & Qt::AlignRight)
            area.setRight(area.right() - indent);
        if (align & Qt::AlignTop)
            area.setTop(area.top() + indent);
        if (align & Qt::AlignBottom)
            area.setBottom(area.bottom() - indent);
    }
    double x = area.left();
    if (align & Qt::AlignRight)
        x = area.right() + 1 - m_width;
    else if (align & Qt::AlignHCenter)
        x = area.left() + (area.width() - m_width) / 2;
    int top = area.top();
    if (align & Qt::AlignBottom)
        top = area.bottom() + 1 - fm.height();
    else if (!(align & Qt::AlignTop))
        top = area.top() + (area.height() - fm.height()) / 2;
    p.setClipRect(area);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.drawGlyphRun(QPointF(x, top + fm.ascent()), m_run);
}

}  // namespace app
