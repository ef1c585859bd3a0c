/*
 * Builds glyph runs and widths straight from a raw font, without text layout. GlyphFont caches the
 * raw font of one QFont. GlyphRun places glyphs on a fixed cell pitch or by advances, and
 * GlyphWidth sums the same advances.
 */
#include "GlyphText.h"

namespace app {

const QRawFont& GlyphFont::For(const QFont& font)
{
    // An invalid raw font, as on first use, or a changed QFont leads to a new fromFont; otherwise
    // the cached one is returned.
    if (!m_raw.isValid() || m_of != font) {
        m_raw = QRawFont::fromFont(font);
        m_of = font;
    }
    return m_raw;
}

QGlyphRun GlyphRun(const QRawFont& font, QStringView text, double cell)
{
    const QList<quint32> glyphs = font.glyphIndexesForString(text.toString());
    QList<QPointF> positions;
    positions.reserve(glyphs.size());
    // With cell 8, three glyphs land at x 0, 8 and 16.
    if (cell > 0) {
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            positions.append(QPointF(double(i) * cell, 0));
    } else {
        double x = 0;
        for (const QPointF& advance : font.advancesForGlyphIndexes(glyphs)) {
            positions.append(QPointF(x, 0));
            x += advance.x();
        }
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

double GlyphWidth(const QRawFont& font, QStringView text)
{
    double width = 0;
    for (const QPointF& advance : font.advancesForGlyphIndexes(font.glyphIndexesForString(text.toString())))
        width += advance.x();
    return width;
}

}  // namespace app
