/*
 * Drives the altimeter options dialog against a live main window and checks that each control
 * writes through to the window at once, with no OK step. The fixture builds and shows the window
 * before each test. Open constructs a fresh dialog bound to that window, so state must be set on
 * the window before Open for the dialog to show it. Tests click, type or paste into the dialog's
 * controls, and some feed reply lines through ReceiveBytes. They then read the window's getters,
 * panels, read-outs and chart to see the effect.
 */
#include "app/AltOptions.h"

#include "TestSupport.h"
#include "app/AltChart.h"
#include "app/VeltromWindow.h"
#include "platform/NumberFormat.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Options : ::testing::Test {
    // Built with the fixture object, before SetUp runs, but FormCreate is only called in SetUp, so
    // tests use the window only after that.
    std::unique_ptr<TfrmVeltrom> main = std::make_unique<TfrmVeltrom>();

    void SetUp() override
    {
        // Set before FormCreate so the window and every dialog parse and show numbers with a full
        // stop; the expected field text "1500.0" in the speed-of-sound checks depends on it.
        platform::NumberFormat::SetDecimalSeparator('.');
        main->FormCreate();
        main->show();
    }
    void TearDown() override { main->close(); }

    // Each call builds a new dialog that reads the window's state as it opens, as the first test
    // checks. The caller owns it and it is destroyed at the end of the caller's scope.
    std::unique_ptr<TfrmAltOptions> Open() { return std::make_unique<TfrmAltOptions>(*main); }

    // Replaces the text of a spin edit in one edit, as a paste does.
    static void Paste(QAbstractSpinBox* box, const QString& text)
    {
        // Works on the spin box's inner line edit. Selecting all and then inserting replaces the
        // text in one change, so the box sees only the final text, for example "6000", never the
        // shorter texts that typing passes through.
        QLineEdit* edit = box->findChild<QLineEdit*>();
        edit->selectAll();
        edit->insert(text);
    }
    // Clears the field and then types one key at a time, so each intermediate text reaches the
    // box. Typing "150" passes through "1" and "15", both below the rate minimum of 100, and only
    // the last text is in range.
    static void TypeKeys(QAbstractSpinBox* box, const QString& text)
    {
        QLineEdit* edit = box->findChild<QLineEdit*>();
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(Options, OpeningShowsTheStateAppliesTheEnableRulesAndChangesNothing)
{
    struct Case {
        TAltMode mode;
        uint8_t hold;
        bool autoOn;
        bool kp;
        // Expected enabled states.
        bool autoEnabled, rate, nodes, vos, kpEnabled, gating;
    };
    // In these rows the rate is enabled only when automatic interrogation is on and its box is
    // enabled. Speed of sound and the KP box are enabled only in Z mode, the node group only in
    // ASCII mode, and gating only when hold is non-zero.
    const Case cases[] = {
        {amFreeRunning, 0, true, false, false, false, false, false, false, false},
        {amFreeRunning, 3, false, true, false, false, false, false, false, true},
        {amASCIIInterrogate, 0, true, false, true, true, true, false, false, false},
        {amASCIIInterrogate, 1, false, false, true, false, true, false, false, true},
        {amZInterrogate, 5, true, true, true, true, false, true, true, true},
        {amZInterrogate, 0, false, true, true, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        main->SetAltMode(c.mode);
        main->SetAutoInterrogate(c.autoOn);
        main->SetHold(c.hold);
        main->SetKPAltimeter(c.kp);
        main->SetInterrogateRate(10000);  // above what the dialog offers
        main->SetVOS(1600.0);     // outside what the dialog offers
        // Bit n stands for node n, so this mask sets nodes 0, 2, 5 and 7, which the loop below
        // checks box by box.
        main->SetNodes(0b10100101);
        // Read back from the window rather than taken from c.autoOn, so the check after opening
        // compares against whatever the setters left.
        const bool autoBefore = main->AutoInterrogate();

        auto dialog = Open();
        // Label attached to every failure so a failing row can be told apart.
        const std::string what = "mode " + std::to_string(c.mode) + " hold " + std::to_string(c.hold);
        EXPECT_EQ(dialog->rgAltMode->checkedId(), int(c.mode)) << what;
        EXPECT_EQ(dialog->ckbAutoInterrogate->isEnabled(), c.autoEnabled) << what;
        EXPECT_EQ(dialog->seRate->isEnabled(), c.rate) << what;
        EXPECT_EQ(dialog->ckbgNodes->isEnabled(), c.nodes) << what;
        EXPECT_EQ(dialog->seVOS->isEnabled(), c.vos) << what;
        EXPECT_EQ(dialog->ckbKPAltimeter->isEnabled(), c.kpEnabled) << what;
        EXPECT_EQ(dialog->cbGating->isEnabled(), c.gating) << what;
        EXPECT_EQ(dialog->cbLastHold->currentIndex(), c.hold) << what;
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(dialog->ckbNode[n]->isChecked(), bool((0b10100101 >> n) & 1)) << what << " node " << n;

        // Opening wrote nothing back: no clamped rate or speed of sound, no framing change.
        EXPECT_EQ(main->InterrogateRate(), 10000u) << what;
        EXPECT_EQ(main->Processor()->VOS, 1600.0) << what;
        EXPECT_EQ(main->KPAltimeter(), c.kp) << what;
        EXPECT_EQ(main->AutoInterrogate(), autoBefore) << what;
        EXPECT_EQ(main->AltMode(), c.mode) << what;
        EXPECT_EQ(main->Nodes(), 0b10100101) << what;
    }
}

TEST_F(Options, ModeChangesEnableAndClearTheirControls)
{
    // Starts in Z mode with automatic interrogation and KP on, so each step below can show
    // controls being cleared.
    main->SetAltMode(amZInterrogate);
    main->SetAutoInterrogate(true);
    main->SetKPAltimeter(true);
    auto dialog = Open();
    ASSERT_TRUE(dialog->ckbKPAltimeter->isChecked());

    struct Step {
        TAltMode mode;
        bool autoChecked, autoEnabled, rate, nodes, vosAndKp, kpChecked;
        bool mainAuto, mainKp;
    };
    // The steps run in order and each starts from the state the previous one left. Once free
    // running has cleared automatic interrogation and KP, they stay off in ASCII and Z mode,
    // because selecting a mode does not turn them back on.
    const Step steps[] = {
        // Free running clears and disables automatic interrogation, and clears fixed frames.
        {amFreeRunning, false, false, false, false, false, false, false, false},
        {amASCIIInterrogate, false, true, false, true, false, false, false, false},
        {amZInterrogate, false, true, false, false, true, false, false, false},
    };
    for (const Step& s : steps) {
        // The click applies the mode to the window at once; the node panel is checked with
        // isVisibleTo so the result is relative to the main window.
        dialog->rgAltMode->button(s.mode)->click();
        const std::string what = "mode " + std::to_string(s.mode);
        EXPECT_EQ(main->AltMode(), s.mode) << what;
        EXPECT_EQ(main->panNodeASCII->isVisibleTo(main.get()), s.mode == amASCIIInterrogate) << what;
        EXPECT_EQ(dialog->ckbAutoInterrogate->isChecked(), s.autoChecked) << what;
        EXPECT_EQ(dialog->ckbAutoInterrogate->isEnabled(), s.autoEnabled) << what;
        EXPECT_EQ(dialog->seRate->isEnabled(), s.rate) << what;
        EXPECT_EQ(dialog->ckbgNodes->isEnabled(), s.nodes) << what;
        EXPECT_EQ(dialog->seVOS->isEnabled(), s.vosAndKp) << what;
        EXPECT_EQ(dialog->ckbKPAltimeter->isEnabled(), s.vosAndKp) << what;
        EXPECT_EQ(dialog->ckbKPAltimeter->isChecked(), s.kpChecked) << what;
        EXPECT_EQ(main->AutoInterrogate(), s.mainAuto) << what;
        EXPECT_EQ(main->KPAltimeter(), s.mainKp) << what;
    }

    // In "Z" interrogation: ticking automatic interrogation enables the rate.
    dialog->ckbAutoInterrogate->click();
    EXPECT_TRUE(main->AutoInterrogate());
    EXPECT_TRUE(dialog->seRate->isEnabled());
    // KP is applied as soon as its box is ticked; unticking automatic interrogation afterwards
    // disables the rate again.
    dialog->ckbKPAltimeter->click();
    EXPECT_TRUE(main->KPAltimeter());
    dialog->ckbAutoInterrogate->click();
    EXPECT_FALSE(main->AutoInterrogate());
    EXPECT_FALSE(dialog->seRate->isEnabled());
}

TEST_F(Options, TypedRateAndSpeedOfSoundApplyOnlyInRange)
{
    main->SetAltMode(amZInterrogate);
    main->SetAutoInterrogate(true);
    main->SetInterrogateRate(200);
    main->SetVOS(1475.0);
    auto dialog = Open();

    // Only the complete "150" is in range, so the window takes 150 from the last key.
    TypeKeys(dialog->seRate, "150");
    EXPECT_EQ(main->InterrogateRate(), 150u) << "taken at once";
    TypeKeys(dialog->seRate, "50");
    EXPECT_EQ(main->InterrogateRate(), 150u) << "below the range: ignored";
    // 6000 is above the maximum of 5000; the window keeps 150 rather than taking the clamped 5000.
    Paste(dialog->seRate, "6000");
    EXPECT_EQ(main->InterrogateRate(), 150u) << "above the range: ignored, not clamped";
    // Return makes the box fall back to the value in force, so the field shows "150" again.
    QTest::keyClick(dialog->seRate, Qt::Key_Return);
    EXPECT_EQ(main->InterrogateRate(), 150u);
    EXPECT_EQ(dialog->seRate->text(), "150") << "the field shows the value in force again";
    Paste(dialog->seRate, "5000");
    EXPECT_EQ(main->InterrogateRate(), 5000u);
    // A step from 5000 gives 4999 and is applied like typed text.
    dialog->seRate->stepDown();
    EXPECT_EQ(main->InterrogateRate(), 4999u);

    // 1500.0 is accepted, while 1600 and 1399 are rejected like out-of-range rates, and Return
    // restores "1500.0".
    Paste(dialog->seVOS, "1500.0");
    EXPECT_EQ(main->Processor()->VOS, 1500.0);
    Paste(dialog->seVOS, "1600");
    EXPECT_EQ(main->Processor()->VOS, 1500.0);
    Paste(dialog->seVOS, "1399");
    EXPECT_EQ(main->Processor()->VOS, 1500.0);
    QTest::keyClick(dialog->seVOS, Qt::Key_Return);
    EXPECT_EQ(main->Processor()->VOS, 1500.0);
    EXPECT_EQ(dialog->seVOS->text(), "1500.0");
    dialog->seVOS->stepUp();
    EXPECT_EQ(main->Processor()->VOS, 1501.0);
}

TEST_F(Options, NodeSetChangesAtOnce)
{
    main->SetAltMode(amASCIIInterrogate);
    main->SetNodes(0xFF);
    // Node 1 (B) is the charted node, so removing it from the set must move the chart.
    main->SelectNode(1);
    auto dialog = Open();
    dialog->ckbNode[1]->click();  // B off
    EXPECT_EQ(main->Nodes(), 0xFD);
    EXPECT_FALSE(main->panRows[1]->isVisibleTo(main.get()));
    EXPECT_EQ(main->CurrentNode(), 0) << "B was charted: the lowest remaining node is";
    // With A and B gone (0xFC), the lowest remaining node is C, index 2.
    dialog->ckbNode[0]->click();  // A off
    EXPECT_EQ(main->Nodes(), 0xFC);
    EXPECT_EQ(main->CurrentNode(), 2);
    // Re-ticking B sets bit 1 again (0xFE) and shows its row.
    dialog->ckbNode[1]->click();  // B back
    EXPECT_EQ(main->Nodes(), 0xFE);
    EXPECT_TRUE(main->panRows[1]->isVisibleTo(main.get()));
}

TEST_F(Options, ProcessingSettingsApplyAtOnceAndStayAfterClose)
{
    main->SetAltMode(amFreeRunning);
    main->SetKPAltimeter(false);  // replies are lines
    main->SetAveraging(3);  // 20 samples
    main->SetGating(9);     // 100 %
    // Twenty free-running replies of 11 to 30 average (11 + 30) / 2 = 20.5.
    for (int i = 1; i <= 20; ++i)
        main->ReceiveBytes(std::to_string(10 + i) + "M\r\n");  // free running: 11.0 .. 30.0
    ASSERT_NEAR(main->FreeRunHistory().Average, 20.5, 1e-9);

    auto dialog = Open();
    dialog->cbAveraging->setCurrentIndex(0);  // 5 samples
    EXPECT_EQ(main->Averaging(), 0);
    EXPECT_NEAR(main->FreeRunHistory().Average, 28.0, 1e-9) << "the average of the newest five, at once";

    const struct {
        int hold;
        bool gating;
    } holds[] = {{0, false}, {1, true}, {5, true}, {0, false}};
    for (const auto& h : holds) {
        dialog->cbLastHold->setCurrentIndex(h.hold);
        EXPECT_EQ(main->Hold(), h.hold);
        EXPECT_EQ(dialog->cbGating->isEnabled(), h.gating) << h.hold;
    }
    dialog->cbGating->setCurrentIndex(2);
    EXPECT_EQ(main->Gating(), 2);

    dialog->close();  // the close box: nothing is undone
    EXPECT_EQ(main->Averaging(), 0);
    EXPECT_EQ(main->Gating(), 2);
    EXPECT_EQ(main->Hold(), 0);
}

// The dialog's lists go through the window's setters and then recompute: the averages of
// the valid histories of the mode, their read-outs and the chart follow at once, and the
// next sample is gated and held by the new indexes.
TEST_F(Options, ProcessingChangesRecomputeTheModesHistoriesReadOutsAndChart)
{
    main->SetAltMode(amASCIIInterrogate);
    main->SetKPAltimeter(false);  // replies are lines
    main->SetNodes(0b101);  // A and C
    main->SelectNode(2);
    main->SetAveraging(3);  // 20 samples
    main->SetHold(0);
    // A gets one reply of 10. B's reply is not kept as a sample, since only A and C are in the
    // set.
    main->ReceiveBytes("A10M\r\nB7M\r\n");
    for (int i = 1; i <= 20; ++i)
        main->ReceiveBytes("C" + std::to_string(10 + i) + "M\r\n");  // 11 .. 30
    // Polls until the read-out shows C's average of 11 to 30, which is 20.50.
    ASSERT_TRUE(testsupport::WaitFor([&] { return main->stAltAvg[2]->text() == "20.50"; }));
    EXPECT_EQ(main->stAltAvg[0]->text(), "0.500");  // 10 / 20

    auto dialog = Open();
    dialog->cbAveraging->setCurrentIndex(0);  // 5 samples
    EXPECT_EQ(main->Averaging(), 0);
    EXPECT_DOUBLE_EQ(main->NodeHistory()[2].Average, 28.0);  // 26 .. 30
    EXPECT_DOUBLE_EQ(main->NodeHistory()[0].Average, 2.0);   // 10 and four empty entries
    EXPECT_FALSE(main->NodeHistory()[1].Valid) << "B is not listened to";
    EXPECT_EQ(main->NodeHistory()[1].Average, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return main->stAltAvg[2]->text() == "28.00"; }));
    EXPECT_EQ(main->stAltAvg[0]->text(), "2.000");
    EXPECT_EQ(main->chartAlt->Plotted().current.size(), 5u) << "the chart covers the new count";
    EXPECT_EQ(main->chartAlt->Plotted().current.front(), 26.0);

    // Hold one sample within 10 %: the next reply far outside the gate repeats 30.
    dialog->cbLastHold->setCurrentIndex(1);
    // Gating index 0 is the 10 % entry named in the comment above.
    dialog->cbGating->setCurrentIndex(0);
    // 90 lies outside 10 % of the last valid 30, so the held sample repeats 30 and uses the single
    // allowed hold.
    main->ReceiveBytes("C90M\r\n");
    EXPECT_EQ(main->NodeHistory()[2].Samples[TAltHistory::kNewest].Alt, 30.0);
    EXPECT_EQ(main->NodeHistory()[2].HoldCount, 1);
    // With the one-sample hold used up, the next out-of-gate reply is taken as it stands.
    main->ReceiveBytes("C90M\r\n");
    EXPECT_EQ(main->NodeHistory()[2].Samples[TAltHistory::kNewest].Alt, 90.0) << "the hold has run out";
}

