/*
 * The main window of the altimeter test program: it builds the menus, the three read-out panels,
 * eight node rows, the terminal, the chart and the status bar, drives the serial port, and turns
 * each received line into a history sample, a read-out, a chart and a log record. Received bytes
 * go from the port callbacks through ReadIncoming and ReceiveBytes into m_rx; ProcessRxBuffer cuts
 * them into lines, ProcessLine parses and routes each one, StoreSample records it, and
 * UpdateDisplay batches the screen refresh. FormCreate must run after construction, because it
 * creates the processor and the logger, loads the settings and opens the port. FormDestroy must
 * run before deletion, because it closes the port and saves everything. Both return at once when
 * called a second time. The handlers run through Guarded, so the log menus follow the logger's
 * state after every action.
 */
#include "VeltromWindow.h"

#include "app/AltChart.h"
#include "app/AltOptions.h"
#include "app/ComTerminal.h"
#include "app/LedLabel.h"
#include "app/LogRecord.h"
#include "app/StatusLabel.h"
#include "app/TLMDSysInfo.h"
#include "app/TextLogger.h"
#include "app/TextLoggerSetup.h"
#include "app/WindowMinimum.h"
#include "app/comms/DcComms.h"
#include "components/RegistryCtrlZ5.h"
#include "components/Timers.h"
#include "platform/ErrorReport.h"
#include "platform/NumberFormat.h"
#include "platform/RegistryStore.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

// Set by the constructor and cleared by the destructor only while it still points at that window.
TfrmVeltrom* frmVeltrom = nullptr;

// Indexed by TAltMode. The ASCII title ends in a space because UpdateChart appends the charted
// node's letter to it, giving for example "ASCII Altimeter A".
const char* const TfrmVeltrom::ModeTitles[kLastAltMode + 1] = {"Free Running Altimeter", "ASCII Altimeter ",
                                                               "Z Interrogate Altimeter"};

namespace {

// The fixed width of the left column, which holds the display panel and the terminal.
// UpdateMinimumSize reads it back through the column's minimum width.
constexpr int kLeftWidth = 184;
// At 40 ms this allows at most 25 refreshes a second.
constexpr int kFrameMs = 40;  // shortest time between two refreshes of the read-outs
constexpr int kStatusPanelWidth = 150;  // the date and time, and the port

// Aqua marks the charted node's letter. Lime is used for current altitudes and red on maroon for
// averages.
const QColor kAqua(0, 255, 255);
const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);

