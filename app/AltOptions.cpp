/*
 * Builds the "Altimeter Options" dialog and ties each control directly to a setter of the main
 * window, so every edit takes effect at once. The constructor lays out the controls, fills them
 * from the main window's current settings through FormCreate, and only then connects the signals.
 * Modes and options are stored as indexes: button ids and combo rows follow the order of TAltMode
 * and of the AltimeterDefs tables, so the row shown is the index stored. ApplyModeRules enables
 * what the current mode uses and, on a mode change, clears the two options that the new mode does
 * not use.
 */
#include "AltOptions.h"

#include "app/AltimeterDefs.h"
#include "app/AltimeterProcessor.h"
#include "app/VeltromWindow.h"
#include "platform/ErrorReport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>
#include <string>

namespace {

// Typed numbers outside the limits stay in the field (and are not applied) instead of
// being refused key by key; leaving the field puts the last applied value back.
bool WellFormedNumber(const QString& text)
{
    // Matches an optional sign, digits, and one '.' or ',' with digits after it, inside optional
    // blanks; "12,5", "-" and the empty text match, "1e3" and "12a" do not.
    static const QRegularExpression number(R"(^\s*[+-]?\d*([.,]\d*)?\s*$)");
    return number.match(text).hasMatch();
}

class RateEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QSpinBox::validate(text, pos);
        // Example: typing 6000 in the rate field makes the base answer Invalid because it is above
        // 5000, and this turns it into Intermediate; "x" stays Invalid and is refused.
        return state == QValidator::Invalid && WellFormedNumber(text) ? QValidator::Intermediate : state;
    }
};

class FixedPointEdit : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QDoubleSpinBox::validate(text, pos);
        // Same rule for the speed of sound: 1600 against limits of 1400 to 1550 stays in the field
        // as Intermediate.
        return state == QValidator::Invalid && WellFormedNumber(text) ? QValidator::Intermediate : state;
    }
};

// The box is created without a parent; the layout it is added to reparents it to the dialog.
QComboBox* List(const char* name, const QStringList& items, const char* hint)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->addItems(items);
    box->setToolTip(hint);
    return box;
}

}  // namespace

