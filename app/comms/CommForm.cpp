/*
 * Builds the communication settings dialog and connects it to a TDcComPort. SetupDialog loads the
 * port's settings into the dialog with LoadFrom and runs the dialog. If the dialog is accepted, it
 * writes the values back with StoreTo; if the port was connected, it is closed around that write
 * and opened again. Each list index and radio id equals the ordinal of its setting, so both
 * directions convert with a plain cast. A runner set by SetCommFrmRunner, if any, runs the dialog
 * in place of exec.
 */
#include "CommForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

namespace {

TCommFrmRunner& Runner()
{
    // A function-local static, empty until SetCommFrmRunner stores one. SetupDialog treats an
    // empty runner as "call exec".
    static TCommFrmRunner runner;
    return runner;
}

// The items of each list and radio group, one per ordinal of its setting (data bits: one per
// count from kMinDataBits); the rates' items are their line rates, the stop bits' the port's
// texts of them.
constexpr const char* kParityItems[] = {"None", "Odd", "Even", "Mark", "Space"};
constexpr const char* kRtsItems[] = {"Disable", "Enable", "Handshake", "Toggle"};
constexpr const char* kDtrItems[] = {"Disable", "Enable", "Handshake"};
// These checks keep each item table exactly as long as its enum. Without them, a cast from a list
// index in StoreTo could produce a value past the enum's last.
static_assert(std::size(kParityItems) == kLastParity + 1u);
static_assert(std::size(kRtsItems) == kLastRtsFlowControl + 1u);
static_assert(std::size(kDtrItems) == kLastDtrFlowControl + 1u);

QComboBox* List(QWidget* parent, const char* name, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    return box;
}

template <std::size_t N>
QStringList Items(const char* const (&texts)[N])
{
    QStringList items;
    for (const char* text : texts)
        items << text;
    return items;
}

// Item i stands for the rate at ordinal br110 + i. LoadFrom and StoreTo rely on this order when
// they cast between index and enum.
QStringList RateItems()
{
    QStringList items;
    for (int rate = br110; rate <= kLastBaudRate; ++rate)
        items << QString::number(DcComms::ToCode(TBaudRate(rate)));
    return items;
}

QStringList StopBitItems()
{
    QStringList items;
    for (int bits = sbOneStopBit; bits <= kLastStopBits; ++bits)
        items << DcComms::ToText(TStopBits(bits));
    return items;
}

// Index 0 is kMinDataBits, so LoadFrom subtracts kMinDataBits and StoreTo adds it back.
QStringList DataBitItems()
{
    QStringList items;
    for (int bits = kMinDataBits; bits <= kMaxDataBits; ++bits)
        items << QString::number(bits);
    return items;
}

// The list index of a setting: its ordinal, or -1 (no choice) past the enum's last.
template <class E>
int IndexOf(E value, E last)
{
    // Passing -1 to setCurrentIndex leaves the combo box showing no item. StoreTo then sees -1 and
    // keeps the port's value.
    return value <= last ? int(value) : -1;
}

// The smallest fixed size the dialog takes. It grows only if the layout's size hint is larger.
constexpr QSize kClientSize(395, 327);
constexpr int kMargin = 4;   // around the dialog's contents
constexpr int kSpacing = 4;  // between controls

// Narrow margins and spacing inside a group: the dialog holds many controls in a small area.
void Tighten(QGridLayout* layout)
{
    layout->setContentsMargins(kMargin - 1, kMargin - 2, kMargin - 1, kMargin);
    layout->setSpacing(kSpacing);
}

// The items in two columns, filled row by row.
QButtonGroup* RadioGroup(QGroupBox* frame, const char* name, const QStringList& items)
{
    // Each button's id is its item's index, so checkedId() returns the setting's ordinal. The grid
    // places id / 2 in the row and id % 2 in the column: item 3 ("Toggle") goes to row 1, column
    // 1.
    auto* group = new QButtonGroup(frame);
    group->setObjectName(name);
    auto* layout = new QGridLayout(frame);
    Tighten(layout);
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, frame);
        group->addButton(button, id);
        layout->addWidget(button, id / 2, id % 2);
        ++id;
    }
    return group;
}

QToolButton* Preset(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(caption);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

void Check(QButtonGroup* group, int id)
{
    // A value with a button, including 0, is simply checked.
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    // No item for this value: leave the group without a choice.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons())
        b->setChecked(false);
    group->setExclusive(true);
}

}  // namespace

void SetCommFrmRunner(TCommFrmRunner runner) { Runner() = std::move(runner); }