// The skin: a style sheet on the main window's own widgets. The chart is left alone.
const char* const kSkin = R"(
QMainWindow, QMenuBar, QStatusBar { background: #c9d1d9; }
QMenuBar::item:selected, QMenu::item:selected { background: #33577a; color: white; }
QMenu { background: #e4e9ee; border: 1px solid #6d7f91; }
QFrame#panDisplay, QFrame#panNodeFreeRun, QFrame#panNodeZ, QFrame#panNodeASCII { background: #b8c3ce; }
QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f6f8, stop:1 #c2ccd6);
              border: 1px solid #6d7f91; border-radius: 2px; padding: 1px 4px; }
QPushButton:pressed { background: #9fb0c1; }
QPushButton:disabled { color: #7d8893; }
QStatusBar QLabel { border: 1px solid #8896a4; padding: 0 3px; }
)";

// A label that reports clicks (the node letters select the charted node).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    // When this is empty, clicks do nothing.
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only the left button selects. Other buttons fall through without being handled.
        if (event->button() == Qt::LeftButton && OnClick)
            OnClick();
    }
};

// Holds a status bar label without a layout of its own: the label fills the holder, and
// a new text repaints the label without laying out the status bar and the window again,
// which the clock's text every second and the log count at every frame would do.
// `width` 0 takes whatever room the status bar leaves.
class LabelHolder : public QWidget {
public:
    // The label is reparented into the holder. A width of 0 gives an Ignored horizontal policy, so
    // the status bar's stretch factor decides the width. Any other width is fixed.
    LabelHolder(QLabel* label, int width, QWidget* parent) : QWidget(parent), m_label(label), m_width(width)
    {
        label->setParent(this);
        setSizePolicy(width > 0 ? QSizePolicy::Fixed : QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // For width 0 the hint is 0 wide. The Ignored policy then lets the layout give the holder
    // whatever room remains.
    QSize sizeHint() const override { return QSize(m_width, m_label->minimumSizeHint().height()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The label sits in no layout, so its geometry is set by hand to fill the holder on every
    // resize.
    void resizeEvent(QResizeEvent*) override { m_label->setGeometry(rect()); }

private:
    QLabel* m_label;
    int m_width;
};

// The about box, placed at the top left of the main window.
class AboutBox : public QDialog {
public:
    explicit AboutBox(QWidget* owner) : QDialog(owner)
    {
        setObjectName("AboutDlg");
        setWindowTitle("About Veltrom");
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel("Veltrom", this);
        QFont big = name->font();
        big.setBold(true);
        big.setPointSize(big.pointSize() + 6);
        name->setFont(big);
        layout->addWidget(name);
        layout->addWidget(new QLabel("Veltrom Software", this));
        layout->addWidget(new QLabel("Version 1.12", this));
        layout->addWidget(new QLabel("All rights reserved.", this));
        auto* ok = new QPushButton("OK", this);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        layout->addWidget(ok, 0, Qt::AlignRight);
    }
};

// Each byte becomes one character and no UTF-8 decoding takes place. The explicit length keeps any
// zero bytes inside the string.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TfrmVeltrom::TfrmVeltrom(QWidget* parent)
    : QMainWindow(parent)
{
    // The global pointer is set before anything else is built.
    frmVeltrom = this;
    setObjectName("frmVeltrom");
    setWindowTitle("Veltrom");
    resize(530, 346);

    DcComPort1 = new TDcComPort(this);
    DcComPort1->setObjectName("DcComPort1");
    DcComPort1->SetWriteBufSize(1024);
    DcComPort1->SetReadBufSize(1024);
    DcComPort1->FlowControl().XonXoffIn = false;
    DcComPort1->FlowControl().XonXoffOut = false;
    DcComPort1->SetTimeouts(TDcComTimeouts{});  // read returns what is waiting; writes 100 ms/char + 1 s
    DcComPort1->SetEvTimeout(0);
    DcComPort1->SetRxSleepTime(1);
    // Each port callback forwards to a member handler. The inQue count is passed on as the number
    // of bytes to read.
    DcComPort1->OnRxChar = [this](QObject*, uint32_t inQue) { DcComPort1RxChar(inQue); };
    DcComPort1->OnRxFlag = [this](QObject*, uint32_t inQue) { DcComPort1RxFlag(inQue); };
    DcComPort1->OnTmo = [this](QObject*) { DcComPort1Tmo(); };
    // Received bytes were lost: the line begun before the loss can never complete as sent.
    DcComPort1->OnError = [this](QObject*, uint32_t errors) {
        // Only the CE_RXOVER bit is acted on; other error bits are ignored here.
        if (errors & platform::serial::CE_RXOVER)
            m_rx.Overrun(m_kpAltimeter, DcComPort1->EventChar());
    };

    RegCtrlZ5 = new TRegistryCtrlZ5(this);
    RegCtrlZ5->setObjectName("RegCtrlZ5");
    RegCtrlZ5->SetRegRoot(rpCurrentUser);
    // All the Load and Save functions below read and write under this key.
    RegCtrlZ5->SetRegPath("\\SOFTWARE\\Dovrane\\Veltrom");

    TimerList = new TTimerList(this);
    TimerList->setObjectName("TimerList");
    // The list starts from m_interrogateRate's initial value; SetInterrogateRate changes it later.
    TimerList->SetInterval(m_interrogateRate);
    // Each tick both sends automatic interrogations and ages the status text (see
    // TimerClientTimer).
    TimerClient = new TTimerClient(this, [this](QObject*) { TimerClientTimer(); });
    TimerClient->setObjectName("TimerClient");
    TimerClient->SetTimerList(TimerList);
    TimerClient->SetEnabled(true);
    // Loaded is called only after the client has been attached and enabled.
    TimerList->Loaded();
    // The menus must exist before the widgets are built. BuildWidgets ends in UpdateMinimumSize,
    // which measures the menu bar, and the setters it reaches touch the menu actions.
    BuildMenus();
    BuildWidgets();
}

TfrmVeltrom::~TfrmVeltrom()
{
    // Another window may have taken the global pointer since; in that case it is left alone.
    if (frmVeltrom == this)
        frmVeltrom = nullptr;
}

void TfrmVeltrom::Guarded(const std::function<void()>& handler)
{
    // The handler runs inside platform::Guarded.
    platform::Guarded(this, handler);
    // The log menus are refreshed after every guarded handler, because a handler may have started
    // or stopped the logger.
    UpdateLogMenus();
}

// ---------------------------------------------------------------- construction

void TfrmVeltrom::BuildMenus()
{
    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("mnuFile");
    mnuFileExit = file->addAction("Exit", this, [this] { mnuFileExitClick(); });
    mnuFileExit->setObjectName("mnuFileExit");

    QMenu* settings = menuBar()->addMenu("Settings");
    settings->setObjectName("mnuSettings");
    mnuSettingsPort = settings->addAction("COM Port", this, [this] { mnuSettingsPortClick(); });
    mnuSettingsPort->setObjectName("mnuSettingsPort");
    mnuSettingsOptions = settings->addAction("Options...", this, [this] { mnuSettingsOptionsClick(); });
    mnuSettingsOptions->setObjectName("mnuSettingsOptions");

    QMenu* log = menuBar()->addMenu("Log");
    log->setObjectName("mnuLog");
    mnuLogFormat = log->addMenu("Format");
    mnuLogFormat->setObjectName("mnuLogFormat");
    // Both format actions go through SetLogFormat. It checks at most one of them, so they behave
    // as a pair.
    mnuLogFormatRaw = mnuLogFormat->addAction("Raw", this, [this] { mnuLogFormatClick(lfRaw); });
    mnuLogFormatRaw->setObjectName("mnuLogFormatRaw");
    mnuLogFormatProcessed = mnuLogFormat->addAction("Processed", this, [this] { mnuLogFormatClick(lfProcessed); });
    mnuLogFormatProcessed->setObjectName("mnuLogFormatProcessed");
    for (QAction* a : {mnuLogFormatRaw, mnuLogFormatProcessed})
        a->setCheckable(true);
    mnuLogSetup = log->addAction("Setup", this, [this] { mnuLogSetupClick(); });
    mnuLogSetup->setObjectName("mnuLogSetup");
    log->addSeparator();
    mnuLogRecord = log->addAction("Record", this, [this] { mnuLogRecordClick(); });
    mnuLogRecord->setObjectName("mnuLogRecord");
    // A click toggles the check mark. Guarded then resets it through UpdateLogMenus from the
    // logger's real Active state, so a failed Start shows as unchecked.
    mnuLogRecord->setCheckable(true);

    QMenu* help = menuBar()->addMenu("Help");
    help->setObjectName("mnuHelp");
    mnuHelpAbout = help->addAction("About", this, [this] { mnuHelpAboutClick(); });
    mnuHelpAbout->setObjectName("mnuHelpAbout");
    mnuHelpSysInfo = help->addAction("System", this, [this] { mnuHelpSysInfoClick(); });
    mnuHelpSysInfo->setObjectName("mnuHelpSysInfo");
}

// Builds a sunken panel inside panDisplay with captions and two LED labels. The labels come back
// through the reference parameters, and the panel is the return value.
QFrame* TfrmVeltrom::BuildReadoutPanel(const char* name, app::LedLabel*& current, app::LedLabel*& average)
{
    auto* panel = new QFrame(panDisplay);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    QFont caption(QStringLiteral("Tahoma"));
    caption.setBold(true);
    caption.setPointSize(9);
    auto addCaption = [&](const char* text) {
        auto* label = new QLabel(text, panel);
        label->setFont(caption);
        layout->addWidget(label);
    };
    addCaption("Current Altitude");
    current = new app::LedLabel(panel);
    // The second colour passed with lime, and with red, is the dim one: dark green for the current
    // altitude and maroon for the average.
    current->setColours(kLime, QColor(0, 70, 0));
    layout->addWidget(current);
    addCaption("Average Altitude");
    average = new app::LedLabel(panel);
    average->setColours(kRed, kMaroon);
    layout->addWidget(average);
    return panel;
}

void TfrmVeltrom::BuildNodeRow(int node, QWidget* parent)
{
    // Only the first character of NodeIds[node] is used as the row's letter.
    const QString letter = QString::fromLatin1(AltimeterDefs::NodeIds[node].data(), 1);
    auto* row = new QFrame(parent);
    row->setObjectName("pan" + letter);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(2);
    QFont bold = row->font();
    bold.setBold(true);
    bold.setPointSize(8);

    auto* lab = new ClickLabel(letter, row);
    lab->setObjectName("stLab" + letter);
    lab->setFont(bold);
    lab->setFrameShape(QFrame::Box);
    lab->setAlignment(Qt::AlignCenter);
    lab->setFixedWidth(16);
    lab->setToolTip("Click to view Node " + letter + " chart");
    lab->setCursor(Qt::PointingHandCursor);
    // Clicking a letter makes that node the charted one.
    lab->OnClick = [this, node] { lbASCIIClick(node); };

    auto makeValue = [&](const QString& name, const QColor& colour, const QString& hint) {
        auto* v = new QLabel(row);
        v->setObjectName(name);
        v->setFont(bold);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The colour is set per label through a style sheet, on a black background.
        v->setStyleSheet(QString("QLabel { color: %1; background: black; }").arg(colour.name()));
        v->setToolTip(hint);
        v->setMinimumWidth(44);
        return v;
    };
    auto* alt = makeValue("stAlt" + letter, kLime, letter + " Current Altitude (m)");
    auto* avg = makeValue("stAltAvg" + letter, kRed, letter + " Average Altitude (m)");

    auto* btn = new QPushButton("Interrogate", row);
    btn->setObjectName("btnInterrogate" + letter);
    QFont small = btn->font();
    small.setPointSize(7);
    btn->setFont(small);
    btn->setToolTip("Interrogate Node " + letter);
    btn->setFixedHeight(18);
    // The lambda captures the node index, so each button interrogates only its own node.
    connect(btn, &QPushButton::clicked, this, [this, node] { btnInterrogateASCIIClick(node); });

    layout->addWidget(lab);
    // The current and average labels share the width the letter and the button leave, in equal
    // parts.
    layout->addWidget(alt, 1);
    layout->addWidget(avg, 1);
    layout->addWidget(btn);
    // All five arrays are indexed by node, 0 to 7. Later code relies on every entry being filled.
    panRows[node] = row;
    stLab[node] = lab;
    stAlt[node] = alt;
    stAltAvg[node] = avg;
    btnInterrogate[node] = btn;
}

void TfrmVeltrom::BuildWidgets()
{
    auto* central = new QWidget(this);
    central->setObjectName("panMain");
    auto* main = new QHBoxLayout(central);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(2);

    auto* left = new QWidget(central);
    left->setFixedWidth(kLeftWidth);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);

    panDisplay = new QFrame(left);
    panDisplay->setObjectName("panDisplay");
    // This height is provisional. UpdateMinimumSize replaces it with one computed from whichever
    // panel is visible.
    panDisplay->setFixedHeight(app::kDisplayHeight);
    auto* displayLayout = new QVBoxLayout(panDisplay);
    displayLayout->setContentsMargins(0, 0, 0, 0);

    panNodeFreeRun = BuildReadoutPanel("panNodeFreeRun", stAltFR, stAltAvgFR);
    stAltFR->setObjectName("stAltFR");
    stAltAvgFR->setObjectName("stAltAvgFR");
    // The static_cast relies on BuildReadoutPanel installing a QVBoxLayout. The stretch holds the
    // read-outs at the top of the panel.
    static_cast<QVBoxLayout*>(panNodeFreeRun->layout())->addStretch();

    panNodeZ = BuildReadoutPanel("panNodeZ", stAltZ, stAltAvgZ);
    stAltZ->setObjectName("stAltZ");
    stAltAvgZ->setObjectName("stAltAvgZ");
    btnInterrogateZ = new QPushButton("Interrogate", panNodeZ);
    btnInterrogateZ->setObjectName("btnInterrogateZ");
    connect(btnInterrogateZ, &QPushButton::clicked, this, [this] { btnInterrogateZClick(); });
    auto* zLayout = static_cast<QVBoxLayout*>(panNodeZ->layout());
    zLayout->addStretch();
    zLayout->addWidget(btnInterrogateZ);

    panNodeASCII = new QFrame(panDisplay);
    panNodeASCII->setObjectName("panNodeASCII");
    panNodeASCII->setFrameShape(QFrame::Panel);
    panNodeASCII->setFrameShadow(QFrame::Sunken);
    auto* rows = new QVBoxLayout(panNodeASCII);
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    // One row for each of the eight node indexes, stacked in index order.
    for (int node = 0; node < 8; ++node) {
        BuildNodeRow(node, panNodeASCII);
        rows->addWidget(panRows[node]);
    }
    rows->addStretch();  // hidden rows take no space: the visible ones stand at the top

    // All three panels share one layout slot and only one is shown at a time. SetAltMode switches
    // between them.
    for (QFrame* panel : {panNodeFreeRun, panNodeZ, panNodeASCII})
        displayLayout->addWidget(panel);
    panNodeZ->hide();
    panNodeASCII->hide();

    ComTerminal = new app::ComTerminal(left);
    ComTerminal->setObjectName("ComTerminal");
    leftLayout->addWidget(panDisplay);
    leftLayout->addWidget(ComTerminal, 1);

    chartAlt = new app::AltChart(central);
    chartAlt->setObjectName("chartAlt");
    chartAlt->setProperty("tag", 99);  // not skinned

    main->addWidget(left);
    main->addWidget(chartAlt, 1);
    setCentralWidget(central);

    QFont statusFont = statusBar()->font();
    statusFont.setPointSize(8);
    statusFont.setStretch(QFont::SemiCondensed);
    statusBar()->setFont(statusFont);
    lbNow = new app::StatusLabel(this);
    lbNow->setObjectName("lbNow");
    lbNow->setToolTip("Date And Time");
    lbCOM = new app::StatusLabel(this);
    lbCOM->setObjectName("lbCOM");
    lbText = new app::StatusLabel(this);
    lbText->setObjectName("lbText");
    // The clock and port panels are fixed at kStatusPanelWidth. The message panel gets stretch 1
    // and takes the rest.
    statusBar()->addWidget(new LabelHolder(lbNow, kStatusPanelWidth, statusBar()));
    statusBar()->addWidget(new LabelHolder(lbCOM, kStatusPanelWidth, statusBar()));
    statusBar()->addWidget(new LabelHolder(lbText, 0, statusBar()), 1);
    statusBar()->setSizeGripEnabled(true);

    m_clock = new QTimer(this);
    // Single-shot because UpdateClock restarts the timer itself, aligned to the next second.
    m_clock->setSingleShot(true);
    connect(m_clock, &QTimer::timeout, this, [this] { UpdateClock(); });
    UpdateClock();

    // Every row starts hidden; SetNodes shows the selected ones once the settings are loaded.
    for (int node = 0; node < 8; ++node)
        panRows[node]->hide();
    HighlightNode(0);
    UpdateChart(m_altMode);
    UpdateMinimumSize();
}

// Picks the visible panel for the current mode and collects the sizes of the window's parts. It
// fixes panDisplay to the derived height and sets the window minimum from them. It is called again
// whenever the mode or the shown rows change.
void TfrmVeltrom::UpdateMinimumSize()
{
    QWidget* panel = m_altMode == amASCIIInterrogate ? panNodeASCII : m_altMode == amZInterrogate ? panNodeZ : panNodeFreeRun;
    QWidget* left = panDisplay->parentWidget();
    app::WindowParts parts;
    parts.menuHeight = menuBar()->sizeHint().height();
    parts.statusHeight = statusBar()->sizeHint().height();
    parts.leftWidth = left->minimumWidth();
    parts.columnSpacing = centralWidget()->layout()->spacing();
    parts.chartMinWidth = chartAlt->minimumSizeHint().width();
    parts.chartMinHeight = chartAlt->minimumSizeHint().height();
    parts.displayHeight = app::DisplayPanelHeight(panel->minimumSizeHint().height());
    parts.rowSpacing = left->layout()->spacing();
    parts.terminalMinHeight = ComTerminal->minimumSizeHint().height();
    panDisplay->setFixedHeight(parts.displayHeight);
    setMinimumSize(app::WindowMinimum(parts));
}

void TfrmVeltrom::ApplySkin()
{
    setStyleSheet(QString::fromLatin1(kSkin));
}

// Example: at 12:00:00.730 the timer is set to 1000 - 730 + 5 = 275 ms, so the next text is taken
// at 12:00:01.005.
void TfrmVeltrom::UpdateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    lbNow->setText(QLocale::system().toString(now, QStringLiteral("ddd, dd-MMM-yyyy hh:mm:ss")));
    // The next refresh falls just after the next whole second.
    m_clock->start(1000 - now.time().msec() + 5);
}

// ---------------------------------------------------------------- setters

void TfrmVeltrom::SetAltMode(TAltMode mode)
{
    // An out-of-range mode falls back to free running.
    if (mode > kLastAltMode)
        mode = amFreeRunning;
    // A running log is stopped on a real mode change. Its header and its processed lines include a
    // node column only in ASCII mode.
    if (m_logger && m_logger->Active && mode != m_altMode)
        m_logger->Stop();
    // The mode is stored before SetAutoInterrogate runs, because that setter reads m_altMode.
    m_altMode = mode;
    if (mode == amFreeRunning)
        SetAutoInterrogate(false);
    // The histories of every mode except the new one are emptied, so returning to a mode starts
    // from no samples.
    if (mode != amFreeRunning)
        app::AltHistories::ResetHistory(m_histories.FreeRunHistory);
    if (mode != amASCIIInterrogate)
        m_histories.ResetAllNodes();
    if (mode != amZInterrogate)
        app::AltHistories::ResetHistory(m_histories.ZHistory);
    // Exactly one panel becomes visible.
    panNodeFreeRun->setVisible(mode == amFreeRunning);
    panNodeASCII->setVisible(mode == amASCIIInterrogate);
    panNodeZ->setVisible(mode == amZInterrogate);
    UpdateMinimumSize();
    ClearOtherDisplays(mode);
    UpdateChart(mode);
    UpdateLogMenus();
}

void TfrmVeltrom::SetAutoInterrogate(bool value)
{
    // Free running never interrogates automatically, whatever value is passed. While automatic
    // interrogation is on, every manual Interrogate button is disabled.
    m_autoInterrogate = m_altMode == amFreeRunning ? false : value;
    for (QPushButton* b : btnInterrogate)
        b->setEnabled(!m_autoInterrogate);
    btnInterrogateZ->setEnabled(!m_autoInterrogate);
}

void TfrmVeltrom::SetInterrogateRate(uint32_t rate)
{
    // The rate is kept at 100 ms or more; for example 50 becomes 100. The timer's interval is also
    // capped at INT_MAX, while m_interrogateRate keeps the full value.
    m_interrogateRate = rate < 100 ? 100 : rate;
    TimerList->SetInterval(std::min<uint32_t>(m_interrogateRate, INT_MAX));
}

void TfrmVeltrom::SetLogFormat(TLogFormat format)
{
    // Any other value is stored unchanged and leaves both items unchecked. StoreSample then logs
    // nothing for it.
    m_logFormat = format;
    mnuLogFormatRaw->setChecked(format == lfRaw);
    mnuLogFormatProcessed->setChecked(format == lfProcessed);
}

void TfrmVeltrom::SetNodes(TNodeSet nodes)
{
    m_nodes = nodes;
    m_histories.ResetUnselectedNodes(nodes);
    UpdateNodeRows(nodes);
    // The current node is kept when it is still in the set. Otherwise the downward loop ends on
    // the lowest selected index; for example, with nodes 2 and 5 selected it picks 2. With an
    // empty set it picks 0.
    int node = 0;
    if (AltimeterDefs::NodeInSet(nodes, m_currentNode)) {
        node = m_currentNode;
    } else {
        for (int n = 7; n >= 0; --n)
            if (AltimeterDefs::NodeInSet(nodes, n))
                node = n;
    }
    SelectNode(node);
}

void TfrmVeltrom::SetKPAltimeter(bool value)
{
    m_kpAltimeter = value;
    // KP mode changes which receive event OpenPort asks for, so an open port is reopened. A closed
    // port is left closed.
    if (DcComPort1->Connected()) {
        ClosePort();
        OpenPort();
    }
}

void TfrmVeltrom::SetGating(uint8_t index)
{
    // An index past its table is ignored and the previous value stays. The same applies to Hold
    // and Averaging.
    if (index < AltimeterDefs::kGatingCount)
        m_histories.Gating = index;
}

void TfrmVeltrom::SetHold(uint8_t index)
{
    if (index < AltimeterDefs::kHoldCount)
        m_histories.Hold = index;
}

void TfrmVeltrom::SetAveraging(uint8_t index)
{
    if (index < AltimeterDefs::kAveragingCount)
        m_histories.Averaging = index;
}

void TfrmVeltrom::SetVOS(double vos)
{
    // Before FormCreate there is no processor and the value is dropped. FormCreate creates the
    // processor before it loads the settings.
    if (m_processor)
        m_processor->VOS = vos;
}

void TfrmVeltrom::RecalcAverages(TAltMode mode) { m_histories.RecalcAverages(mode, m_nodes); }

void TfrmVeltrom::OpenPort()
{
    // Errors and the 80% buffer event are always watched. KP altimeters are read on every
    // character, and others on the event character.
    TComEvents events = ComEventBit(evError) | ComEventBit(evRx80Full);
    events |= ComEventBit(m_kpAltimeter ? evRxChar : evRxFlag);
    DcComPort1->SetEvents(events);
    DcComPort1->Open();
}

void TfrmVeltrom::ClosePort()
{
    if (DcComPort1->Connected())
        DcComPort1->Close();
    // The receive buffer is cleared even when the port was not open, so a partial line never joins
    // bytes from the next session.
    m_rx.Clear();
}

// ---------------------------------------------------------------- start-up and shut-down

void TfrmVeltrom::FormCreate()
{
    // Runs at most once.
    if (m_created)
        return;
    m_created = true;
    Guarded([this] {
        RegCtrlZ5->Loaded();  // first-run defaults, local address
        RegCtrlZ5->RestoreFormPlacement(this, "Altimeter");
        ApplySkin();
        // The processor must exist before LoadSettings, because SetVOS needs it. The port opens
        // last, after the comms settings are applied. SetKPAltimeter reopens only a connected
        // port, so it does not open it here.
        m_processor = std::make_unique<TAltProcessor>();
        m_logger = new TTextLogger(this);
        m_logger->RegCtrl = RegCtrlZ5;
        m_logger->LoadSettings();
        LoadSettings();
        LoadCommsSettings();
        lbCOM->setText(Latin1(DcComPort1->Description()));
        // If the port fails to open, the exception is caught by Guarded like any other failure in
        // this block.
        OpenPort();
    });
}

void TfrmVeltrom::LoadSettings() { ApplySettings(app::LoadVeltromSettings(*RegCtrlZ5)); }

void TfrmVeltrom::SaveSettings() { app::SaveVeltromSettings(*RegCtrlZ5, CurrentSettings()); }

void TfrmVeltrom::LoadCommsSettings() { ApplyCommsSettings(app::LoadCommsSettings(*RegCtrlZ5)); }

void TfrmVeltrom::SaveCommsSettings() { app::SaveCommsSettings(*RegCtrlZ5, CurrentCommsSettings()); }

// The order matters. SetAltMode runs before SetAutoInterrogate, because free running forces auto
// interrogation off, and SetNodes runs last so the row layout matches the final mode.
void TfrmVeltrom::ApplySettings(const app::VeltromSettings& s)
{
    SetVOS(s.VOS);
    SetGating(s.Gating);
    SetHold(s.Hold);
    SetAveraging(s.Averaging);
    SetKPAltimeter(s.KPAltimeter);
    SetLogFormat(static_cast<TLogFormat>(s.LogFormat));
    SetAltMode(s.AltMode);
    SetAutoInterrogate(s.AutoInterrogate);
    SetInterrogateRate(s.InterrogateRate);
    SetNodes(s.ASCIINodes);
}

app::VeltromSettings TfrmVeltrom::CurrentSettings() const
{
    app::VeltromSettings s;
    // Without a processor, the default VOS is saved.
    if (m_processor)
        s.VOS = m_processor->VOS;
    s.Gating = m_histories.Gating;
    s.Hold = m_histories.Hold;
    s.Averaging = m_histories.Averaging;
    s.KPAltimeter = m_kpAltimeter;
    s.LogFormat = m_logFormat;
    s.ASCIINodes = m_nodes;
    s.AltMode = m_altMode;
    s.InterrogateRate = m_interrogateRate;
    s.AutoInterrogate = m_autoInterrogate;
    return s;
}

void TfrmVeltrom::ApplyCommsSettings(const app::CommsSettings& s)
{
    // DataBits is clamped again before the narrowing cast, because the struct can be filled by
    // callers other than the loader.
    DcComPort1->SetDataBits(static_cast<uint8_t>(std::clamp<int32_t>(s.DataBits, kMinDataBits, kMaxDataBits)));
    DcComPort1->SetEventChar(static_cast<char>(s.EventChar));
    DcComPort1->SetBaudRate(s.Baud);
    DcComPort1->SetPort(s.Port);
    DcComPort1->SetParity(s.Parity);
    DcComPort1->SetStopBits(s.StopBits);
    DcComPort1->FlowControl().ControlRts = s.RtsFlow;
    DcComPort1->FlowControl().ControlDtr = s.DtrFlow;
    DcComPort1->FlowControl().OutCtsFlow = s.CtsFlow;
    DcComPort1->FlowControl().OutDsrFlow = s.DsrFlow;
}

app::CommsSettings TfrmVeltrom::CurrentCommsSettings() const
{
    app::CommsSettings s;
    s.DataBits = DcComPort1->DataBits();
    s.EventChar = static_cast<uint8_t>(DcComPort1->EventChar());
    s.Baud = DcComPort1->BaudRate();
    s.Port = DcComPort1->Port();
    s.Parity = DcComPort1->Parity();
    s.StopBits = DcComPort1->StopBits();
    s.RtsFlow = DcComPort1->FlowControl().ControlRts;
    s.DtrFlow = DcComPort1->FlowControl().ControlDtr;
    s.CtsFlow = DcComPort1->FlowControl().OutCtsFlow;
    s.DsrFlow = DcComPort1->FlowControl().OutDsrFlow;
    return s;
}

// Does nothing unless FormCreate ran, and runs at most once. closeEvent and main can both reach
// it, and the second call returns at once.
void TfrmVeltrom::FormDestroy()
{
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;
    // The values are written as one batch: one lock and one save of the hive.
    platform::registry::Store::Batch batch(platform::registry::DefaultStore());
    // Each step runs even when the one before it failed: a log that cannot write its
    // closing line must not keep the settings from being saved.
    Guarded([this] { ClosePort(); });
    Guarded([this] { SaveCommsSettings(); });
    Guarded([this] {
        if (m_logger && m_logger->Active)
            m_logger->Stop();
    });
    Guarded([this] { SaveSettings(); });
    delete m_logger;  // saves its own settings
    m_logger = nullptr;
    // The processor is released after SaveSettings has read VOS from it.
    m_processor.reset();
    Guarded([this] { RegCtrlZ5->SaveFormPlacement(this, "Altimeter"); });
    // Saved here rather than when the batch ends, so a failed save is reported.
    Guarded([&batch] { batch.Commit(); });
    // Changes that waited for a lock another program holds (from start-up on): saved now,
    // or reported as not saved, without waiting again for a lock that was waited for before.
    Guarded([] { platform::registry::DefaultStore().SavePending(); });
}

void TfrmVeltrom::closeEvent(QCloseEvent* event)
{
    // Closing the window, by menu or by signal, saves everything here; the later call from main
    // then returns at once.
    FormDestroy();
    event->accept();
}

// ---------------------------------------------------------------- interrogation and receive path

void TfrmVeltrom::SendCommand(const std::string& command)
{
    // A command is dropped silently while the port is not connected.
    if (DcComPort1->Connected())
        DcComPort1->WriteStr(command, true);
}

void TfrmVeltrom::ReadIncoming(uint32_t count)
{
    if (count == 0)
        return;
    std::string bytes;
    // Only a read that returns bytes goes on to processing.
    if (DcComPort1->ReadStr(bytes, count, true) > 0)
        ReceiveBytes(bytes);
}

void TfrmVeltrom::ReceiveBytes(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // The bytes join whatever partial line remains from earlier reads.
    m_rx.Append(bytes);
    ProcessRxBuffer();
}

void TfrmVeltrom::ProcessRxBuffer()
{
    // A line whose processing raises ends this pass; the lines after it stay and are
    // cut at the next read.
    while (m_rx.Extract(m_kpAltimeter, DcComPort1->EventChar()))
        ProcessLine(m_rx.RxLine());
    // The buffer is trimmed after each pass of extraction.
    m_rx.Trim();
}

void TfrmVeltrom::ProcessLine(const std::string& line)
{
    // Every line reaches the terminal whether or not it parses. A line without a trailing CR LF
    // gets one, so "123.4" appears as "123.4\r\n".
    const bool hasEnd = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    ComTerminal->AppendBytes(line);
    if (!hasEnd)
        ComTerminal->AppendBytes("\r\n");
    // A line that does not parse, or arrives before the processor exists, stops here after being
    // shown in the terminal.
    if (!m_processor || !m_processor->Parse(line))
        return;
    const double alt = m_processor->Alt;
    // RouteReply chooses the history from the mode, the reply's flags and node, and the selected
    // nodes. None drops the sample.
    switch (app::RouteReply(m_altMode, m_processor->Flags, m_processor->Node, m_nodes)) {
    case app::ReplyRoute::FreeRun:
        StoreSample(m_histories.FreeRunHistory, "", alt);
        UpdateDisplay(amFreeRunning);
        break;
    case app::ReplyRoute::Node: {
        const uint8_t node = m_processor->Node;
        StoreSample(m_histories.NodeHistory[node], std::string(AltimeterDefs::NodeIds[node]), alt);
        UpdateDisplay(amASCIIInterrogate);
        break;
    }
    case app::ReplyRoute::Z:
        StoreSample(m_histories.ZHistory, "", alt);
        UpdateDisplay(amZInterrogate);
        break;
    case app::ReplyRoute::None:
        break;
    }
}

// The sample always reaches its history. It is logged only while the logger is active: raw format
// writes the line as received and processed format writes a formatted line.
void TfrmVeltrom::StoreSample(TAltHistory& history, const std::string& nodeName, double alt)
{
    m_histories.AddSample(history, alt);
    if (!m_logger || !m_logger->Active)
        return;
    if (m_logFormat == lfRaw)
        m_logger->AddLine(m_rx.RxLine());
    else if (m_logFormat == lfProcessed)
        m_logger->AddLine(FormatProcessedLine(history, nodeName));
    else
        return;
    // The logger may have ended by itself (limit reached, write failure).
    UpdateLogMenus();
    // Shown with the read-outs, once per display frame.
    m_pendingStatus = "Logging [" + std::to_string(m_logger->RecordCount) + "]";
    // The status text is held until the next display frame, and m_status starts timing it.
    m_status.Show();
}

std::string TfrmVeltrom::FormatProcessedLine(const TAltHistory& history, const std::string& nodeName) const
{
    // The node name is included only in ASCII mode, and the separator follows the system's number
    // format.
    return app::FormatProcessedLine(history.Samples[TAltHistory::kNewest].Alt, history.Average, m_histories.GatingPercent(),
                                    m_histories.HoldCount(), m_histories.AveragingCount(),
                                    m_altMode == amASCIIInterrogate ? nodeName : std::string(),
                                    platform::NumberFormat::DecimalSeparator());
}

std::string TfrmVeltrom::BuildLogHeader() const
{
    // The time-stamp column depends on the logger's TimeStamp flag, and the node column on ASCII
    // mode.
    return app::BuildLogHeader(m_logger && m_logger->TimeStamp, m_altMode == amASCIIInterrogate);
}

// ---------------------------------------------------------------- read-outs, rows, chart, status

std::string TfrmVeltrom::FormatAltitude(double value)
{
    return app::FormatAltitude(value, platform::NumberFormat::DecimalSeparator());
}

void TfrmVeltrom::ShowFreeRunValues(bool valid)
{
    // Passing false blanks both read-outs.
    stAltFR->setText(valid ? Latin1(FormatAltitude(m_histories.FreeRunHistory.Samples[TAltHistory::kNewest].Alt)) : QString());
    stAltAvgFR->setText(valid ? Latin1(FormatAltitude(m_histories.FreeRunHistory.Average)) : QString());
}

void TfrmVeltrom::ShowZValues(bool valid)
{
    stAltZ->setText(valid ? Latin1(FormatAltitude(m_histories.ZHistory.Samples[TAltHistory::kNewest].Alt)) : QString());
    stAltAvgZ->setText(valid ? Latin1(FormatAltitude(m_histories.ZHistory.Average)) : QString());
}

void TfrmVeltrom::ShowNodeValues(int node, bool valid)
{
    const TAltHistory& h = m_histories.NodeHistory[node];
    const QString alt = valid ? Latin1(FormatAltitude(h.Samples[TAltHistory::kNewest].Alt)) : QString();
    const QString avg = valid ? Latin1(FormatAltitude(h.Average)) : QString();
    // A text is set only when it differs, so an unchanged row is not repainted.
    if (stAlt[node]->text() != alt)
        stAlt[node]->setText(alt);
    if (stAltAvg[node]->text() != avg)
        stAltAvg[node]->setText(avg);
}

void TfrmVeltrom::UpdateDisplay(TAltMode mode)
{
    // Replies may come faster than the screen can follow: the read-outs and the chart are
    // refreshed from the newest state at most once per display frame. Every sample has
    // already reached its history and the log. A reply a frame's time after the last
    // refresh is shown at once, in the same wake-up as its reading; closer ones wait for
    // the rest of the frame.
    m_dirtyModes |= 1u << (mode & 3);
    if (m_frameQueued)
        return;
    m_frameQueued = true;
    // Example: a reply 15 ms after the last frame waits 40 - 15 = 25 ms. A reply after more than
    // 40 ms, or before any frame, waits 0 ms.
    const qint64 since = m_lastFrame.isValid() ? m_lastFrame.elapsed() : kFrameMs;
    QTimer::singleShot(int(std::max<qint64>(0, kFrameMs - since)), this, [this] { RefreshDisplay(); });
}

void TfrmVeltrom::RefreshDisplay()
{
    // The flag is cleared and the frame time restarted first, so a reply processed after this
    // refresh queues a new one.
    m_frameQueued = false;
    m_lastFrame.start();
    // Bits for other modes are discarded.
    const unsigned dirty = m_dirtyModes & (1u << m_altMode);  // other modes' read-outs are blank
    m_dirtyModes = 0;
    ComTerminal->Flush();  // painted with the read-outs, in one pass
    if (!m_pendingStatus.empty()) {
        lbText->setText(Latin1(m_pendingStatus));
        m_pendingStatus.clear();
    }
    if ((dirty & (1u << amFreeRunning)) && m_histories.FreeRunHistory.Valid) {
        ShowFreeRunValues(true);
        UpdateChart(amFreeRunning);
    }
    if (dirty & (1u << amASCIIInterrogate)) {
        bool chart = false;
        // Only selected nodes with valid histories are shown. The chart is redrawn only when the
        // charted node is among them.
        for (int node = 0; node < 8; ++node) {
            if (!AltimeterDefs::NodeInSet(m_nodes, node) || !m_histories.NodeHistory[node].Valid)
                continue;
            ShowNodeValues(node, true);
            chart = chart || node == m_currentNode;
        }
        if (chart)
            UpdateChart(amASCIIInterrogate);
    }
    if ((dirty & (1u << amZInterrogate)) && m_histories.ZHistory.Valid) {
        ShowZValues(true);
        UpdateChart(amZInterrogate);
    }
}

// Blanks the read-outs of every mode except the given one.
void TfrmVeltrom::ClearOtherDisplays(TAltMode mode)
{
    if (mode != amFreeRunning)
        ShowFreeRunValues(false);
    if (mode != amASCIIInterrogate)
        ClearNodeValues();
    if (mode != amZInterrogate)
        ShowZValues(false);
}

void TfrmVeltrom::ClearNodeValues()
{
    for (int node = 0; node < 8; ++node)
        ShowNodeValues(node, false);
}

void TfrmVeltrom::UpdateNodeRows(TNodeSet nodes)
{
    // The rows stand in A..H order in a stacking layout; a hidden row takes no space.
    for (int node = 0; node < 8; ++node) {
        const bool shown = AltimeterDefs::NodeInSet(nodes, node);
        if (!shown)
            ShowNodeValues(node, false);
        panRows[node]->setVisible(shown);
    }
    UpdateMinimumSize();
}

// A node outside 0 to 7 clears every highlight.
void TfrmVeltrom::HighlightNode(int node)
{
    for (int n = 0; n < 8; ++n)
        stLab[n]->setStyleSheet(n == node ? QString("QLabel { background: %1; }").arg(kAqua.name()) : QString());
}

void TfrmVeltrom::SelectNode(int node)
{
    // The index is masked to 0 to 7; for example, 9 becomes 1.
    m_currentNode = static_cast<uint8_t>(node & 7);
    HighlightNode(m_currentNode);
    // The chart is redrawn for the current mode. Outside ASCII mode it still shows that mode's
    // history.
    UpdateChart(m_altMode);
}

void TfrmVeltrom::UpdateChart(TAltMode mode)
{
    chartAlt->Clear();
    // An out-of-range mode takes the free-running title and, falling through the switch, plots
    // nothing.
    QString title = ModeTitles[mode <= kLastAltMode ? mode : amFreeRunning];
    if (mode == amASCIIInterrogate)
        title += QString::fromLatin1(AltimeterDefs::NodeIds[m_currentNode & 7].data(), 1);
    chartAlt->SetTitle(title);
    switch (mode) {
    case amFreeRunning:
        PlotHistory(m_histories.FreeRunHistory);
        break;
    case amASCIIInterrogate:
        PlotHistory(m_histories.NodeHistory[m_currentNode & 7]);
        break;
    case amZInterrogate:
        PlotHistory(m_histories.ZHistory);
        break;
    }
}

void TfrmVeltrom::PlotHistory(const TAltHistory& history)
{
    // The samples are copied in history order into plain arrays for BuildPlot.
    double alts[TAltHistory::kSize];
    platform::TDateTime times[TAltHistory::kSize];
    for (int i = 0; i < TAltHistory::kSize; ++i) {
        alts[i] = history.Samples[i].Alt;
        times[i] = history.Samples[i].Time;
    }
    chartAlt->Plot(app::BuildPlot(alts, times, history.Average, m_histories.AveragingCount()));
}

void TfrmVeltrom::ShowStatus(const std::string& text)
{
    // A pending frame status is dropped, so the next refresh does not overwrite this text.
    m_pendingStatus.clear();
    lbText->setText(Latin1(text));
    m_status.Show();
}

void TfrmVeltrom::UpdateLogMenus()
{
    // While logging, Record is checked and the format, setup and options menus are locked.
    const bool logging = m_logger && m_logger->Active;
    mnuLogRecord->setChecked(logging);
    mnuLogFormat->setEnabled(!logging);
    mnuLogSetup->setEnabled(!logging);
    mnuSettingsOptions->setEnabled(!logging);
}

// ---------------------------------------------------------------- handlers

void TfrmVeltrom::btnInterrogateASCIIClick(int tag)
{
    // The tag is masked to a node index, and the command is that node's id.
    Guarded([&] { SendCommand(std::string(AltimeterDefs::NodeIds[tag & 7])); });
}

void TfrmVeltrom::btnInterrogateZClick()
{
    Guarded([&] { SendCommand("Z"); });
}

void TfrmVeltrom::lbASCIIClick(int tag)
{
    Guarded([&] { SelectNode(tag); });
}

void TfrmVeltrom::TimerClientTimer()
{
    Guarded([&] {
        // ASCII mode sends "*" only when some node is selected. Z mode sends "Z". Free running
        // sends nothing.
        if (m_altMode == amASCIIInterrogate && m_nodes != 0 && m_autoInterrogate)
            SendCommand("*");
        if (m_altMode == amZInterrogate && m_autoInterrogate)
            SendCommand("Z");
    });
    // The status ageing runs outside the guarded block, after the interrogations.
    if (m_status.Tick()) {
        m_pendingStatus.clear();
        if (!lbText->text().isEmpty())  // an idle tick paints nothing
            lbText->clear();
    }
}

void TfrmVeltrom::DcComPort1RxChar(uint32_t inQue)
{
    // RxChar and RxFlag read the same way. OpenPort decides which of the two events the port
    // raises.
    Guarded([&] { ReadIncoming(inQue); });
}

void TfrmVeltrom::DcComPort1RxFlag(uint32_t inQue)
{
    Guarded([&] { ReadIncoming(inQue); });
}

// A timeout throws away any partial line.
void TfrmVeltrom::DcComPort1Tmo() { m_rx.Clear(); }

// close() raises closeEvent, which saves everything through FormDestroy.
void TfrmVeltrom::mnuFileExitClick() { close(); }

void TfrmVeltrom::mnuSettingsPortClick()
{
    Guarded([&] {
        ClosePort();
        // On Cancel the port stays closed and the old description stays shown.
        if (!DcComPort1->SetupDialog())
            return;
        lbCOM->setText(Latin1(DcComPort1->Description()));
        OpenPort();
    });
}

void TfrmVeltrom::mnuSettingsOptionsClick()
{
    Guarded([&] {
        // The options dialog is given the window itself.
        TfrmAltOptions dialog(*this);
        dialog.exec();
    });
}

void TfrmVeltrom::mnuLogFormatClick(int tag)
{
    // Any tag other than lfProcessed selects raw.
    Guarded([&] { SetLogFormat(tag == lfProcessed ? lfProcessed : lfRaw); });
}

void TfrmVeltrom::mnuLogSetupClick()
{
    Guarded([&] {
        if (!m_logger)
            return;
        // The setup dialog edits the live logger directly.
        TfrmTextLoggerSetup dialog(*m_logger, this);
        dialog.exec();
    });
}

void TfrmVeltrom::mnuLogRecordClick()
{
    Guarded([&] {
        if (m_logger->Active) {
            m_logger->Stop();
            ShowStatus("Logging Stopped...");
            return;
        }
        // The format and header are set again on every start. Only processed logs get a header.
        m_logger->Format = lfRaw;
        m_logger->Header.clear();
        if (m_logFormat == lfProcessed) {
            m_logger->Format = lfProcessed;
            m_logger->Header = BuildLogHeader();
        }
        m_logger->Start();
        // Start may leave the logger inactive, and then no status is shown.
        if (m_logger->Active)
            ShowStatus("Logging");
    });
}

void TfrmVeltrom::mnuHelpAboutClick()
{
    Guarded([&] {
        AboutBox about(this);
        // The box is placed at the top left of the window's client area in screen coordinates.
        about.move(mapToGlobal(QPoint(0, 0)));
        about.exec();
    });
}

void TfrmVeltrom::mnuHelpSysInfoClick()
{
    Guarded([&] {
        TfrmTLMDSysInfo dialog(this);
        dialog.exec();
    });
}
