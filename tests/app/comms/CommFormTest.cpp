/*
 * Checks the communication settings form against the port. Every stored value loads into its
 * control and stores back unchanged, the port number moves only by its arrows, and each
 * flow-control preset touches only its own controls. The setup dialog writes back only on OK and
 * closes and reopens a port that is open, and every control shows whole under several fonts. A
 * port is filled by Write, copied into a form with LoadFrom, stored into another port with
 * StoreTo, and compared through Read and ExpectSame.
 */
#include "app/comms/CommForm.h"

#include "TestSupport.h"
#include "tests/platform/CommPtyPair.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One port's settings as plain values, so that a port can be written, read back and compared field
// by field.
struct Settings {
    uint32_t port;
    TBaudRate baud;
    TStopBits stop;
    uint8_t data;
    TParity parity;
    TDcFlowControl flow;
};

Settings Read(const TDcComPort& p)
{
    return {p.Port(), p.BaudRate(), p.StopBits(), p.DataBits(), p.Parity(), p.FlowControl()};
}

void Write(TDcComPort& p, const Settings& s)
{
    p.SetPort(s.port);
    p.SetBaudRate(s.baud);
    p.SetStopBits(s.stop);
    p.SetDataBits(s.data);
    p.SetParity(s.parity);
    // FlowControl() is assigned through, so it yields a reference into the port's own flow
    // settings.
    p.FlowControl() = s.flow;
}

void ExpectSame(const Settings& a, const Settings& b, const std::string& what)
{
    EXPECT_EQ(a.port, b.port) << what;
    EXPECT_EQ(a.baud, b.baud) << what;
    EXPECT_EQ(a.stop, b.stop) << what;
    EXPECT_EQ(a.data, b.data) << what;
    EXPECT_EQ(a.parity, b.parity) << what;
    EXPECT_TRUE(a.flow == b.flow) << what;
}

// Installs a runner that stands in for showing the dialog: SetupDialog hands it the form and takes
// its return as the dialog's result. The destructor installs an empty runner, so a later test does
// not reuse this lambda.
struct RunnerScope {
    explicit RunnerScope(TCommFrmRunner r) { SetCommFrmRunner(std::move(r)); }
    ~RunnerScope() { SetCommFrmRunner({}); }
};

TEST(CommForm, EveryValueShowsAndComesBackUnchanged)
{
    std::vector<Settings> cases;
    // Baud rates from br110 to br115200, thirteen in all. Each uses a different port number, so
    // the port field varies as well.
    for (int b = br110; b <= br115200; ++b)
        cases.push_back({uint32_t(b + 1), TBaudRate(b), sbOneStopBit, 8, prNone, {}});
    for (int s = 0; s < 3; ++s)
        cases.push_back({3, br9600, TStopBits(s), 8, prNone, {}});
    for (int d = 5; d <= 8; ++d)
        cases.push_back({99, br9600, sbOneStopBit, uint8_t(d), prNone, {}});
    for (int p = 0; p < 5; ++p)
        cases.push_back({12, br9600, sbTwoStopBits, 7, TParity(p), {}});
    // Two counters drive all six flow fields. r sets the RTS mode, CTS (bit 0) and XOn out (bit
    // 1); d sets the DTR mode, DSR (bit 0) and XOn in (when d == 2). For example, r = 3 and d = 2
    // give CTS on, DSR off, DTR 2, RTS 3 and both XOn boxes on.
    for (int r = 0; r < 4; ++r)
        for (int d = 0; d < 3; ++d)
            cases.push_back({1, br19200, sbOneStopBit, 8, prEven,
                             {bool(r & 1), bool(d & 1), TDtrFlowControl(d), TRtsFlowControl(r), bool(r & 2), d == 2}});

    for (const Settings& s : cases) {
        // The target is a fresh port, so it matches only if every value passed through the form.
        TDcComPort source, target;
        Write(source, s);
        TCommFrm form;
        form.LoadFrom(source);
        form.StoreTo(target);
        ExpectSame(Read(target), s, "port " + std::to_string(s.port) + " baud " + std::to_string(s.baud));
    }

    TDcComPort port;
    port.SetDataBits(7);
    TCommFrm form;
    form.LoadFrom(port);
    // Index 2 holding 7 means the list runs 5, 6, 7, 8, which matches the data-bit cases built
    // from 5 to 8.
    EXPECT_EQ(form.cbDataBits->currentIndex(), 2);
    EXPECT_EQ(form.cbDataBits->currentText(), "7");
    EXPECT_EQ(form.cbBaudRate->count(), 13);
    EXPECT_EQ(form.cbBaudRate->itemText(12), "115200");
    // The stop bits' items are the texts the port's description uses.
    ASSERT_EQ(form.cbStopBits->count(), kLastStopBits + 1);
    for (int s = sbOneStopBit; s <= kLastStopBits; ++s)
        EXPECT_EQ(form.cbStopBits->itemText(s), DcComms::ToText(TStopBits(s)));
    EXPECT_EQ(form.cbStopBits->itemText(sbOne5StopBits), "1.5");
}