TCommFrm::TCommFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName("CommFrm");
    setWindowTitle("Communication Settings");
    // The fixed-size hint together with setFixedSize below keeps the dialog from being resized.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* common = new QGroupBox("Common Settings", this);
    udComPort = new QSpinBox(common);
    udComPort->setObjectName("udComPort");
    // Wrapping is off, so the arrows stop at 1 and 99 rather than jumping to the other end.
    udComPort->setRange(1, 99);
    udComPort->setWrapping(false);
    udComPort->setGroupSeparatorShown(false);
    // The number is changed with the arrows only; the text itself is read-only.
    edComPort = udComPort->findChild<QLineEdit*>();
    edComPort->setObjectName("edComPort");
    edComPort->setReadOnly(true);
    cbBaudRate = List(common, "cbBaudRate", RateItems());
    cbStopBits = List(common, "cbStopBits", StopBitItems());
    cbDataBits = List(common, "cbDataBits", DataBitItems());
    cbParity = List(common, "cbParity", Items(kParityItems));
    // Each caption over its control, the five side by side across the dialog.
    auto* commonGrid = new QGridLayout(common);
    Tighten(commonGrid);
    const struct {
        const char* caption;
        QWidget* control;
    } fields[] = {{"Comm Port", udComPort}, {"Baud Rate", cbBaudRate}, {"Stop Bits", cbStopBits},
                  {"Data Bits", cbDataBits}, {"Parity", cbParity}};
    int column = 0;
    for (const auto& f : fields) {
        auto* label = new QLabel(f.caption, common);
        label->setBuddy(f.control);
        commonGrid->addWidget(label, 0, column);
        // Captions go in row 0 and controls in row 1, one column per field, columns 0 to 4.
        commonGrid->addWidget(f.control, 1, column++);
    }

    auto* flow = new QGroupBox("Flow Control", this);
    auto* rtsFrame = new QGroupBox("Rts input flow control", flow);
    rgRts = RadioGroup(rtsFrame, "rgRts", Items(kRtsItems));
    auto* dtrFrame = new QGroupBox("Dtr input flow control", flow);
    rgDtr = RadioGroup(dtrFrame, "rgDtr", Items(kDtrItems));
    // Each check box is created as a child of the flow group and named for lookup.
    auto box = [flow](const char* name, const char* caption) {
        auto* b = new QCheckBox(caption, flow);
        b->setObjectName(name);
        return b;
    };
    ckCts = box("ckCts", "Cts output flow control");
    ckDsr = box("ckDsr", "Dsr output flow control");
    ckXOut = box("ckXOut", "Xon/Xoff output flow control");
    ckXIn = box("ckXIn", "Xon/Xoff input flow control");
    sbHwRtcCts = Preset(flow, "sbHwRtcCts", "Hardware (Rts/Cts)");
    sbHwDtrDsr = Preset(flow, "sbHwDtrDsr", "Hardware (Dtr/Dsr)");
    sbSwXonXoff = Preset(flow, "sbSwXonXoff", "Software (Xon/Xoff)");
    sbClearAll = Preset(flow, "sbClearAll", "Clear all");
    // The two radio groups side by side; under them the four boxes in two columns, the
    // hardware ones and the Xon/Xoff ones; under those the four presets.
    auto* flowGrid = new QGridLayout(flow);
    Tighten(flowGrid);
    flowGrid->addWidget(rtsFrame, 0, 0);
    flowGrid->addWidget(dtrFrame, 0, 1);
    flowGrid->addWidget(ckCts, 1, 0);
    flowGrid->addWidget(ckDsr, 2, 0);
    flowGrid->addWidget(ckXOut, 1, 1);
    flowGrid->addWidget(ckXIn, 2, 1);
    flowGrid->addWidget(sbHwRtcCts, 3, 0);
    flowGrid->addWidget(sbHwDtrDsr, 3, 1);
    flowGrid->addWidget(sbSwXonXoff, 4, 0);
    flowGrid->addWidget(sbClearAll, 4, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(common);
    layout->addWidget(flow, 1);
    layout->addWidget(buttons);
    // The standard client area, or what a larger font needs.
    setFixedSize(layout->sizeHint().expandedTo(kClientSize));

    connect(sbHwRtcCts, &QToolButton::clicked, this, &TCommFrm::sbHwRtcCtsClick);
    connect(sbHwDtrDsr, &QToolButton::clicked, this, &TCommFrm::sbHwDtrDsrClick);
    connect(sbSwXonXoff, &QToolButton::clicked, this, &TCommFrm::sbSwXonXoffClick);
    connect(sbClearAll, &QToolButton::clicked, this, &TCommFrm::sbClearAllClick);
}

