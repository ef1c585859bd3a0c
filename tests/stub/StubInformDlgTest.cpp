/*
 * Tests the update-information window: first the pure layout and address rules of TInformLayout
 * and CheckedInformAddress, then ShowInformWindow itself. The fixture swaps the shell opener for a
 * recorder and installs a hook that runs on every window shown. ShowInformWindow blocks until its
 * window closes, so every onShow that gets a window must close it, directly or by a queued click
 * or close. TearDown clears both hooks.
 */
#include "stub/StubInformDlg.h"

#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsText.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCharFormat>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace StubInformDlg;

namespace {

// Records what the shell opener is asked to open and what each shown window looks like; the
// test's own action on the window runs in the hook.
class StubInformWindowTest : public ::testing::Test {
protected:
    // The opener records each address and reports success; the hook counts windows and then runs
    // the test's own action, if one is set.
    void SetUp() override
    {
        Utils::SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        SetInformWindowHook([this](TInformWindow* window) {
            ++shown;
            if (onShow)
                onShow(window);
        });
    }
    void TearDown() override
    {
        Utils::SetUrlOpener({});
        SetInformWindowHook({});
    }
    // The title "New Version", the button "Download" and the 8-point size are fixed; the rest
    // comes from the arguments.
    bool Show(const std::string& body, const std::string& address, int w = 360, int h = 360,
              const std::string& face = "Tahoma", int charset = 0)
    {
        return ShowInformWindow(nullptr, "New Version", "Download", body, address, w, h, face, 8, charset);
    }

    std::vector<std::string> opened;
    int shown = 0;
    std::function<void(TInformWindow*)> onShow;
};

}  // namespace

TEST(StubInformLayoutTest, PlacesTextBandAndButtonByTheClientSize)
{
    // The text starts 3 pixels in and spans the rest of the width; with a button band it ends 43
    // above the bottom (300 → 257). The 160×25 button is centred across and sits 33 above the
    // bottom: (360 − 160) / 2 = 100 and 300 − 33 = 267, and 361 also gives 100.
    const TInformLayout plain(false), band(true);
    EXPECT_EQ(plain.TextRect(360, 300), (TInformRect{3, 0, 357, 300}));
    EXPECT_EQ(band.TextRect(360, 300), (TInformRect{3, 0, 357, 257}));
    EXPECT_EQ(band.ButtonRect(360, 300), (TInformRect{100, 267, 160, 25}));
    EXPECT_EQ(band.ButtonRect(361, 300), (TInformRect{100, 267, 160, 25}));
    EXPECT_EQ(band.ButtonRect(100, 50), (TInformRect{-30, 17, 160, 25}));  // rounds towards zero
    EXPECT_EQ(band.BandTop(300), 257);

    // Centring halves the free space, truncating towards zero: (300 − 361) / 2 = −30. The last
    // case only fits if the difference is computed wider than 32 bits: (800 − INT32_MIN) / 2 =
    // 1073742224.
    struct Centre {
        int sw, sh, w, h, x, y;
    } centres[] = {
        {1024, 768, 360, 360, 332, 204},
        {1025, 769, 360, 360, 332, 204},
        {300, 200, 361, 361, -30, -80},
        {800, 600, INT32_MIN, INT32_MAX, 1073742224, -1073741523},
    };
    for (const auto& c : centres)
        EXPECT_EQ(TInformLayout::CentredOnScreen(c.sw, c.sh, c.w, c.h), std::make_pair(c.x, c.y)) << c.sw;

    // Only the exact face "Tahoma", or no face, is replaced by Verdana; the match is
    // case-sensitive.
    EXPECT_EQ(TInformLayout::TextFontFace("Tahoma"), "Verdana");
    EXPECT_EQ(TInformLayout::TextFontFace(""), "Verdana");
    EXPECT_EQ(TInformLayout::TextFontFace("Arial"), "Arial");
    EXPECT_EQ(TInformLayout::TextFontFace("tahoma"), "tahoma");
}