TEST(CommForm, PortNumberChangesByArrowsOnly)
{
    TDcComPort port;
    port.SetPort(0);
    TCommFrm form;
    form.LoadFrom(port);
    EXPECT_EQ(form.udComPort->value(), 1);
    EXPECT_TRUE(form.edComPort->isReadOnly());
    // Typing into the read-only edit changes nothing; only the spin box's steps move the value.
    QTest::keyClicks(form.edComPort, "5");
    EXPECT_EQ(form.udComPort->value(), 1);
    form.udComPort->stepUp();
    EXPECT_EQ(form.udComPort->value(), 2);
    // 99 is the top of the range, so a step up stays at 99 and does not wrap to the bottom.
    form.udComPort->setValue(99);
    form.udComPort->stepUp();
    EXPECT_EQ(form.udComPort->value(), 99) << "no wrap-around";
    EXPECT_EQ(form.udComPort->text(), "99");
}

TEST(CommForm, PresetsChangeOnlyTheirControls)
{
    struct State {
        int rts, dtr;
        bool cts, dsr, xout, xin;
        bool operator==(const State&) const = default;
    };
    // Reads the flow controls as the two radio groups' checked ids and the four check boxes.
    auto state = [](const TCommFrm& f) {
        return State{f.rgRts->checkedId(), f.rgDtr->checkedId(), f.ckCts->isChecked(),
                     f.ckDsr->isChecked(), f.ckXOut->isChecked(), f.ckXIn->isChecked()};
    };
    // The starts are all off, all on at the highest modes, and a mix. Each preset is therefore
    // tried both where its controls are already set and where they are not.
    const State starts[] = {{0, 0, false, false, false, false}, {3, 2, true, true, true, true}, {1, 1, false, true, false, true}};
    const struct {
        const char* name;
        // A pointer to the member button lets one loop click each preset on a form of its own.
        QToolButton* TCommFrm::*button;
        std::function<void(State&)> change;
    } presets[] = {
        {"Hardware (Rts/Cts)", &TCommFrm::sbHwRtcCts, [](State& s) { s.rts = 2, s.cts = true; }},
        {"Hardware (Dtr/Dsr)", &TCommFrm::sbHwDtrDsr, [](State& s) { s.dtr = 1, s.dsr = true; }},
        {"Software (Xon/Xoff)", &TCommFrm::sbSwXonXoff, [](State& s) { s.xout = s.xin = true; }},
        {"Clear all", &TCommFrm::sbClearAll, [](State& s) { s = {0, 0, false, false, false, false}; }},
    };
    for (const State& start : starts) {
        for (const auto& p : presets) {
            TDcComPort port;
            // The radio ids equal the mode values, so the form loaded from this port shows exactly
            // the start state.
            port.FlowControl() = {start.cts, start.dsr, TDtrFlowControl(start.dtr), TRtsFlowControl(start.rts),
                                  start.xout, start.xin};
            TCommFrm form;
            form.LoadFrom(port);
            ASSERT_EQ(state(form), start);
            EXPECT_EQ((form.*p.button)->text(), p.name);
            (form.*p.button)->click();
            // The expected state is the start with only the preset's fields changed. For example,
            // Hardware (Rts/Cts) sets RTS id 2 and CTS, while DTR, DSR and both XOn boxes keep
            // their start values.
            State expected = start;
            p.change(expected);
            EXPECT_EQ(state(form), expected) << p.name << " from rts " << start.rts;
        }
    }
}

