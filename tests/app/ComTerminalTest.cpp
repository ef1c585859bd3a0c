#include "app/ComTerminal.h"

#include "Pictures.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// Odd bytes (NUL, controls, escape sequences, tabs, Latin-1, a very long line) are shown
// and copied as the filtered text; what is copied from rows drawn glyph by glyph equals
// the text received, whole or in part.
TEST(ComTerminal, CopiesTheReceivedTextOfDrawnRows)
{
    app::ComTerminal t;
    t.resize(300, 200);
    static const char kOdd[] = "a\tb\0c\x01" "d\xe9\xff\x7f\x85\x1b[31mred\x1b[0m\x1b]0;title\x07!\r\n";
    const std::string odd(kOdd, sizeof kOdd - 1);
    const std::string longLine = std::string(3000, 'L') + "\r\n";
    t.AppendBytes(odd);
    t.AppendBytes(longLine);
    t.AppendBytes(std::string_view("\0\0\0", 3));
    t.AppendBytes("tail");
    t.Flush();
    const QString expected = QString::fromUtf8("a       bcd\u00e9\u00ffred!\n") + QString(3000, u'L') + "\ntail";
    EXPECT_EQ(t.toPlainText(), expected);
    (void)t.viewport()->grab();  // the rows' glyphs are taken
    t.SelectAll();
    (void)t.viewport()->grab();
    EXPECT_EQ(t.SelectedText(), expected);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&t, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // From the sixth cell of the first row to the fourth of the last.
    const QFontMetrics fm(t.font());
    const int cell = fm.horizontalAdvance(u'M');
    const int line = fm.lineSpacing();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2 + 5 * cell, line / 2), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + 3 * cell, 2 * line + line / 2), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.viewport(), &press);
    QApplication::sendEvent(t.viewport(), &move);
    (void)t.viewport()->grab();
    EXPECT_EQ(t.SelectedText(), expected.mid(5, expected.size() - 5 - 1));
}

// Selected cells show the very glyphs of the row, in the highlight's colours: the ink of a
// selected row lies where the ink of the same row unselected lies. After a font change
// the rows are drawn as a terminal that had that font from the start draws them.
TEST(ComTerminal, SelectionAndFontChangeDrawTheRowsGlyphs)
{
    const auto inkMask = [](const QImage& image, int top, int height) {
        QList<bool> mask;
        for (int y = top; y < top + height; ++y)
            for (int x = 0; x < image.width(); ++x)
                mask.append(image.pixel(x, y) != image.pixel(x, top));
        return mask;
    };
    app::ComTerminal t;
    t.resize(900, 200);
    const QString row = QString("0123456789 The quick brown fox jumps over the lazy dog. ").repeated(2);
    t.AppendBytes(row.toStdString() + "\r\n");
    t.Flush();
    const QFontMetrics fm(t.font());
    const int line = fm.lineSpacing();
    const QImage plain = t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    t.SelectAll();
    const QImage selected = t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QList<bool> before = inkMask(plain, 0, line);
    EXPECT_TRUE(std::find(before.begin(), before.end(), true) != before.end());
    EXPECT_TRUE(inkMask(selected, 0, line) == before);

    QFont bigger = t.font();
    bigger.setPointSize(bigger.pointSize() + 4);
    t.setFont(bigger);
    app::ComTerminal fresh;
    fresh.resize(900, 200);
    fresh.setFont(bigger);
    fresh.AppendBytes(row.toStdString() + "\r\n");
    fresh.Flush();
    fresh.SelectAll();
    EXPECT_TRUE(t.viewport()->grab().toImage() == fresh.viewport()->grab().toImage());
}

}  // namespace
