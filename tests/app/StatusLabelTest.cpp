#include "app/StatusLabel.h"

#include "Pictures.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The status label draws its text where QLabel lays it out, whatever the alignment; rich
// and multi-line text, and an empty text, are left to QLabel.
TEST(StatusLabel, DrawsItsTextWhereALabelLaysItOut)
{
    struct Case {
        QString text;
        Qt::Alignment align;
    };
    const Case cases[] = {
        {QStringLiteral("Logging [12345]"), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("Mon, 14-Dec-2026 16:39:29"), Qt::AlignRight | Qt::AlignVCenter},
        {QStringLiteral("COM1:9600,8,N,1"), Qt::AlignCenter},
        {QStringLiteral("<b>bold</b>"), Qt::AlignLeft | Qt::AlignVCenter},
        {QString(), Qt::AlignLeft | Qt::AlignVCenter},
        {QStringLiteral("two\nlines"), Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const Case& c : cases) {
        QLabel plain;
        app::StatusLabel fast;
        for (QLabel* l : {&plain, static_cast<QLabel*>(&fast)}) {
            l->setFrameShape(QFrame::Box);
            l->setAlignment(c.align);
            l->setText(c.text);
            l->resize(220, 22);
        }
        const QRect expected = testsupport::Ink(testsupport::Picture(plain), plain.contentsRect());
        const QRect drawn = testsupport::Ink(testsupport::Picture(fast), fast.contentsRect());
        EXPECT_EQ(drawn.isEmpty(), expected.isEmpty()) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.left() - expected.left()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.right() - expected.right()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.top() - expected.top()), 1) << c.text.toStdString();
        EXPECT_LE(std::abs(drawn.bottom() - expected.bottom()), 1) << c.text.toStdString();
        // The frame is the label's own.
        EXPECT_EQ(testsupport::Picture(fast).pixel(0, 0), testsupport::Picture(plain).pixel(0, 0)) << c.text.toStdString();
    }
}

}  // namespace