TEST(CommForm, SetupDialogCancelChangesNothingAndOkWritesBack)
{
    TDcComPort port;
    const Settings before{4, br4800, sbTwoStopBits, 7, prOdd, {true, false, dtrHandshake, rtsToggle, false, true}};
    Write(port, before);

    {
        // The runner edits several controls and then cancels, so the port must keep every field of
        // before.
        RunnerScope scope([](TCommFrm& f) {
            f.sbClearAll->click();
            f.sbHwRtcCts->click();
            f.cbBaudRate->setCurrentIndex(br115200);
            f.udComPort->stepUp();
            return int(QDialog::Rejected);
        });
        EXPECT_FALSE(port.SetupDialog());
        ExpectSame(Read(port), before, "after cancel");
    }
    {
        RunnerScope scope([](TCommFrm& f) {
            EXPECT_EQ(f.windowTitle(), "Communication Settings");
            f.sbClearAll->click();
            f.cbBaudRate->setCurrentIndex(br115200);
            f.cbDataBits->setCurrentIndex(3);
            f.udComPort->stepUp();
            return int(QDialog::Accepted);
        });
        EXPECT_TRUE(port.SetupDialog());
        EXPECT_FALSE(port.Connected()) << "OK on a closed port leaves it closed";
        // Clear all empties the flow control, index 3 gives 8 data bits, and the step moves port 4
        // to 5. Stop bits and parity keep their loaded values.
        ExpectSame(Read(port), {5, br115200, sbTwoStopBits, 8, prOdd, {}}, "after OK");
    }
}

TEST(CommForm, StoredValuesWithoutAListItemAreKept)
{
    TDcComPort port;
    // Baud 20, parity 9 and RTS mode 7 have no list item or radio button in the form.
    port.SetBaudRate(TBaudRate(20));
    port.SetParity(TParity(9));
    port.FlowControl().ControlRts = TRtsFlowControl(7);
    // The port keeps a stored value as it is, so the form must too.
    ASSERT_EQ(port.BaudRate(), TBaudRate(20));
    ASSERT_EQ(port.Parity(), TParity(9));
    ASSERT_EQ(port.FlowControl().ControlRts, TRtsFlowControl(7));
    TCommFrm form;
    form.LoadFrom(port);
    // -1 means no item is chosen and no radio is checked, yet StoreTo must still write back the
    // original values rather than leave them out or replace them with a default.
    EXPECT_EQ(form.cbBaudRate->currentIndex(), -1);
    EXPECT_EQ(form.rgRts->checkedId(), -1);
    form.StoreTo(port);
    EXPECT_EQ(port.BaudRate(), TBaudRate(20));
    EXPECT_EQ(port.Parity(), TParity(9));
    EXPECT_EQ(port.FlowControl().ControlRts, TRtsFlowControl(7));
}

