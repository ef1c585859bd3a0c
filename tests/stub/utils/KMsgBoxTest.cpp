/*
 * Tests the message box helpers in two layers. First come pure functions for markup, text
 * measuring, layout, buttons, focus, mnemonics and character-set decoding. Then MsgBoxExecute is
 * run as a real modal Qt box. The modal tests go through RunScripted, which polls with a timer for
 * the visible box, runs one scripted action on it, and arms a watchdog that presses Escape if the
 * box never closes. Button captions come from kCaptions, whose item numbers are what ButtonsOfSet
 * reports. The font setting is global, so the one test that changes it sets it again before
 * ending.
 */
#include "stub/utils/KMsgBox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using msgbox::BoldRun;

// Caption items are separated by bars, with a bar at each end; item 0 is OK through item 6 Ignore,
// the numbers that captionItem refers to, and the ampersand marks each mnemonic letter.
const std::string kCaptions = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";

// Runs are start and end offsets into the cleaned text, and a run is made only when a bold tag is
// opened and later closed. Tags match in either case, an unmatched close tag or an extra '<' is
// dropped, and an empty bold pair still yields a zero-length run.
TEST(KMsgBox, MarkupGivesCleanTextAndBoldRuns)
{
    struct Case {
        std::string in;
        std::string text;
        std::vector<BoldRun> runs;
    };
    const Case cases[] = {
        {"<b>Title</b><P><P>Body", "Title\r\n\r\nBody", {{0, 5}}},
        {"A<P>B<b>bold</B>", "A\r\nBbold", {{4, 8}}},  // CR LF counts two
        {"x<B>never closed", "xnever closed", {}},
        {"</b>a<b>b", "ab", {}},
        {"<B>1</b> <b>2</B>", "1 2", {{0, 1}, {2, 3}}},
        {"<<b>x</b>", "x", {{0, 1}}},
        {"<<B>", "", {}},
        {"tab<t>end\\\\nnext\\\\tx", "tab\tend\r\nnext\tx", {}},
        {"<b></b>empty run", "empty run", {{0, 0}}},
        {"stray</B> close", "stray close", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const auto m = msgbox::ParseMarkup(c.in);
        EXPECT_EQ(m.text, c.text) << c.in;
        EXPECT_EQ(m.runs, c.runs) << c.in;
    }
}

// The width callback charges 10 px a character and the line height is 13. The reported width is
// the widest line plus 10, held to at most 600, and a line wider than that counts as several lines
// high. For 130 x's plus z: 1,300 px needs three lines and z one more, so the height is 4 × 13 =
// 52.
TEST(KMsgBox, TextMeasure)
{
    const auto width = [](const std::string& line) { return int(line.size()) * 10; };
    struct Case {
        std::string text;
        int w, h;
    };
    const Case cases[] = {
        {"abc", 40, 13},
        {"", 20, 13},                               // measured as one blank
        {"abc\r\n", 40, 13},                         // a trailing line break adds nothing
        {"a\r\n\r\nbb", 30, 39},                     // the empty middle line counts
        {std::string(70, 'x'), 600, 26},             // 700 px: two lines high, width capped
        {std::string(130, 'x') + "\r\nz", 600, 52},  // 1,300 px: three lines, then one more
    };
    for (const auto& c : cases) {
        const auto [w, h] = msgbox::MeasureText(c.text, 13, width);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
}

// Each row gives text width and height in, then client size, text origin and text height out. With
// normal margins the client width is the text width plus 118 and the text height is the given
// height plus 29 (250 → 368, 39 → 68). The 100-wide text is instead held at a client width of 352
// with a wider left margin.
TEST(KMsgBox, BoxLayout)
{
    struct Case {
        int w, h;
        int cw, ch, x, y, th;
    };
    const Case cases[] = {
        {100, 13, 352, 139, 153, 45, 55},  // small text: wide margins, minimum width
        {250, 39, 368, 139, 86, 32, 68},   // normal margins
        {610, 200, 728, 300, 86, 32, 229},
    };
    for (const auto& c : cases) {
        const auto g = msgbox::LayoutBox(c.w, c.h);
        EXPECT_EQ(g.clientWidth, c.cw) << c.w;
        EXPECT_EQ(g.clientHeight, c.ch) << c.w;
        EXPECT_EQ(g.textX, c.x) << c.w;
        EXPECT_EQ(g.textY, c.y) << c.w;
        EXPECT_EQ(g.textWidth, c.w);
        EXPECT_EQ(g.textHeight, c.th) << c.w;
    }
}

// ButtonsOfSet is given a 400-wide area, and each button is 70 wide. The buttons sit side by side,
// ending 80 from the right, so three buttons start at 180, 250 and 320. Sets 6 and 15 have no
// buttons.
TEST(KMsgBox, ButtonSetsFocusAndMnemonics)
{
    struct Case {
        unsigned set;
        std::vector<std::pair<int, int>> items;  // caption item, id
    };
    const Case cases[] = {
        {0, {{0, IDOK}}},
        {1, {{0, IDOK}, {1, IDCANCEL}}},
        {2, {{4, IDABORT}, {5, IDRETRY}, {6, IDIGNORE}}},
        {3, {{2, IDYES}, {3, IDNO}, {1, IDCANCEL}}},
        {4, {{2, IDYES}, {3, IDNO}}},
        {5, {{5, IDRETRY}, {1, IDCANCEL}}},
        {6, {}},
        {15, {}},
    };
    for (const auto& c : cases) {
        const auto buttons = msgbox::ButtonsOfSet(c.set, 400);
        ASSERT_EQ(buttons.size(), c.items.size()) << c.set;
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].captionItem, c.items[i].first) << c.set;
            EXPECT_EQ(buttons[i].id, c.items[i].second) << c.set;
            // Right-aligned, touching: the last button's left edge is 80 from the right.
            EXPECT_EQ(buttons[i].x, 320 - 70 * int(buttons.size() - 1 - i)) << c.set;
        }
    }
    // FocusSlot wraps the default index into the button count, negatives included: -1 of 3 is 2, 4
    // of 3 is 1 and 3 of 3 is 0.
    const int focus[][3] = {{0, 1, 0}, {1, 2, 1}, {2, 2, 0}, {2, 3, 2}, {3, 3, 0}, {-1, 3, 2}, {-1, 1, 0}, {4, 3, 1}};
    for (const auto& f : focus)
        EXPECT_EQ(msgbox::FocusSlot(f[0], f[1]), f[2]) << f[0] << " of " << f[1];
    // The mnemonic is the letter after '&', kept in its case, or else the first character, and
    // '\0' for an empty caption.
    EXPECT_EQ(msgbox::Mnemonic("&Yes"), 'Y');
    EXPECT_EQ(msgbox::Mnemonic("No"), 'N');
    EXPECT_EQ(msgbox::Mnemonic("Re&try"), 't');
    EXPECT_EQ(msgbox::Mnemonic(""), '\0');
}

