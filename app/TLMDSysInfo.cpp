/*
 * Builds a tabbed system-information dialog and keeps it filled. The constructor creates every
 * tab, connects the sliders, check boxes and buttons to handlers that write through the
 * SystemSettings object, and starts a timer. PageControl1Change refills the lists, settings and
 * fact labels from the SysInfo object on every tab switch. IdleUpdate refreshes the memory bars
 * and lock-key colours every 300 ms. Value labels are found by caption through m_values, so the
 * caption a Build function registers must match the one SetValue is later called with.
 */
#include "TLMDSysInfo.h"

#include "platform/ErrorReport.h"
#include "platform/SysInfo.h"
#include "platform/SystemSettings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <tuple>

using platform::SystemSetting;
namespace si = platform::sysinfo;

// File-dialog filter used by the default ChoosePicture; each ";;" separates one filter entry.
const char* const TfrmTLMDSysInfo::kPictureFilter =
    "Alle Dateien (*.bmp *.ico *.emf *.wmf);;Bitmaps (*.bmp);;Symbole (*.ico);;"
    "Erweiterte Metadateien (*.emf);;Metadateien (*.wmf)";

namespace {

constexpr int kIdleIntervalMs = 300;

QString Text(const std::string& s) { return QString::fromStdString(s); }

QLabel* Heading(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

QString MemoryText(const si::MemoryFigure& f)
{
    // Shows available before total, for example "512/ 2048 kBytes".
    return QStringLiteral("%1/ %2 kBytes").arg(f.availableKB).arg(f.totalKB);
}

void ShowMemory(QProgressBar* bar, QLabel* label, const si::MemoryFigure& f)
{
    // Percent comes from the figure itself; the bar's 0..100 range clamps anything outside it.
    bar->setValue(f.Percent());
    label->setText(MemoryText(f));
}

void ShowLock(QLabel* label, bool on)
{
    QPalette p = label->palette();
    // Green marks a lock key that is on, black one that is off.
    p.setColor(QPalette::WindowText, on ? QColor(0, 255, 0) : QColor(0, 0, 0));
    label->setPalette(p);
}

void FillList(QListWidget* list, const std::vector<std::string>& items)
{
    // Signals are blocked while the list is cleared and refilled, so no connected handler sees
    // each intermediate state.
    const QSignalBlocker block(list);
    list->clear();
    for (const auto& item : items)
        list->addItem(Text(item));
}

}  // namespace

TfrmTLMDSysInfo::TfrmTLMDSysInfo(QWidget* parent, std::shared_ptr<si::SysInfo> info,
                                 std::shared_ptr<platform::SystemSettings> settings)
    : QDialog(parent), m_info(std::move(info)), m_settings(std::move(settings))
{
    // Either dependency may be passed as null; a default is created so every later call can
    // dereference m_info and m_settings.
    if (!m_info)
        m_info = std::make_shared<si::LinuxSysInfo>();
    if (!m_settings)
        m_settings = platform::MakeDesktopSettings();
    // ChoosePicture is a replaceable member called by LMDSpeedSetClick, so another chooser can be
    // set after construction.
    ChoosePicture = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), kPictureFilter).toStdString();
    };

    setObjectName("frmTLMDSysInfo");
    setWindowTitle("System Information");
    // Keeps the inherited point size and changes only the family.
    setFont(QFont("Arial", font().pointSize()));
    resize(760, 440);

    // Every Build function runs before the connects below, because those functions create the
    // sliders, boxes and buttons being connected.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->addTab(BuildSystemTab(), "System");
    PageControl1->addTab(BuildAdditionalTab(), "Additional");
    PageControl1->addTab(BuildMemoryTab(), "Memory");
    PageControl1->addTab(BuildKeyboardTab(), "Keyboard");
    PageControl1->addTab(BuildSettingsTab(), "Settings");
    PageControl1->addTab(BuildListTab("Installed Fonts", lbFonts), "Fonts");
    PageControl1->addTab(BuildListTab("Installed Printers", lbPrinters), "Printers");
    PageControl1->addTab(
        BuildListTab("Environment String", lbEnvironment,
                     "You can also set environment parameters by using the SetEnvironmentValue "
                     "(aEnvironmentString:String; aValue:String) function."),
        "Environment");
    PageControl1->addTab(BuildLocaleTab(), "Locale");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);

    // Handlers that call into the SysInfo or settings objects are wrapped in platform::Guarded
    // with this dialog as owner.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { platform::Guarded(this, [this] { PageControl1Change(); }); });
    // The sliders and boxes write a setting on every emitted change; PageControl1Change blocks
    // their signals while it loads the current values, so loading writes nothing back.
    connect(TrackDelay, &QSlider::valueChanged, this, &TfrmTLMDSysInfo::TrackDelayChange);
    connect(TrackSpeed, &QSlider::valueChanged, this, &TfrmTLMDSysInfo::TrackSpeedChange);
    connect(chkAnimate, &QCheckBox::toggled, this, &TfrmTLMDSysInfo::chkAnimateChange);
    connect(chkSmoothing, &QCheckBox::toggled, this, &TfrmTLMDSysInfo::chkSmoothingChange);
    connect(chkScreen, &QCheckBox::toggled, this, &TfrmTLMDSysInfo::chkScreenChange);
    connect(chkSnap, &QCheckBox::toggled, this, &TfrmTLMDSysInfo::chkSnapChange);
    connect(chkBeep, &QCheckBox::toggled, this, &TfrmTLMDSysInfo::chkBeepChange);
    connect(LMDSpeedSet, &QPushButton::clicked, this, &TfrmTLMDSysInfo::LMDSpeedSetClick);
    connect(LMDSpeedClear, &QPushButton::clicked, this, &TfrmTLMDSysInfo::LMDSpeedClearClick);

    // Stands in for the application's idle handler while the dialog exists.
    m_idle = new QTimer(this);
    m_idle->setInterval(kIdleIntervalMs);
    connect(m_idle, &QTimer::timeout, this, [this] { platform::Guarded(this, [this] { IdleUpdate(); }); });
    m_idle->start();

    // Fills every tab once before the dialog is shown; without this, values would appear only
    // after the first tab switch or timer tick.
    PageControl1Change();
    IdleUpdate();
}

