#include "app/VeltromWindow.h"

#include "../platform/CommPtyPair.h"
#include "TestSupport.h"
#include "app/AltChart.h"
#include "app/ComTerminal.h"
#include "app/LedLabel.h"
#include "app/TextLogger.h"
#include "app/comms/DcComms.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <memory>

namespace {

// A started window, shown offscreen, closed at the end of the test; its COM1 is a pty.
struct Window {
    testsupport::PtyPair pty{1};
    std::unique_ptr<TfrmVeltrom> w = std::make_unique<TfrmVeltrom>();
    Window()
    {
        platform::NumberFormat::SetDecimalSeparator('.');
        w->FormCreate();
        w->show();
    }
    ~Window() { w->close(); }
    TfrmVeltrom* operator->() { return w.get(); }
};

std::vector<int> VisibleRows(TfrmVeltrom& w)
{
    std::vector<int> rows;
    for (int n = 0; n < 8; ++n)
        if (w.panRows[n]->isVisible())
            rows.push_back(n);
    return rows;
}

TEST(VeltromWindow, NodeRowsStackVisibleNodesFromTheTop)
{
    Window w;
    w->SetAltMode(amASCIIInterrogate);
    EXPECT_TRUE(w->panNodeASCII->isVisible());
    EXPECT_FALSE(w->panNodeFreeRun->isVisible());
    EXPECT_FALSE(w->panNodeZ->isVisible());

    w->SetNodes(0b1010);  // B and D
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->panRows[1]->y() <= 2; }));  // at the top, no gap
    EXPECT_LT(w->panRows[1]->y(), w->panRows[3]->y());
    EXPECT_EQ(VisibleRows(*w.w), (std::vector<int>{1, 3}));
    EXPECT_EQ(w->CurrentNode(), 1);      // A left the set: the lowest selected node is charted
    EXPECT_EQ(w->chartAlt->Title(), "ASCII Altimeter B");

    w->lbASCIIClick(3);
    EXPECT_EQ(w->CurrentNode(), 3);
    EXPECT_EQ(w->chartAlt->Title(), "ASCII Altimeter D");
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(w->stLab[n]->styleSheet().contains("#00ffff"), n == 3) << n;

    // The charted node stays charted while it is in the set; an empty set charts A.
    w->SetNodes(0b1000);
    EXPECT_EQ(w->CurrentNode(), 3);
    w->SetNodes(0);
    EXPECT_EQ(w->CurrentNode(), 0);
    EXPECT_TRUE(VisibleRows(*w.w).empty());
}

// What keeps part of widget `c` from showing in `window`: an ancestor it sticks out of, or
// a visible sibling of it or of an ancestor that lies over it. Empty when it shows whole.
std::string Hider(QWidget* c, QWidget* window)
{
    for (QWidget* w = c; w != window; w = w->parentWidget()) {
        QWidget* p = w->parentWidget();
        const QRect r(c->mapTo(p, QPoint(0, 0)), c->size());
        if (!p->rect().contains(r))
            return "cut by " + p->objectName().toStdString();
        for (QObject* o : p->children()) {
            auto* s = qobject_cast<QWidget*>(o);
            if (s && s != w && s->isVisible() && !s->isWindow() && s->geometry().intersects(r))
                return "covered by " + s->objectName().toStdString();
        }
    }
    return {};
}

