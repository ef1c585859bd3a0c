#pragma once
// Text drawn glyph by glyph from a raw font, without text layout. The program's own
// labels, read-outs and received lines are Latin-1 text in one font; laying them out
// anew for every repaint of a fast display costs more than all the rest of the drawing.
// One glyph per character, placed by the glyph's own advance or on a fixed pitch.
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QStringView>

namespace app {

// The raw font of a widget's font, taken again only when the font changes.
class GlyphFont {
public:
    const QRawFont& For(const QFont& font);

private:
    QRawFont m_raw;
    QFont m_of;
};

// The glyphs of text from the left end of the baseline; cell > 0 places them that many
// pixels apart (a fixed-pitch row), else each after the advance of the one before.
QGlyphRun GlyphRun(const QRawFont& font, QStringView text, double cell = 0);
// The advance of text drawn by GlyphRun without a cell.
double GlyphWidth(const QRawFont& font, QStringView text);

}  // namespace app