// Stopping the timer here and in done keeps IdleUpdate from running once the dialog is closing.
TfrmTLMDSysInfo::~TfrmTLMDSysInfo() { StopIdle(); }

void TfrmTLMDSysInfo::done(int result)
{
    StopIdle();
    QDialog::done(result);
}

void TfrmTLMDSysInfo::StopIdle()
{
    if (m_idle)
        m_idle->stop();
}

// False before the timer exists and after StopIdle.
bool TfrmTLMDSysInfo::IdleRunning() const { return m_idle && m_idle->isActive(); }

QString TfrmTLMDSysInfo::Value(const QString& caption) const
{
    // An unknown caption yields an empty string.
    const QLabel* label = m_values.value(caption);
    return label ? label->text() : QString();
}

// --- Layout ---

QLabel* TfrmTLMDSysInfo::AddValueRow(QGridLayout* grid, int row, int column, const QString& caption)
{
    // The caption is also the key in m_values; registering the same caption twice leaves only the
    // last label reachable.
    auto* name = new QLabel(caption);
    auto* value = new QLabel;
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The object name is "val" plus the caption's letters only: "Time-difference to UTC" gives
    // "valTimedifferencetoUTC".
    value->setObjectName("val" + QString(caption).remove(QRegularExpression("[^A-Za-z]")));
    grid->addWidget(name, row, column);
    grid->addWidget(value, row, column + 1);
    m_values.insert(caption, value);
    return value;
}