TEST_F(Options, ShowsItsCaptionsAndChoices)
{
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), "Altimeter Options");
    EXPECT_TRUE(dialog->windowFlags() & Qt::Tool);
    EXPECT_EQ(dialog->grpAltMode->title(), " Altimeter Mode ");
    EXPECT_EQ(dialog->cbGating->count(), 10);
    EXPECT_EQ(dialog->cbGating->itemText(9), "100%");
    EXPECT_EQ(dialog->cbGating->maxVisibleItems(), 10);
    EXPECT_EQ(dialog->cbGating->toolTip(), "Altitude valid within +/- Gating of last valid altitude ");
    EXPECT_EQ(dialog->cbLastHold->itemText(5), "5");
    EXPECT_EQ(dialog->cbAveraging->itemText(3), "20");
    // The rate range of 100 to 5000 is what the typed-rate test's accepted and ignored values rest
    // on.
    EXPECT_EQ(dialog->seRate->minimum(), 100);
    EXPECT_EQ(dialog->seRate->maximum(), 5000);
    EXPECT_EQ(dialog->seRate->toolTip(), "Auto Interrogate Rate (ms)");
    EXPECT_EQ(dialog->seVOS->toolTip(), "Velocity of Sound (m/s)");
    EXPECT_EQ(dialog->ckbgNodes->title(), "ASCII Nodes");
    EXPECT_EQ(dialog->ckbNode[7]->text(), "H");
}

}  // namespace