// Made as small as it lets itself be, the window shows every control of each mode whole
// and at no less than its own minimum size: the read-outs, every node row's letter,
// values and button, the "Z" button, and the terminal; the chart and the status panels
// keep their places.
TEST(VeltromWindow, SmallestSizeShowsEveryControlOfEachMode)
{
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.w.get()));
    w->SetNodes(0xFF);
    struct Mode {
        TAltMode mode;
        std::vector<QWidget*> controls;
    };
    std::vector<QWidget*> rows;
    for (int n = 0; n < 8; ++n)
        rows.insert(rows.end(), {w->stLab[n], w->stAlt[n], w->stAltAvg[n], w->btnInterrogate[n]});
    const Mode modes[] = {
        {amFreeRunning, {w->stAltFR, w->stAltAvgFR}},
        {amASCIIInterrogate, rows},
        {amZInterrogate, {w->stAltZ, w->stAltAvgZ, w->btnInterrogateZ}},
        {amFreeRunning, {w->stAltFR, w->stAltAvgFR}},
    };
    for (const Mode& m : modes) {
        const int mode = m.mode;
        w->SetAltMode(m.mode);
        w->resize(1, 1);  // as far as a window manager would shrink it
        ASSERT_TRUE(testsupport::WaitFor([&] { return w->size() == w->minimumSize(); })) << mode;
        QApplication::processEvents();
        EXPECT_GE(w->width(), 440) << mode;
        EXPECT_GE(w->height(), 243) << mode;
        std::vector<QWidget*> controls = m.controls;
        controls.push_back(w->ComTerminal);
        for (QWidget* c : controls) {
            const std::string name = c->objectName().toStdString();
            EXPECT_TRUE(c->isVisible()) << mode << " " << name;
            EXPECT_EQ(Hider(c, w.w.get()), "") << mode << " " << name;
            const QSize least = c->minimumSizeHint().expandedTo(c->minimumSize());
            EXPECT_GE(c->height(), least.height()) << mode << " " << name;
            EXPECT_GE(c->width(), least.width()) << mode << " " << name;
        }
        for (QWidget* c : {static_cast<QWidget*>(w->chartAlt), static_cast<QWidget*>(w->lbNow), static_cast<QWidget*>(w->lbCOM)})
            EXPECT_EQ(Hider(c, w.w.get()), "") << mode << " " << c->objectName().toStdString();
    }
}

TEST(VeltromWindow, RepliesRoutedByModeToHistoriesReadoutsAndChart)
{
    Window w;
    w->SetAltMode(amASCIIInterrogate);
    w->SetNodes(0b101);  // A and C
    w->SelectNode(2);
    w->ReceiveBytes("A1.0M\r\nB2.0M\r\nC5");
    w->ReceiveBytes(".5M\r\n12.0M\r\n");
    EXPECT_TRUE(w->NodeHistory()[0].Valid);
    EXPECT_FALSE(w->NodeHistory()[1].Valid);  // B is echoed, not stored
    EXPECT_DOUBLE_EQ(w->NodeHistory()[2].Samples[20].Alt, 5.5);
    EXPECT_FALSE(w->FreeRunHistory().Valid);
    // The read-outs follow at the next display frame.
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->stAlt[2]->text() == "5.500"; }));
    EXPECT_EQ(w->stAltAvg[2]->text(), "0.275");  // 5.5 / 20
    EXPECT_EQ(w->stAlt[1]->text(), "");
    w->ComTerminal->Flush();
    EXPECT_TRUE(w->ComTerminal->toPlainText().contains("B2.0M\n"));
    EXPECT_TRUE(w->ComTerminal->toPlainText().contains("12.0M\n"));

    // The charted node C is drawn in the same frame.
    const app::PlotData& plotted = w->chartAlt->Plotted();
    ASSERT_EQ(plotted.current.size(), 20u);
    EXPECT_EQ(plotted.current[19], 5.5);
    EXPECT_EQ(plotted.current[0], 0.001);
    EXPECT_EQ(plotted.average[0], 0.275);
    EXPECT_DOUBLE_EQ(w->chartAlt->AxisMax(), 5.5 + (5.5 - 0.001));
    EXPECT_EQ(w->chartAlt->AxisMin(), 0);
    EXPECT_EQ(w->chartAlt->Title(), "ASCII Altimeter C");

    // Free running takes every valid form, node replies included; switching blanks the rows.
    w->SetAltMode(amFreeRunning);
    EXPECT_EQ(w->stAlt[2]->text(), "");
    EXPECT_FALSE(w->NodeHistory()[2].Valid);
    EXPECT_EQ(w->chartAlt->Title(), "Free Running Altimeter");
    w->ReceiveBytes("C7.25M\r\n");
    EXPECT_DOUBLE_EQ(w->FreeRunHistory().Samples[20].Alt, 7.25);
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->stAltFR->text() == "7.250"; }));

    // "Z" mode with fixed frames: noise and line ends around the frames are dropped.
    w->SetAltMode(amZInterrogate);
    EXPECT_EQ(w->stAltFR->text(), "");
    EXPECT_EQ(w->chartAlt->Title(), "Z Interrogate Altimeter");
    w->SetKPAltimeter(true);
    w->ReceiveBytes("00T00A");
    EXPECT_FALSE(w->ZHistory().Valid);
    w->ReceiveBytes("3B2\r\nT00A3B3");
    EXPECT_TRUE(w->ZHistory().Valid);
    EXPECT_NEAR(w->ZHistory().Samples[20].Alt, 41907 * 200e-9 * 1475 / 2, 1e-9);
    EXPECT_NEAR(w->ZHistory().Samples[19].Alt, 6.181135, 1e-6);
}