QWidget* TfrmTLMDSysInfo::BuildSystemTab()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(Heading("System-Information"), 0, 0, 1, 2);
    int row = 1;
    // One caption holds a non-ASCII sign; fromUtf8 decodes it here, and PageControl1Change builds
    // the same key the same way so SetValue finds the label.
    for (const char* caption : {"Computername", "Current User", "Processors", "Processor-Type", "Operating System",
                                "- Version", "- Build Number", "Microsoft\u00ae Plus!", "Registered Company",
                                "Registered Owner"})
        AddValueRow(grid, row++, 0, QString::fromUtf8(caption));
    // Column 1 takes the spare width, and the row after the last takes the spare height, so the
    // rows stay packed at the top.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildAdditionalTab()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(Heading("Additional Information"), 0, 0, 1, 2);
    int row = 1;
    for (const char* caption : {"Screenwidth", "Screenheight", "Colordepth", "Default Language", "Timezone",
                                "Time-difference to UTC", "Windows-Directory", "System-Directory",
                                "Temporary Directory"})
        AddValueRow(grid, row++, 0, caption);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildMemoryTab()
{
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    // Each row names the member pointers it fills, so the loop assigns pbPhysical, lblPhysical and
    // the others through them.
    const struct {
        const char* caption;
        QProgressBar** bar;
        QLabel** label;
        const char* name;
    } rows[] = {
        {"free physical memory", &pbPhysical, &lblPhysical, "Physical"},
        {"free virtual memory", &pbVirtual, &lblVirtual, "Virtual"},
        {"free page memory", &pbPage, &lblPage, "Page"},
    };
    for (const auto& r : rows) {
        box->addWidget(new QLabel(r.caption));
        *r.bar = new QProgressBar;
        (*r.bar)->setObjectName(QString("pb") + r.name);
        (*r.bar)->setRange(0, 100);
        box->addWidget(*r.bar);
        *r.label = new QLabel;
        (*r.label)->setObjectName(QString("lbl") + r.name);
        box->addWidget(*r.label);
        box->addSpacing(8);
    }
    box->addStretch(1);
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildKeyboardTab()
{
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    box->addWidget(Heading("KeyStates"));
    auto* locks = new QHBoxLayout;
    // The lock labels show only their names; IdleUpdate colours them to show their state.
    for (auto [label, caption] : {std::pair{&lblNumLock, "NumLock"}, std::pair{&lblCapsLock, "CapsLock"},
                                  std::pair{&lblScrollLock, "ScrollLock"}}) {
        *label = new QLabel(caption);
        (*label)->setObjectName(QString("lbl") + caption);
        QFont font = (*label)->font();
        font.setBold(true);
        (*label)->setFont(font);
        locks->addWidget(*label);
    }
    locks->addStretch(1);
    box->addLayout(locks);

    auto addSlider = [box](const char* caption, QSlider*& slider, const char* name, int max, const char* low,
                           const char* high) {
        box->addSpacing(8);
        box->addWidget(new QLabel(caption));
        auto* row = new QHBoxLayout;
        slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(name);
        // KeyboardDelay runs 0..3 and KeyboardSpeed 0..31; QSlider clamps any value loaded outside
        // these ranges.
        slider->setRange(0, max);
        slider->setTickPosition(QSlider::TicksBelow);
        // A drag writes the setting once, where it is let go.
        slider->setTracking(false);
        row->addWidget(new QLabel(low));
        row->addWidget(slider, 1);
        row->addWidget(new QLabel(high));
        box->addLayout(row);
    };
    addSlider("KeyboardDelay", TrackDelay, "TrackDelay", 3, "short", "long");
    addSlider("KeyboardSpeed", TrackSpeed, "TrackSpeed", 31, "slow", "fast");
    box->addStretch(1);
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildSettingsTab()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(Heading("System Settings"), 0, 0, 1, 2);
    int row = 1;
    // Each tuple gives the member to set, its caption and its object name.
    for (auto [box, caption, name] :
         {std::tuple{&chkAnimate, "Animate Windows", "chkAnimate"}, std::tuple{&chkSmoothing, "Fontsmoothing", "chkSmoothing"},
          std::tuple{&chkScreen, "Screensaver Enabled", "chkScreen"},
          std::tuple{&chkSnap, "Snap to Default Button", "chkSnap"}, std::tuple{&chkBeep, "Warning Beep", "chkBeep"}}) {
        *box = new QCheckBox(caption);
        (*box)->setObjectName(name);
        grid->addWidget(*box, row++, 0, 1, 2);
    }
    // A plain value row, filled in minutes by PageControl1Change.
    AddValueRow(grid, row++, 0, "Screensaver Delay");
    auto* buttons = new QHBoxLayout;
    LMDSpeedSet = new QPushButton("Set Wallpaper");
    LMDSpeedSet->setObjectName("LMDSpeedSet");
    LMDSpeedClear = new QPushButton("Remove Wallpaper");
    LMDSpeedClear->setObjectName("LMDSpeedClear");
    buttons->addWidget(LMDSpeedSet);
    buttons->addWidget(LMDSpeedClear);
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildListTab(const QString& caption, QListWidget*& list, const QString& note)
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(caption), 0, 0);
    list = new QListWidget;
    // The object name is "lb" plus the caption's letters, for example "lbInstalledFonts".
    list->setObjectName("lb" + QString(caption).remove(QRegularExpression("[^A-Za-z]")));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->addWidget(list, 1, 0);
    // Only the environment tab passes a note; the note sits right of the list, which gets three
    // fifths of the width.
    if (!note.isEmpty()) {
        auto* label = new QLabel(note);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(label, 1, 1);
        grid->setColumnStretch(0, 3);
        grid->setColumnStretch(1, 2);
    }
    return page;
}