// Runs one box and acts on it once it is up; the watchdog closes a box that never ends.
struct BoxScript {
    // The low bits pick the button set as in ButtonsOfSet; 0x100 and 0x200 make the second or
    // third button the default, wrapped as FocusSlot does.
    unsigned flags = 0;
    // Passed straight to MsgBoxExecute; 0 lets the box wait for input, while 50 in the cases below
    // ends it without any.
    int timeout = 0;
    // Called once, with the first visible box found; it must end the box or leave that to the
    // time-out or the watchdog.
    std::function<void(QWidget* box)> act;
};

// Finds a shown top-level widget named KMsgBox, skipping except. With several up, the first one Qt
// lists wins, and none gives nullptr.
QWidget* OpenBox(QWidget* except = nullptr)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "KMsgBox" && w->isVisible() && w != except)
            return w;
    return nullptr;
}

// MsgBoxExecute runs its own modal loop, so the two timers created here fire while it blocks. They
// are destroyed once it returns and never reach the next case.
int RunScripted(const BoxScript& script, const std::string& text = "Question?<P>Really")
{
    QTimer poll;
    bool acted = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // acted is set before the action runs. A box that the action itself opens, and that the 5
        // ms poll then finds, is therefore not acted on a second time.
        if (QWidget* box = OpenBox(); box && !acted && script.act) {
            acted = true;
            script.act(box);
        }
    });
    poll.start(5);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "box never closed";
        // Escape is pressed until no box is visible, which also unwinds boxes nested inside one
        // another.
        while (QWidget* box = OpenBox())
            QTest::keyClick(box, Qt::Key_Escape);
    });
    watchdog.start(10000);
    return MsgBoxExecute(nullptr, text, "Caption", kCaptions, script.flags, script.timeout);
}