TEST(VeltromWindow, SettersAndStatusCountdown)
{
    Window w;
    // Free running forces automatic interrogation off and enables every button.
    w->SetAutoInterrogate(true);
    EXPECT_FALSE(w->AutoInterrogate());
    EXPECT_TRUE(w->btnInterrogateZ->isEnabled());
    w->SetAltMode(amZInterrogate);
    w->SetAutoInterrogate(true);
    EXPECT_TRUE(w->AutoInterrogate());
    EXPECT_FALSE(w->btnInterrogateZ->isEnabled());
    for (QPushButton* b : w->btnInterrogate)
        EXPECT_FALSE(b->isEnabled());

    for (auto [rate, expected] : std::vector<std::pair<uint32_t, uint32_t>>{{50, 100}, {100, 100}, {10000, 10000}}) {
        w->SetInterrogateRate(rate);
        EXPECT_EQ(w->InterrogateRate(), expected);
    }

    w->mnuLogFormatClick(lfRaw);
    EXPECT_TRUE(w->mnuLogFormatRaw->isChecked());
    EXPECT_FALSE(w->mnuLogFormatProcessed->isChecked());

    w->ShowStatus("hello");
    for (int tick = 1; tick <= 3; ++tick) {
        w->TimerClientTimer();
        EXPECT_EQ(w->lbText->text(), "hello") << tick;
    }
    w->TimerClientTimer();
    EXPECT_EQ(w->lbText->text(), "");
}

TEST(VeltromWindow, RecordMenuLogsAndFollowsTheLogger)
{
    testsupport::TempDir dir;
    platform::SetNowSource([] { return platform::EncodeDateTime(2026, 12, 13, 12, 0, 0, 0); });
    Window w;
    std::optional<std::string> answer;
    w->Logger()->ChooseFile = [&](const app::LogSaveRequest&) { return answer; };
    w->Logger()->TimeStamp = true;

    // A cancelled file choice changes nothing.
    w->mnuLogRecordClick();
    EXPECT_FALSE(w->mnuLogRecord->isChecked());
    EXPECT_TRUE(w->mnuSettingsOptions->isEnabled());
    EXPECT_EQ(w->lbText->text(), "");

    answer = dir.file("raw.txt");
    w->SetLogFormat(lfRaw);
    w->mnuLogRecordClick();
    EXPECT_TRUE(w->mnuLogRecord->isChecked());
    EXPECT_FALSE(w->mnuSettingsOptions->isEnabled());
    EXPECT_FALSE(w->mnuLogSetup->isEnabled());
    EXPECT_FALSE(w->mnuLogFormat->isEnabled());
    EXPECT_EQ(w->lbText->text(), "Logging");
    w->ReceiveBytes("A1.0M\r\n1.0M\r\n");  // free running takes node replies too
    EXPECT_TRUE(testsupport::WaitFor([&] { return w->lbText->text() == "Logging [2]"; }));

    // The logger ends by itself (limit reached, no roll-over): the menus follow.
    w->Logger()->MaxLogRecs = 2;
    w->Logger()->ContinueLog = false;
    w->ReceiveBytes("2.0M\r\n");
    EXPECT_FALSE(w->Logger()->Active);
    EXPECT_FALSE(w->mnuLogRecord->isChecked());
    EXPECT_TRUE(w->mnuSettingsOptions->isEnabled());
    EXPECT_EQ(testsupport::ReadFile(dir.file("raw.txt")),
              "12:00:00.000,A1.0M\r\n12:00:00.000,1.0M\r\nTotal Number of Log Records = 2\r\n");

    answer = dir.file("proc.csv");
    w->SetLogFormat(lfProcessed);
    w->SetAltMode(amASCIIInterrogate);
    w->mnuLogRecordClick();
    w->ReceiveBytes("C12.345M\r\n");
    w->mnuLogRecordClick();
    EXPECT_EQ(w->lbText->text(), "Logging Stopped...");
    EXPECT_EQ(testsupport::ReadFile(dir.file("proc.csv")),
              "\"Time (hh:mm:ss.000)\",\"Current Altitude (m)\",\"Average Altitude (m)\",\"Gating Range (%)\","
              "\"Num Hold Last Value Samples\",\"Num Averaging Samples\",\"ASCII Node Identifier\"\r\n"
              "12:00:00.000,12.345,0.617,20,0,20,C\r\nTotal Number of Log Records = 1\r\n");
    platform::SetNowSource({});
}

