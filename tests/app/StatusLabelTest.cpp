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

// Text that is not plain printable Latin-1 (right-to-left scripts, marks that combine,
// characters outside the Basic Multilingual Plane, controls, tabs, NUL) needs text
// layout: it is drawn exactly as QLabel draws it. Set many times between two paints, the
// newest text is the one shown, also after a font change.
TEST(StatusLabel, TextThatNeedsLayoutIsDrawnByTheLabel)
{
    const QString texts[] = {
        QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"),             // Hebrew
        QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627"),       // Arabic, joined
        QString::fromUtf8("COM1 \u05e2\u05d1\u05e8\u05d9\u05ea 12"),  // mixed directions
        QString::fromUtf8("e\u0301te\u0301"),                     // combining accents
        QString::fromUtf8("alt \U0001F600 m"),                   // outside the BMP
        QString::fromUtf8("\u4e2d\u6587"),                        // CJK
        QStringLiteral("a\tb"),
        QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b"),
        QStringLiteral("bell\x07 esc\x1b[0m"),
        QString::fromUtf8("\u202eright to left override"),
    };
    for (const QString& text : texts) {
        QLabel plain;
        app::StatusLabel fast;
        for (QLabel* l : {&plain, static_cast<QLabel*>(&fast)}) {
            l->setFrameShape(QFrame::Box);
            l->setText(text);
            l->resize(220, 22);
        }
        EXPECT_TRUE(testsupport::Picture(fast) == testsupport::Picture(plain)) << text.toStdString();
    }

    {
        // A format change with the same text: marked-up text, first shown as it stands.
        QLabel plain;
        app::StatusLabel fast;
        plain.resize(220, 22);
        fast.resize(220, 22);
        fast.setTextFormat(Qt::PlainText);
        fast.setText(QStringLiteral("<b>bold</b>"));
        (void)testsupport::Picture(fast);
        fast.setTextFormat(Qt::RichText);
        plain.setTextFormat(Qt::RichText);
        plain.setText(QStringLiteral("<b>bold</b>"));
        EXPECT_TRUE(testsupport::Picture(fast) == testsupport::Picture(plain));
    }

    QLabel plain;
    app::StatusLabel fast;
    plain.resize(220, 22);
    fast.resize(220, 22);
    fast.setText(QStringLiteral("Logging [1]"));
    (void)testsupport::Picture(fast);  // the first text is drawn once
    for (int i = 2; i <= 500; ++i)
        fast.setText(QStringLiteral("Logging [%1]").arg(i));
    QFont bigger = fast.font();
    bigger.setPointSize(bigger.pointSize() + 6);
    fast.setFont(bigger);
    plain.setFont(bigger);
    plain.setText(QStringLiteral("Logging [500]"));
    const QRect expected = testsupport::Ink(testsupport::Picture(plain));
    const QRect drawn = testsupport::Ink(testsupport::Picture(fast));
    EXPECT_LE(std::abs(drawn.width() - expected.width()), 2);
    EXPECT_LE(std::abs(drawn.height() - expected.height()), 2);
}

}  // namespace