QWidget* TfrmTLMDSysInfo::BuildLocaleTab()
{
    static const char* const captions[] = {
        "AfternoonSymbol",   "CalendarType",          "CurrencyDigits",   "CurrencyGrouping",
        "CurrencySymbol",    "DateSeparator",         "DecimalSeparator", "Digits",
        "FirstDayOfWeek",    "FirstWeekOfYear",       "ICurrency",        "ListSeparator",
        "LongDateFormat",    "MeasureSystem",         "MonthDecimalSeparator", "MorningSymbol",
        "NegativeCurrencyFormat", "NegativeNumberFormat", "NegativeSign", "NumericGrouping",
        "PositiveSign",      "ShortDateFormat",       "ShortTimeFormat",  "Thousand",
        "ThousandSeparator", "Time",                  "TimeSeparator",    "Zero",
    };
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(1);
    const int perColumn = 14;
    // The 28 captions split into two columns of 14: index 14, MonthDecimalSeparator, goes to row 0
    // of grid columns 2 and 3. The loop bound must match the array's length.
    for (int i = 0; i < 28; ++i)
        AddValueRow(grid, i % perColumn, (i / perColumn) * 2, captions[i]);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return page;
}

// --- Filling ---

void TfrmTLMDSysInfo::SetValue(const QString& caption, const std::string& value, const char* suffix)
{
    // Captions with no registered label are ignored, so Locale entries that match no caption are
    // dropped.
    QLabel* label = m_values.value(caption);
    if (!label)
        return;
    // The suffix is added only to real values: 1920 becomes "1920 Pixel", while the kNotAvailable
    // text is shown without a unit.
    const bool available = value != si::kNotAvailable;
    label->setText(Text(value) + (available ? QString(suffix) : QString()));
}

void TfrmTLMDSysInfo::FillSetting(QCheckBox* box, int setting)
{
    // Blocked so that setChecked does not emit toggled and write the value back.
    const QSignalBlocker block(box);
    const auto value = m_settings->Get(static_cast<SystemSetting>(setting));
    // A setting that cannot be read disables the box, explains why in its tooltip and shows it
    // unchecked.
    box->setEnabled(value.has_value());
    box->setToolTip(value ? QString() : QString(si::kNotAvailable));
    box->setChecked(value.value_or(0) != 0);
}

// Runs on each tab change and once at construction, and refills every tab, not just the one shown.
void TfrmTLMDSysInfo::PageControl1Change()
{
    FillList(lbFonts, m_info->Fonts());
    FillList(lbPrinters, m_info->Printers());
    FillList(lbEnvironment, m_info->Environment());

    for (auto [slider, setting] : {std::pair{TrackDelay, SystemSetting::KeyboardDelay},
                                   std::pair{TrackSpeed, SystemSetting::KeyboardSpeed}}) {
        // Blocked like the boxes; a setting that cannot be read leaves the slider disabled at
        // position 0.
        const QSignalBlocker block(slider);
        const auto value = m_settings->Get(setting);
        slider->setEnabled(value.has_value());
        slider->setToolTip(value ? QString() : QString(si::kNotAvailable));
        slider->setValue(value.value_or(0));
    }
    FillSetting(chkAnimate, int(SystemSetting::AnimateWindows));
    FillSetting(chkSmoothing, int(SystemSetting::FontSmoothing));
    FillSetting(chkScreen, int(SystemSetting::ScreenSaverActive));
    FillSetting(chkSnap, int(SystemSetting::SnapToDefaultButton));
    FillSetting(chkBeep, int(SystemSetting::WarningBeep));
    const auto timeout = m_settings->Get(SystemSetting::ScreenSaverTimeout);
    // Divided by 60 with truncation: 300 gives "5 min", 90 gives "1 min", and a negative value
    // gives "0 min".
    SetValue("Screensaver Delay", timeout ? std::to_string((*timeout < 0 ? 0 : *timeout) / 60) : si::kNotAvailable,
             " min");

    const si::SystemFacts s = m_info->System();
    SetValue("Computername", s.computerName);
    SetValue("Current User", s.currentUser);
    SetValue("Processors", s.processors);
    SetValue("Processor-Type", s.processorType);
    SetValue("Operating System", s.operatingSystem);
    SetValue("- Version", s.version);
    SetValue("- Build Number", s.buildNumber);
    // A bool fact, so the shown text is chosen here instead of being taken from the facts.
    SetValue(QString::fromUtf8("Microsoft\u00ae Plus!"), s.plusInstalled ? "Plus! installed" : "Plus! not installed");
    SetValue("Registered Company", s.registeredCompany);
    SetValue("Registered Owner", s.registeredOwner);

    const si::AdditionalFacts a = m_info->Additional();
    SetValue("Screenwidth", a.screenWidth, " Pixel");
    SetValue("Screenheight", a.screenHeight, " Pixel");
    SetValue("Colordepth", a.colorDepth, " bit");
    SetValue("Default Language", a.defaultLanguage);
    SetValue("Timezone", a.timezone);
    SetValue("Time-difference to UTC", a.utcBiasMinutes, " min");
    SetValue("Windows-Directory", a.windowsDirectory);
    SetValue("System-Directory", a.systemDirectory);
    SetValue("Temporary Directory", a.temporaryDirectory);

    // These captions come from the SysInfo object and find a label only where they equal a
    // BuildLocaleTab caption.
    for (const auto& [caption, value] : m_info->Locale())
        SetValue(Text(caption), value);
}