// The vector is captured by value because the action runs after Keys has returned.
auto Keys(std::vector<Qt::Key> keys)
{
    return [keys](QWidget* box) {
        for (Qt::Key k : keys)
            QTest::keyClick(box, k);
    };
}

TEST(KMsgBox, KeysButtonsAndTimeout)
{
    struct Case {
        const char* name;
        BoxScript script;
        int expected;
    };
    // Escape returns 0, not IDCANCEL, even with a Cancel button. An unbound letter such as Q is
    // ignored, and arrows and Tab wrap around the buttons. A time-out returns the first button, or
    // 0 when the set has none. ButtonC is the third button, Ignore in set 2.
    const Case cases[] = {
        {"Return on the default button 2", {1 | 0x100, 0, Keys({Qt::Key_Return})}, IDCANCEL},
        {"Return on the first button", {1, 0, Keys({Qt::Key_Return})}, IDOK},
        {"Escape with a Cancel button", {1, 0, Keys({Qt::Key_Escape})}, 0},
        {"letter n", {4, 0, Keys({Qt::Key_N})}, IDNO},
        {"letter y", {4 | 0x100, 0, Keys({Qt::Key_Y})}, IDYES},
        {"letter without a button", {4, 0, Keys({Qt::Key_Q, Qt::Key_Return})}, IDYES},
        {"Right twice", {3, 0, Keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Return})}, IDCANCEL},
        {"Left wraps", {3, 0, Keys({Qt::Key_Left, Qt::Key_Return})}, IDCANCEL},
        {"Tab wraps", {3, 0, Keys({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return})}, IDYES},
        {"Up from the default 3", {2 | 0x200, 0, Keys({Qt::Key_Up, Qt::Key_Return})}, IDRETRY},
        {"default field wraps", {4 | 0x200, 0, Keys({Qt::Key_Return})}, IDYES},
        {"time-out gives the first button", {4, 50, {}}, IDYES},
        {"time-out without buttons", {6, 50, {}}, 0},
        {"click", {2, 0, [](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>("ButtonC"), Qt::LeftButton); }},
         IDIGNORE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunScripted(c.script), c.expected) << c.name;
}

// kMsgBoxNoClose makes the box refuse a spontaneous close, as a window manager sends, yet Escape
// still ends it with 0. Without the flag the same close event ends the box with 0.
TEST(KMsgBox, GreyCloseRefusesTheWindowManagerButNotEscape)
{
    bool stayed = false;
    BoxScript script{1 | kMsgBoxNoClose, 0, [&](QWidget* box) {
                         QCloseEvent close;
                         QSpontaneKeyEvent::setSpontaneous(&close);
                         QCoreApplication::instance()->notify(box, &close);  // keeps the event spontaneous
                         // Read right after the event has been handled, before Escape removes the
                         // box.
                         stayed = box->isVisible();
                         QTest::keyClick(box, Qt::Key_Escape);
                     }};
    EXPECT_EQ(RunScripted(script), 0);
    EXPECT_TRUE(stayed);

    BoxScript plain{1, 0, [](QWidget* box) {
                        QCloseEvent close;
                        QSpontaneKeyEvent::setSpontaneous(&close);
                        QCoreApplication::instance()->notify(box, &close);  // keeps the event spontaneous
                    }};
    EXPECT_EQ(RunScripted(plain), 0);
}