TEST(CommForm, OkOnAnOpenPortClosesAndReopensIt)
{
    // The pty pair gives port 6 a device that Open can reach.
    testsupport::PtyPair pty(6);
    TDcComPort port;
    port.SetPort(6);
    std::vector<std::string> events;
    port.OnOpen = [&](QObject*) { events.push_back("open"); };
    port.OnClose = [&](QObject*) { events.push_back("close"); };
    port.Open();
    ASSERT_TRUE(port.Connected());
    // Cleared after Open, so only the events that SetupDialog causes are recorded.
    events.clear();
    RunnerScope scope([](TCommFrm&) { return int(QDialog::Accepted); });
    EXPECT_TRUE(port.SetupDialog());
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(events, (std::vector<std::string>{"close", "open"}));
    port.Close();
}

// The dialog is laid out in its standard client area of 395 x 327 (with the font it was
// laid out for, DejaVu Sans 9 pt, exactly that); another or a larger font makes it as large
// as its contents need. Either way every caption, list, box and button shows whole, at no
// less than its own minimum size, and nothing lies over another.
TEST(CommForm, EveryControlShowsWholeWithinTheStandardSize)
{
    const QFont standard = QApplication::font();
    // Restores the application font on every exit, including a failed ASSERT, so later tests see
    // the standard font.
    struct FontScope {
        QFont font;
        ~FontScope() { QApplication::setFont(font); }
    } restore{standard};
    QFont large = standard;
    // 1.6 times the standard size, to push the form beyond its standard area.
    large.setPointSizeF(standard.pointSizeF() * 1.6);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(standard.pointSizeF());
    for (const QFont& font : {standard, large, fixed}) {
        QApplication::setFont(font);
        const QFontInfo used(font);
        // The exact 395 x 327 check applies only when the font in use is the one the layout was
        // made for.
        const bool madeFor = used.family() == "DejaVu Sans" && used.pointSizeF() == 9;
        const std::string which = (font == standard ? "standard font " : font == large ? "large font " : "fixed font ") +
                                  used.family().toStdString() + " " + std::to_string(used.pointSizeF());
        TCommFrm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QApplication::processEvents();
        // The form is never smaller than the standard area, and it grows to its size hint wherever
        // that is larger in either direction.
        EXPECT_EQ(form.size(), form.sizeHint().expandedTo(QSize(395, 327))) << which;
        if (madeFor)
            EXPECT_EQ(form.size(), QSize(395, 327)) << which;
        std::vector<QWidget*> controls;
        for (QWidget* w : form.findChildren<QWidget*>())
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
                controls.push_back(w);
        // A floor on the count, so the checks below cannot pass on an empty list.
        EXPECT_GE(controls.size(), 30u);
        for (QWidget* c : controls) {
            const std::string name =
                c->objectName().toStdString() + " " + c->property("text").toString().toStdString() + " (" + which + ")";
            EXPECT_TRUE(c->isVisible()) << name;
            // The least acceptable size is, in each dimension, the larger of the minimum size hint
            // and any set minimum.
            const QSize least = c->minimumSizeHint().expandedTo(c->minimumSize());
            EXPECT_GE(c->width(), least.width()) << name;
            EXPECT_GE(c->height(), least.height()) << name;
            // Walks from the control up to the form. At each level, r is the control's rectangle
            // in the parent's coordinates; it must lie inside the parent and clear of every
            // visible sibling of the widget on the path. Top-level windows are skipped because
            // they are not laid out inside the parent.
            for (QWidget* w = c; w != &form; w = w->parentWidget()) {
                QWidget* p = w->parentWidget();
                const QRect r(c->mapTo(p, QPoint(0, 0)), c->size());
                EXPECT_TRUE(p->rect().contains(r)) << name << " sticks out of " << p->objectName().toStdString();
                for (QObject* o : p->children()) {
                    auto* s = qobject_cast<QWidget*>(o);
                    if (s && s != w && s->isVisible() && !s->isWindow())
                        EXPECT_FALSE(s->geometry().intersects(r))
                            << name << " lies under " << s->objectName().toStdString() << " "
                            << s->property("text").toString().toStdString();
                }
            }
        }
    }
}

}  // namespace