void TfrmTLMDSysInfo::IdleUpdate()
{
    // Called by the timer; each figure sets a bar percentage and an available/total label.
    const si::MemoryStatus m = m_info->Memory();
    ShowMemory(pbPhysical, lblPhysical, m.physical);
    ShowMemory(pbVirtual, lblVirtual, m.virtualSpace);
    ShowMemory(pbPage, lblPage, m.page);
    const si::LockKeys keys = m_info->Locks();
    ShowLock(lblNumLock, keys.numLock);
    ShowLock(lblCapsLock, keys.capsLock);
    ShowLock(lblScrollLock, keys.scrollLock);
}

// --- Settings written at once ---

void TfrmTLMDSysInfo::WriteSetting(int setting, int value)
{
    // Writes go straight through the settings object, inside Guarded like the other handlers.
    platform::Guarded(this, [&] { m_settings->Set(static_cast<SystemSetting>(setting), value); });
}

// Slider positions pass through unchanged; the check-box handlers pass their bool as 0 or 1.
void TfrmTLMDSysInfo::TrackDelayChange(int position) { WriteSetting(int(SystemSetting::KeyboardDelay), position); }
void TfrmTLMDSysInfo::TrackSpeedChange(int position) { WriteSetting(int(SystemSetting::KeyboardSpeed), position); }
void TfrmTLMDSysInfo::chkAnimateChange(bool on) { WriteSetting(int(SystemSetting::AnimateWindows), on); }
void TfrmTLMDSysInfo::chkSmoothingChange(bool on) { WriteSetting(int(SystemSetting::FontSmoothing), on); }
void TfrmTLMDSysInfo::chkScreenChange(bool on) { WriteSetting(int(SystemSetting::ScreenSaverActive), on); }
void TfrmTLMDSysInfo::chkSnapChange(bool on) { WriteSetting(int(SystemSetting::SnapToDefaultButton), on); }
void TfrmTLMDSysInfo::chkBeepChange(bool on) { WriteSetting(int(SystemSetting::WarningBeep), on); }

void TfrmTLMDSysInfo::LMDSpeedSetClick()
{
    platform::Guarded(this, [this] {
        // An empty result, such as a cancelled file dialog or no ChoosePicture set, changes
        // nothing.
        const std::string file = ChoosePicture ? ChoosePicture(this) : std::string();
        if (!file.empty())
            m_settings->SetWallpaper(file);
    });
}

void TfrmTLMDSysInfo::LMDSpeedClearClick()
{
    // An empty path is what this dialog passes to remove the wallpaper.
    platform::Guarded(this, [this] { m_settings->SetWallpaper(std::string()); });
}

// Closing a QDialog rejects it, which reaches done and stops the timer.
void TfrmTLMDSysInfo::fileQuitClick() { close(); }