TEST(VeltromWindow, LogOnAFullDiskStopsWithOneReport)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.txt").c_str()), 0);
    Window w;
    w.pty.CloseSlave();
    ASSERT_TRUE(w->DcComPort1->Connected());
    w->Logger()->ChooseFile = [&](const app::LogSaveRequest&) { return std::optional<std::string>(dir.file("full.txt")); };
    w->Logger()->Header.clear();
    w->SetLogFormat(lfRaw);  // no header: the first record is the first write
    w->mnuLogRecordClick();
    ASSERT_TRUE(w->Logger()->Active);
    testsupport::ReportedErrors().clear();

    w.pty.Send("1.0M\r\n2.0M\r\n");
    ASSERT_TRUE(testsupport::WaitFor([&] { return !testsupport::ReportedErrors().empty(); }));
    // The failure ended that read; the line after it is taken with the next one.
    w.pty.Send("3.0M\r\n");
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->FreeRunHistory().Samples[20].Alt == 3.0; }));
    EXPECT_EQ(w->FreeRunHistory().Samples[19].Alt, 2.0);
    EXPECT_FALSE(w->Logger()->Active);
    EXPECT_FALSE(w->mnuLogRecord->isChecked());
    EXPECT_TRUE(w->mnuSettingsOptions->isEnabled());
    ASSERT_EQ(testsupport::ReportedErrors().size(), 1u);
    EXPECT_NE(testsupport::ReportedErrors()[0].find("No space left on device"), std::string::npos);
}

TEST(VeltromWindow, TerminalShowsTextOnly)
{
    app::TerminalFilter f;
    EXPECT_EQ(f.Filter("A1.0M\r\n"), "A1.0M\n");
    EXPECT_EQ(f.Filter("\x1b[6n\x1b[1;31mred\x1b[0m\x05\x1bZ!"), "red!");
    EXPECT_EQ(f.Filter("\x1b]0;title\x07ok\x1b[1"), "ok");
    EXPECT_EQ(f.Filter("2m\n"), "\n");
    EXPECT_EQ(f.Filter("x\tX\bY\xe9"), QString("x       Y") + QChar(0xE9));

    app::ComTerminal t;
    for (int i = 0; i < 200; ++i)
        t.AppendBytes("line " + std::to_string(i) + "\r\n");
    t.Flush();
    EXPECT_LE(t.RowCount(), app::ComTerminal::kRows);
    EXPECT_TRUE(t.toPlainText().contains("line 199"));
    EXPECT_FALSE(t.toPlainText().contains("line 100\n"));
    EXPECT_TRUE(t.isReadOnly());
}

TEST(VeltromWindow, TerminalKeepsTheNewestRowsInOrder)
{
    // Lines cut across reads and flushes join up; once full, the pane holds the newest
    // 59 whole lines and the line still being received, oldest first.
    app::ComTerminal t;
    t.AppendBytes("first li");
    t.Flush();
    t.AppendBytes("ne\r\nsecond\r\nthi");
    t.Flush();
    EXPECT_EQ(t.toPlainText(), "first line\nsecond\nthi");
    EXPECT_EQ(t.RowCount(), 3);
    for (int i = 0; i < 100; ++i) {
        t.AppendBytes("row " + std::to_string(i) + "\r\n");
        if (i % 7 == 0)
            t.Flush();
    }
    t.AppendBytes("partial");
    t.Flush();
    ASSERT_EQ(t.RowCount(), app::ComTerminal::kRows);
    QStringList expected;
    for (int i = 41; i < 100; ++i)
        expected << QString("row %1").arg(i);
    expected << "partial";
    EXPECT_EQ(t.toPlainText(), expected.join(u'\n'));
}

TEST(VeltromWindow, TerminalCopiesWhatIsSelected)
{
    app::ComTerminal t;
    t.resize(300, 200);
    t.AppendBytes("alpha\r\nbeta\r\n");
    t.Flush();
    EXPECT_EQ(t.SelectedText(), "");
    t.SelectAll();
    EXPECT_EQ(t.SelectedText(), "alpha\nbeta\n");
    // Copy puts the selection on the clipboard; typing reaches nothing.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&t, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha\nbeta\n");
    QKeyEvent type(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(&t, &type);
    EXPECT_EQ(t.toPlainText(), "alpha\nbeta\n");
    // A selection made with the mouse from inside "alpha" to inside "beta".
    const QFontMetrics fm(t.font());
    const int cell = fm.horizontalAdvance(u'M');
    const int line = fm.lineSpacing();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2 + 2 * cell, line / 2), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + 3 * cell, line + line / 2), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.viewport(), &press);
    QApplication::sendEvent(t.viewport(), &move);
    EXPECT_EQ(t.SelectedText(), "pha\nbet");
    // Rows that scroll away take the selection with them; it stays on its text.
    for (int i = 0; i < app::ComTerminal::kRows - 2; ++i)  // "alpha" scrolls away
        t.AppendBytes("x\r\n");
    t.Flush();
    EXPECT_EQ(t.SelectedText(), "bet");
}