void TCommFrm::LoadFrom(const TDcComPort& port)
{
    // A port number outside 1..99 shows as the nearest one offered.
    udComPort->setValue(int(port.Port() > 99 ? 99 : port.Port()));
    cbBaudRate->setCurrentIndex(IndexOf(port.BaudRate(), kLastBaudRate));
    cbStopBits->setCurrentIndex(IndexOf(port.StopBits(), kLastStopBits));
    const uint8_t bits = port.DataBits();
    // A data-bit count outside kMinDataBits..kMaxDataBits selects no item, so StoreTo leaves that
    // count as it was.
    cbDataBits->setCurrentIndex(bits >= kMinDataBits && bits <= kMaxDataBits ? bits - kMinDataBits : -1);
    cbParity->setCurrentIndex(IndexOf(port.Parity(), kLastParity));
    const TDcFlowControl& flow = port.FlowControl();
    ckCts->setChecked(flow.OutCtsFlow);
    ckDsr->setChecked(flow.OutDsrFlow);
    ckXOut->setChecked(flow.XonXoffOut);
    ckXIn->setChecked(flow.XonXoffIn);
    // An RTS or DTR mode past its enum leaves its group without a checked button, and StoreTo then
    // keeps the port's mode.
    Check(rgRts, IndexOf(flow.ControlRts, kLastRtsFlowControl));
    Check(rgDtr, IndexOf(flow.ControlDtr, kLastDtrFlowControl));
}

void TCommFrm::StoreTo(TDcComPort& port) const
{
    // The port number is always written: the spin box always holds a value in 1..99.
    port.SetPort(uint32_t(udComPort->value()));
    if (cbBaudRate->currentIndex() >= 0)
        port.SetBaudRate(TBaudRate(cbBaudRate->currentIndex()));
    if (cbStopBits->currentIndex() >= 0)
        port.SetStopBits(TStopBits(cbStopBits->currentIndex()));
    if (cbDataBits->currentIndex() >= 0)
        port.SetDataBits(uint8_t(cbDataBits->currentIndex() + kMinDataBits));
    if (cbParity->currentIndex() >= 0)
        port.SetParity(TParity(cbParity->currentIndex()));
    // The reference changes the port's own flow-control record in place. The four check boxes are
    // always written; the two radio modes are written only when one is checked.
    TDcFlowControl& flow = port.FlowControl();
    if (rgRts->checkedId() >= 0)
        flow.ControlRts = TRtsFlowControl(rgRts->checkedId());
    if (rgDtr->checkedId() >= 0)
        flow.ControlDtr = TDtrFlowControl(rgDtr->checkedId());
    flow.OutCtsFlow = ckCts->isChecked();
    flow.OutDsrFlow = ckDsr->isChecked();
    flow.XonXoffOut = ckXOut->isChecked();
    flow.XonXoffIn = ckXIn->isChecked();
}

void TCommFrm::sbHwRtcCtsClick()
{
    // Presets only set their own controls. Other flow settings stay as they are until Clear all.
    Check(rgRts, rtsHandshake);
    ckCts->setChecked(true);
}

void TCommFrm::sbHwDtrDsrClick()
{
    Check(rgDtr, dtrEnable);
    ckDsr->setChecked(true);
}

void TCommFrm::sbSwXonXoffClick()
{
    ckXOut->setChecked(true);
    ckXIn->setChecked(true);
}

void TCommFrm::sbClearAllClick()
{
    // Clears all four boxes and puts both radio groups on their disable modes, so every control
    // has a defined choice afterwards.
    for (QCheckBox* b : {ckCts, ckDsr, ckXOut, ckXIn})
        b->setChecked(false);
    Check(rgRts, rtsDisable);
    Check(rgDtr, dtrDisable);
}

bool TDcComPort::SetupDialog()
{
    // Because it has no parent, the dialog is centred by Qt itself. Application modality blocks
    // every window while it runs.
    TCommFrm dialog;  // without owner: modal to the whole application
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.LoadFrom(*this);
    const TCommFrmRunner& runner = Runner();
    // The runner receives the loaded dialog and returns a result code in place of exec. Any value
    // other than Accepted counts as a cancel.
    const int result = runner ? runner(dialog) : dialog.exec();
    // On cancel the port is left exactly as it was.
    if (result != QDialog::Accepted)
        return false;
    const bool wasOpen = Connected();
    // A connected port is closed while the new values are stored and opened again afterwards. A
    // port that was closed stays closed.
    if (wasOpen)
        Close();
    dialog.StoreTo(*this);
    if (wasOpen)
        Open();
    return true;
}
