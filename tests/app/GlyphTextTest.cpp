#include "app/GlyphText.h"

#include <gtest/gtest.h>

namespace {

TEST(GlyphText, GlyphRunsPlaceOneGlyphACharacter)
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

}  // namespace