TEST(StubInformLayoutTest, OnlyWebAddressesAreOpened)
{
    struct Case {
        std::string address;
        std::optional<std::string> want;
    } cases[] = {
        {"  http://x/y  ", "http://x/y"},
        {"https://example.com/download?v=2", "https://example.com/download?v=2"},
        {"HTTPS://Example.com/a", "https://example.com/a"},
        {"www.example.com", "http://www.example.com"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"/usr/bin/xterm", std::nullopt},
        {"ftp://example.com/x", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"http://", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckedInformAddress(c.address), c.want) << c.address;
}

TEST_F(StubInformWindowTest, WithoutABodyTheAddressIsOpenedDirectly)
{
    EXPECT_TRUE(Show("", "  http://x/y  "));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://x/y"}));
    EXPECT_EQ(shown, 0);

    // A refused address is not opened, and the offer still counts as shown.
    opened.clear();
    EXPECT_TRUE(Show("", "file:///etc/passwd"));
    EXPECT_TRUE(Show("", "/usr/bin/xterm"));
    EXPECT_TRUE(opened.empty());

    // The result is false only when there is no address at all; a refused address that is present
    // still returns true.
    EXPECT_FALSE(Show("", "   "));
    EXPECT_FALSE(Show("", ""));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(shown, 0);
}

TEST_F(StubInformWindowTest, ABodyAloneFillsTheWindowAsPlainText)
{
    // Without an address there is no button or band, so the text runs to the full height; the
    // hook's close is what lets Show return.
    onShow = [](TInformWindow* w) {
        EXPECT_EQ(w->Button(), nullptr);
        EXPECT_EQ(w->windowTitle(), "New Version");
        const QRect text = w->TextControl()->geometry();
        EXPECT_EQ(text, QRect(3, 0, w->width() - 3, w->height()));
        EXPECT_TRUE(w->TextControl()->isReadOnly());
        // Markup stays literal text, CR LF becomes one line break.
        EXPECT_EQ(w->TextControl()->toPlainText(), "<b>x</b> <img src=\"file:///etc/passwd\">\nnext line");
        const QTextBlock first = w->TextControl()->document()->firstBlock();
        EXPECT_FALSE(first.charFormat().fontWeight() > QFont::Normal);
        EXPECT_EQ(w->TextControl()->font().family(), "Verdana");
        w->close();
    };
    EXPECT_TRUE(Show("<b>x</b> <img src=\"file:///etc/passwd\">\r\nnext line", ""));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(opened.empty());
}

TEST_F(StubInformWindowTest, TheButtonSitsInTheBandOpensTheAddressAndClosesTheWindow)
{
    QPointer<TInformWindow> seen;
    onShow = [&](TInformWindow* w) {
        seen = w;
        QPushButton* b = w->Button();
        ASSERT_NE(b, nullptr);
        // The requested 400×300 is kept, the button is at (400 − 160) / 2 = 120 and 300 − 33 =
        // 267, and the given face Arial is not replaced.
        EXPECT_EQ(w->size(), QSize(400, 300));
        EXPECT_EQ(b->geometry(), QRect(120, 267, 160, 25));
        EXPECT_EQ(w->TextControl()->geometry(), QRect(3, 0, 397, 257));
        EXPECT_TRUE(b->isDefault());
        EXPECT_EQ(w->focusWidget(), b);
        EXPECT_EQ(b->text(), "Download");
        EXPECT_EQ(b->font().family(), "Arial");
        EXPECT_EQ(b->font().pixelSize(), Utils::PointsToPixels(8));
        EXPECT_EQ(w->TextControl()->font().family(), "Arial");
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const auto [x, y] = TInformLayout::CentredOnScreen(screen->geometry().width(),
                                                               screen->geometry().height(), 400, 300);
            EXPECT_EQ(w->pos(), QPoint(x, y));
        }
        // Laid out again on every resize.
        w->resize(301, 500);
        // (301 − 160) / 2 = 70 and 500 − 33 = 467.
        EXPECT_EQ(b->geometry(), QRect(70, 467, 160, 25));
        EXPECT_EQ(w->TextControl()->geometry(), QRect(3, 0, 298, 457));
        // Pressed from the window's own loop.
        QMetaObject::invokeMethod(b, &QPushButton::click, Qt::QueuedConnection);
    };
    EXPECT_TRUE(Show("What is new", " https://example.com/get ", 400, 300, "Arial"));
    EXPECT_EQ(shown, 1);
    // The click opened the trimmed address and then closed the window.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/get"}));
    EXPECT_TRUE(seen.isNull());  // gone once the call returns
}

TEST_F(StubInformWindowTest, EachShowingWaitsForItsOwnWindowToClose)
{
    std::vector<std::string> events;
    onShow = [&](TInformWindow* w) {
        // n is copied because shown keeps counting; the close is queued so that it runs in the
        // window's loop after the hook returns.
        const std::string n = std::to_string(shown);
        events.push_back("shown " + n);
        QObject::connect(w, &TInformWindow::Closed, [&events, n] { events.push_back("closed " + n); });
        QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    };
    EXPECT_TRUE(Show("first", ""));
    events.push_back("returned");
    EXPECT_TRUE(Show("second", "http://x/"));
    events.push_back("returned");
    // Each Show returns only after its own Closed, and before the next window is shown.
    EXPECT_EQ(events, (std::vector<std::string>{"shown 1", "closed 1", "returned", "shown 2", "closed 2", "returned"}));
    EXPECT_TRUE(opened.empty());  // closing by the close box opens nothing
}

TEST_F(StubInformWindowTest, TextsAreDecodedInTheCodePageOfTheCharacterSet)
{
    onShow = [](TInformWindow* w) {
        EXPECT_EQ(w->TextControl()->toPlainText(), QString::fromUtf8("\xD0\x90\xD0\x91"));  // Cyrillic A, Be
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8("\xD0\x92"));
        w->close();
    };
    // Title and body are single bytes, decoded by the code page of character set 204 rather than
    // as UTF-8.
    EXPECT_TRUE(ShowInformWindow(nullptr, "\xC2", "Download", "\xC0\xC1", "", 360, 360, "Tahoma", 8, 204));
    EXPECT_EQ(shown, 1);
}

TEST_F(StubInformWindowTest, SizesFromTheUpdateInformationKeepTheWindowOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect s = screen->geometry();
    // Each side is clamped to between 1 and the screen's size, and the window is placed wholly on
    // the screen. The hook captures c by reference, which stays valid because Show blocks until
    // the close.
    const struct {
        int w, h;
        QSize want;
    } cases[] = {
        {INT32_MIN, -5, QSize(1, 1)},
        {0, 0, QSize(1, 1)},
        {100000, INT32_MAX, s.size()},
        {s.width() + 1, 200, QSize(s.width(), 200)},
    };
    for (const auto& c : cases) {
        onShow = [&](TInformWindow* w) {
            EXPECT_EQ(w->size(), c.want) << c.w << "x" << c.h;
            EXPECT_TRUE(s.contains(QRect(w->pos(), w->size()))) << c.w << "x" << c.h;
            w->close();
        };
        EXPECT_TRUE(Show("What is new", "http://x/", c.w, c.h));
    }
    EXPECT_EQ(shown, 4);
}