// m_main is a QPointer and reads null once the main window is destroyed, so every control handler
// checks it before use.
TfrmAltOptions::TfrmAltOptions(TfrmVeltrom& main) : QDialog(&main, Qt::Tool), m_main(&main)
{
    setObjectName("frmAltOptions");
    setWindowTitle("Altimeter Options");
    setModal(true);

    grpAltMode = new QGroupBox(" Altimeter Mode ");
    grpAltMode->setObjectName("rgAltMode");
    rgAltMode = new QButtonGroup(this);
    rgAltMode->setObjectName("rgAltModeButtons");
    auto* modes = new QVBoxLayout(grpAltMode);
    // Ids 0, 1 and 2 in caption order equal the TAltMode ordinals, so an id is passed on as a mode
    // and FormCreate checks the button whose id equals the stored mode.
    int id = 0;
    for (const char* caption : {"Free Running", "ASCII Interrogate", "Z Interrogate / Bathy"}) {
        auto* button = new QRadioButton(caption);
        rgAltMode->addButton(button, id++);
        modes->addWidget(button);
    }

    QStringList gating, holds, averaging;
    // Row i shows table entry i, so a row index is the value the setter stores; for example, row 2
    // shows "30%".
    for (const auto p : AltimeterDefs::GatingPercents)
        gating << QString("%1%").arg(p);
    for (const auto h : AltimeterDefs::HoldCounts)
        holds << QString::number(h);
    for (const auto a : AltimeterDefs::AveragingCounts)
        averaging << QString::number(a);
    cbGating = List("cbGating", gating, "Altitude valid within +/- Gating of last valid altitude ");
    cbGating->setMaxVisibleItems(10);
    cbLastHold = List("cbLastHold", holds, "Number of samples to hold last valid altitude");
    cbAveraging = List("cbAveraging", averaging, "Number of samples used to calculate an average altitude");
    auto* processing = new QGroupBox(" Data Processing ");
    processing->setObjectName("grpDataProcessing");
    auto* lists = new QGridLayout(processing);
    lists->addWidget(new QLabel("Gating"), 0, 0);
    lists->addWidget(cbGating, 0, 1);
    lists->addWidget(new QLabel("Hold Last Value"), 1, 0);
    lists->addWidget(cbLastHold, 1, 1);
    lists->addWidget(new QLabel("Averaging"), 2, 0);
    lists->addWidget(cbAveraging, 2, 1);

    ckbAutoInterrogate = new QCheckBox("Auto Interrogate");
    ckbAutoInterrogate->setObjectName("ckbAutoInterrogate");
    seRate = new RateEdit;
    seRate->setObjectName("seRate");
    seRate->setRange(kMinRate, kMaxRate);
    seRate->setSingleStep(1);
    seRate->setToolTip("Auto Interrogate Rate (ms)");
    seRate->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);

    ckbgNodes = new QGroupBox("ASCII Nodes");
    ckbgNodes->setObjectName("ckbgNodes");
    auto* nodes = new QGridLayout(ckbgNodes);
    for (int n = 0; n < 8; ++n) {
        // Box n carries the one-letter id and stands for bit n of the node set.
        ckbNode[n] = new QCheckBox(QString::fromLatin1(AltimeterDefs::NodeIds[n].data(), 1));
        ckbNode[n]->setObjectName(QString("ckbNode") + AltimeterDefs::NodeIds[n].data());
        nodes->addWidget(ckbNode[n], n % 4, n / 4);  // A..D in the first column, E..H in the second
    }

    seVOS = new FixedPointEdit;
    seVOS->setObjectName("seVOS");
    seVOS->setDecimals(1);
    seVOS->setRange(kMinVOS, kMaxVOS);
    seVOS->setSingleStep(1.0);
    seVOS->setToolTip("Velocity of Sound (m/s)");
    seVOS->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    ckbKPAltimeter = new QCheckBox("KP Altimeter");
    ckbKPAltimeter->setObjectName("ckbKPAltimeter");
    auto* bathy = new QGroupBox(" Bathy Altimeter ");
    bathy->setObjectName("grpBathy");
    auto* bathyGrid = new QGridLayout(bathy);
    bathyGrid->addWidget(new QLabel("V.O.S"), 0, 0);
    bathyGrid->addWidget(seVOS, 0, 1);
    bathyGrid->addWidget(new QLabel("m/s"), 0, 2);
    bathyGrid->addWidget(ckbKPAltimeter, 1, 0, 1, 3);

    auto* rate = new QGridLayout;
    rate->addWidget(ckbAutoInterrogate, 0, 0, 1, 3);
    rate->addWidget(new QLabel("Interrogate Rate"), 1, 0);
    rate->addWidget(seRate, 1, 1);
    rate->addWidget(new QLabel("ms"), 1, 2);

    auto* left = new QVBoxLayout;
    left->addWidget(grpAltMode);
    left->addWidget(processing);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addLayout(rate);
    right->addWidget(ckbgNodes);
    right->addWidget(bathy);
    right->addStretch(1);
    auto* columns = new QHBoxLayout(this);
    columns->addLayout(left);
    columns->addLayout(right);

    // This runs before any connect below, so filling the controls reaches no setter.
    FormCreate();

    // Only a choice of another mode counts; clicking the chosen one again does nothing.
    connect(rgAltMode, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // idToggled fires twice on a switch, false for the button left and true for the one
        // chosen; only the second is passed on.
        if (checked)
            rgAltModeClick(id);
    });
    connect(cbGating, &QComboBox::currentIndexChanged, this, &TfrmAltOptions::cbGatingChange);
    connect(cbLastHold, &QComboBox::currentIndexChanged, this, &TfrmAltOptions::cbLastHoldChange);
    connect(cbAveraging, &QComboBox::currentIndexChanged, this, &TfrmAltOptions::cbAveragingChange);
    connect(ckbAutoInterrogate, &QCheckBox::toggled, this, &TfrmAltOptions::ckbAutoInterrogateClick);
    connect(seRate, &QSpinBox::valueChanged, this, &TfrmAltOptions::seRateChange);
    // All node boxes share one handler that rebuilds the whole set from the eight boxes.
    for (QCheckBox* box : ckbNode)
        connect(box, &QCheckBox::toggled, this, &TfrmAltOptions::ckbgNodesChange);
    connect(seVOS, &QDoubleSpinBox::valueChanged, this, &TfrmAltOptions::seVOSChange);
    connect(ckbKPAltimeter, &QCheckBox::toggled, this, &TfrmAltOptions::ckbKPAltimeterClick);
}

// Shows the main window's settings. The controls are filled with their signals blocked,
// so opening the dialog changes nothing; then the enable rules are applied.
void TfrmAltOptions::FormCreate()
{
    TfrmVeltrom& main = *m_main;
    const QSignalBlocker b1(rgAltMode), b2(cbGating), b3(cbLastHold), b4(cbAveraging), b5(ckbAutoInterrogate),
        b6(seRate), b7(seVOS), b8(ckbKPAltimeter);
    // A stored mode above kLastAltMode shows as Free Running, for example 5 checks button 0,
    // without changing the stored value.
    const int mode = main.AltMode() <= kLastAltMode ? int(main.AltMode()) : int(amFreeRunning);
    if (QAbstractButton* button = rgAltMode->button(mode))
        button->setChecked(true);
    // An index past its table selects no row (-1), leaving the box empty until the user picks one.
    cbGating->setCurrentIndex(main.Gating() < AltimeterDefs::kGatingCount ? main.Gating() : -1);
    cbLastHold->setCurrentIndex(main.Hold() < AltimeterDefs::kHoldCount ? main.Hold() : -1);
    cbAveraging->setCurrentIndex(main.Averaging() < AltimeterDefs::kAveragingCount ? main.Averaging() : -1);
    ckbAutoInterrogate->setChecked(main.AutoInterrogate());
    // Rates above 5000 are shown as 5000 before the int conversion, so a large uint32_t cannot
    // overflow; below 100 the spin box's range raises the value to 100. Neither value is written
    // back.
    seRate->setValue(int(main.InterrogateRate() > uint32_t(kMaxRate) ? kMaxRate : main.InterrogateRate()));
    for (int n = 0; n < 8; ++n) {
        // The node boxes are not among the blockers above, so each gets its own.
        const QSignalBlocker block(ckbNode[n]);
        ckbNode[n]->setChecked(AltimeterDefs::NodeInSet(main.Nodes(), n));
    }
    if (main.Processor())
        seVOS->setValue(main.Processor()->VOS);
    ckbKPAltimeter->setChecked(main.KPAltimeter());
    // With applyClears false, opening the dialog only enables and disables controls; it never
    // clears a setting.
    ApplyModeRules(mode, false);
    // Hold row 0 is a hold of 0 samples; an empty hold box (-1) leaves gating enabled.
    cbGating->setEnabled(cbLastHold->currentIndex() != 0);
}

