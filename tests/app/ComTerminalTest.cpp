#include "app/ComTerminal.h"

#include "Pictures.h"

#include <gtest/gtest.h>

namespace {

// Every row is drawn in its own line of the pane, and a row that grows (a line received
// in parts) is drawn again in full.
TEST(ComTerminal, DrawsEachRowAndTheGrowingLine)
{
    app::ComTerminal t;
    t.resize(300, 200);
    const QFontMetrics fm(t.font());
    const int line = fm.lineSpacing();
    const int cell = fm.horizontalAdvance(u'M');
    t.AppendBytes("12.34M\r\n1");
    t.Flush();
    const auto row = [&](int r) {
        const QImage image = t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return testsupport::Ink(image, QRect(0, r * line, image.width(), line));
    };
    const QRect first = row(0);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_GE(first.width(), 5 * cell);  // six characters, one cell each
    EXPECT_LE(first.width(), 6 * cell + 2);
    const QRect partial = row(1);
    ASSERT_FALSE(partial.isEmpty());
    EXPECT_LE(partial.width(), cell + 1);
    t.AppendBytes("0.5M\r\n");
    t.Flush();
    const QRect whole = row(1);
    EXPECT_EQ(whole.left(), partial.left());
    EXPECT_GE(whole.width(), 4 * cell);  // "10.5M"
    EXPECT_EQ(row(0), first);
    EXPECT_TRUE(row(2).isEmpty());
}

}  // namespace