// The window that is active when the box opens is disabled while the box is up and enabled again
// once MsgBoxExecute returns.
TEST(KMsgBox, DisablesTheActiveWindowWhileUp)
{
    QWidget main;
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    bool disabledMeanwhile = false;
    const int r = RunScripted({0, 0, [&](QWidget* box) {
                                   disabledMeanwhile = !main.isEnabled();
                                   QTest::keyClick(box, Qt::Key_Return);
                               }});
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(main.isEnabled());
}

// The inner call runs inside the outer box's poll handler and returns only when it times out,
// giving IDOK for set 1. Only then does N reach the first box, so each call returns its own
// result.
TEST(KMsgBox, BoxOpenedFromATimerKeepsEachResult)
{
    int inner = -1;
    const int outer = RunScripted({4, 0, [&](QWidget* first) {
                                       // A second box while the first is up: it times out on its own.
                                       inner = MsgBoxExecute(nullptr, "second", "Two", kCaptions, 1, 50);
                                       QTest::keyClick(first, Qt::Key_N);
                                   }});
    EXPECT_EQ(inner, IDOK);
    EXPECT_EQ(outer, IDNO);
}

TEST(KMsgBox, BoldTextAndAlignmentReachTheControl)
{
    // The font setting is global; it is set again at the end so later tests do not see this one.
    MsgBoxSetFont("DejaVu Sans", 10, 1);
    bool checked = false;
    RunScripted({kMsgBoxRight | kMsgBoxRtlReading, 0,
                 [&](QWidget* box) {
                     auto* text = box->findChild<QTextEdit*>("Text");
                     ASSERT_NE(text, nullptr);
                     // The control holds one newline per CR LF, so Title spans positions 0–4 and
                     // Body 7–10.
                     EXPECT_EQ(text->toPlainText().toStdString(), "Title\n\nBody");
                     QTextCursor c(text->document());
                     // Position 2 lies in Title, which is bold; position 10 lies in Body, which is
                     // not.
                     c.setPosition(2);
                     EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
                     c.setPosition(10);
                     EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
                     EXPECT_EQ(text->layoutDirection(), Qt::RightToLeft);
                     // Matches the held client width from the first BoxLayout case.
                     EXPECT_GE(box->width(), 352);
                     checked = true;
                     QTest::keyClick(box, Qt::Key_Escape);
                 }},
                "<b>Title</b><P><P>Body");
    EXPECT_TRUE(checked);
    // Sets the font again for the rest of the run.
    MsgBoxSetFont("Tahoma", 8, 1);
}

}  // namespace

namespace {

// DecodeText keeps bytes that form valid UTF-8 and otherwise decodes them by the charset number
// given. CodePageOfCharset returns a codec name, or nullptr for 1.
TEST(KMsgBoxText, DecodedInTheFontsCharacterSet)
{
    const struct {
        std::string bytes;
        int charset;
        const char* utf8;
    } cases[] = {
        {"plain", 1, "plain"},
        {"gr\xc3\xbc\xc3\x9f", 1, "gr\xc3\xbc\xc3\x9f"},        // UTF-8 stays UTF-8
        {"gr\xfc\xdf", 0, "gr\xc3\xbc\xc3\x9f"},                // no UTF-8: Western code page
        {"\x80", 1, "\xe2\x82\xac"},                            // the euro sign of that page
        {"\xcf\xf0\xe8", 204, "\xd0\x9f\xd1\x80\xd0\xb8"},      // Cyrillic
        {"\xe1\xe5\xe9", 177, "\xd7\x91\xd7\x95\xd7\x99"},      // Hebrew
        {"\x8a\xbf", 238, "\xc5\xa0\xc5\xbc"},                  // Central European
    };
    for (const auto& c : cases)
        EXPECT_EQ(msgbox::DecodeText(c.bytes, c.charset).toStdString(), c.utf8) << c.charset;
    EXPECT_STREQ(msgbox::CodePageOfCharset(128), "SHIFT_JIS");
    EXPECT_EQ(msgbox::CodePageOfCharset(1), nullptr);
}

}  // namespace