void TfrmAltOptions::ApplyModeRules(int mode, bool applyClears)
{
    if (applyClears && mode == amFreeRunning)
        ckbAutoInterrogate->setChecked(false);  // its own handler switches interrogation off
    ckbAutoInterrogate->setEnabled(mode != amFreeRunning);
    // In Free Running the check box is disabled, so the rate field is disabled too, whatever its
    // check state.
    seRate->setEnabled(ckbAutoInterrogate->isEnabled() && ckbAutoInterrogate->isChecked());
    // Example: switching to ASCII Interrogate enables auto interrogation and the nodes, disables
    // VOS and KP, and unchecks KP.
    ckbgNodes->setEnabled(mode == amASCIIInterrogate);
    seVOS->setEnabled(mode == amZInterrogate);
    ckbKPAltimeter->setEnabled(mode == amZInterrogate);
    if (applyClears && mode != amZInterrogate)
        ckbKPAltimeter->setChecked(false);  // its own handler switches fixed frames off
}

void TfrmAltOptions::rgAltModeClick(int index)
{
    platform::Guarded(this, [&] {
        if (index < amFreeRunning || index > kLastAltMode || !m_main)
            return;
        // The new mode reaches the main window before ApplyModeRules, whose clears then switch
        // options off through their own handlers.
        m_main->SetAltMode(TAltMode(index));
        ApplyModeRules(index, true);
    });
}

void TfrmAltOptions::cbGatingChange(int index)
{
    platform::Guarded(this, [&] {
        // -1 is an emptied box, not a table row, so it is not stored.
        if (index < 0 || !m_main)
            return;
        m_main->SetGating(uint8_t(index));
        // The new setting applies to the stored histories at once, for the current mode.
        RecalcAndShow();
    });
}

void TfrmAltOptions::cbLastHoldChange(int index)
{
    platform::Guarded(this, [&] {
        if (index < 0 || !m_main)
            return;
        m_main->SetHold(uint8_t(index));
        RecalcAndShow();
        cbGating->setEnabled(index != 0);  // gating has no effect without a hold
    });
}

void TfrmAltOptions::cbAveragingChange(int index)
{
    platform::Guarded(this, [&] {
        if (index < 0 || !m_main)
            return;
        m_main->SetAveraging(uint8_t(index));
        RecalcAndShow();
    });
}

void TfrmAltOptions::ckbAutoInterrogateClick(bool checked)
{
    platform::Guarded(this, [&] {
        if (!m_main)
            return;
        m_main->SetAutoInterrogate(checked);
        // This follows the main window's flag after the setter, not `checked`.
        seRate->setEnabled(m_main->AutoInterrogate());
    });
}

void TfrmAltOptions::seRateChange(int value)
{
    platform::Guarded(this, [&] {
        // This repeats the field's range, so no rate outside 100 to 5000 ms reaches the setter.
        if (m_main && value >= kMinRate && value <= kMaxRate)
            m_main->SetInterrogateRate(uint32_t(value));
    });
}

void TfrmAltOptions::ckbgNodesChange()
{
    platform::Guarded(this, [&] {
        if (!m_main)
            return;
        TNodeSet nodes = 0;
        for (int n = 0; n < 8; ++n)
            if (ckbNode[n]->isChecked())
                nodes = TNodeSet(nodes | (1u << n));
        m_main->SetNodes(nodes);
    });
}

void TfrmAltOptions::seVOSChange(double value)
{
    platform::Guarded(this, [&] {
        if (m_main && value >= kMinVOS && value <= kMaxVOS)
            m_main->SetVOS(value);
    });
}

void TfrmAltOptions::ckbKPAltimeterClick(bool checked)
{
    platform::Guarded(this, [&] {
        if (m_main)
            m_main->SetKPAltimeter(checked);
    });
}

void TfrmAltOptions::RecalcAndShow()
{
    // m_main is not checked here; every caller checks it before calling.
    m_main->RecalcAverages(m_main->AltMode());
    m_main->UpdateDisplay(m_main->AltMode());
}