TEST(VeltromWindow, LedSegmentsAndLook)
{
    EXPECT_EQ(app::LedLabel::Segments(u'8'), 0x7Fu);
    EXPECT_EQ(app::LedLabel::Segments(u'1'), 0x06u);
    EXPECT_EQ(app::LedLabel::Segments(u' '), 0u);
    Window w;
    EXPECT_EQ(w->stAltAvgFR->litColour(), QColor(255, 0, 0));
    EXPECT_EQ(w->stAltAvgFR->unlitColour(), QColor(128, 0, 0));
    // A huge value does not grow the layout.
    const int width = w->stAltFR->width();
    w->stAltFR->setText(QString(300, u'9'));
    QApplication::processEvents();
    EXPECT_EQ(w->stAltFR->width(), width);
    EXPECT_EQ(w->windowTitle(), "Veltrom");
    EXPECT_GE(w->minimumWidth(), 440);
    EXPECT_GE(w->minimumHeight(), 243);
    EXPECT_EQ(w->lbNow->toolTip(), "Date And Time");
    // The status panels stand side by side, 150 pixels for the date and the port.
    QStatusBar* bar = w->statusBar();
    const QRect now(w->lbNow->mapTo(bar, QPoint(0, 0)), w->lbNow->size());
    const QRect com(w->lbCOM->mapTo(bar, QPoint(0, 0)), w->lbCOM->size());
    const QRect text(w->lbText->mapTo(bar, QPoint(0, 0)), w->lbText->size());
    EXPECT_EQ(now.width(), 150);
    EXPECT_EQ(com.width(), 150);
    EXPECT_LT(now.right(), com.left());
    EXPECT_LT(com.right(), text.left());
    EXPECT_GT(text.width(), 50);
    EXPECT_GT(now.height(), w->lbNow->fontMetrics().height());
    EXPECT_EQ(w->stLab[0]->toolTip(), "Click to view Node A chart");
    EXPECT_EQ(w->stAlt[7]->toolTip(), "H Current Altitude (m)");
    EXPECT_EQ(w->stAltAvg[7]->toolTip(), "H Average Altitude (m)");
    EXPECT_EQ(w->btnInterrogate[4]->toolTip(), "Interrogate Node E");

    // With DOV_SCREENSHOT set, the window is saved there for a look.
    if (const char* shot = std::getenv("DOV_SCREENSHOT")) {
        w->SetAltMode(amASCIIInterrogate);
        w->SetNodes(0b10110111);
        w->SelectNode(2);
        w->resize(700, 460);
        for (int i = 0; i < 30; ++i)
            w->ReceiveBytes("A" + std::to_string(10 + i % 3) + ".5M\r\nC" + std::to_string(40 + (i * 7) % 9) +
                            ".25M\r\nH123.4M\r\n");
        testsupport::WaitFor([&] { return w->chartAlt->Plotted().current.back() > 40; });
        w->grab().save(shot);
        w->SetAltMode(amFreeRunning);
        w->ReceiveBytes("12.34M\r\n");
        testsupport::WaitFor([&] { return w->chartAlt->Plotted().current.back() > 12; });
        w->grab().save(QString(shot).replace(".png", "-fr.png"));
        w->SetAltMode(amZInterrogate);
        w->ReceiveBytes("T00A3B2\r\n");
        testsupport::WaitFor([&] { return !w->stAltZ->text().isEmpty(); });
        w->panDisplay->grab().save(QString(shot).replace(".png", "-z.png"));
        w->SetAltMode(amFreeRunning);
        w->ReceiveBytes("12.34M\r\n");
        testsupport::WaitFor([&] { return !w->stAltFR->text().isEmpty(); });
        const QPixmap led = w->panNodeFreeRun->grab();
        led.scaled(led.size() * 4).save(QString(shot).replace(".png", "-led.png"));
    }
}

}  // namespace
