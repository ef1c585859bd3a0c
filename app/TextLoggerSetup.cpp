/*
 * Edits a TTextLogger's settings in place in a modal tool window: each control writes through to
 * the logger as soon as it changes, with no accept or cancel step to undo it. FormCreate fills the
 * controls from the logger before any signal is connected, and the folder picker goes through the
 * ChooseFolder seam.
 */
#include "TextLoggerSetup.h"

#include "app/TextLogger.h"
#include "platform/ErrorReport.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include <exception>

namespace {

// The folder chosen last in any of these dialogs; the next browse starts there.
std::string g_lastChosenFolder;

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TfrmTextLoggerSetup::TfrmTextLoggerSetup(TTextLogger& logger, QWidget* parent)
    : QDialog(parent, Qt::Tool), m_logger(logger)
{
    setObjectName("frmTextLoggerSetup");
    setWindowTitle("Logger Setup");
    setModal(true);
    // getExistingDirectory returns an empty string on cancel, which becomes nothing here.
    ChooseFolder = [](QWidget* owner, const std::string& start) -> std::optional<std::string> {
        const QString folder = QFileDialog::getExistingDirectory(owner, QString(), Text(start),
                                                                 QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return std::nullopt;
        return folder.toStdString();
    };

    seMaxRecs = new QSpinBox(this);
    seMaxRecs->setObjectName("seMaxRecs");
    // The range matches the logger's limits, so the spin box never offers a count that
    // SetMaxLogRecs would drop.
    seMaxRecs->setRange(TTextLogger::kMinLogRecs, TTextLogger::kMaxLogRecs);
    seMaxRecs->setSingleStep(1);
    beLogFilePath = new QLineEdit(this);
    beLogFilePath->setObjectName("beLogFilePath");
    beLogFilePath->setToolTip("Logfile Path");
    beLogFilePath->setMinimumWidth(260);
    btnBrowse = new QToolButton(this);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setText("...");
    btnBrowse->setToolTip("Logfile Path");
    ckbContinueLog = new QCheckBox("Continue Log", this);
    ckbContinueLog->setObjectName("ckbContinueLog");
    ckbTimeStamp = new QCheckBox("Time Stamp", this);
    ckbTimeStamp->setObjectName("ckbTimeStamp");

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Max Log Size"), 0, 0);
    auto* size = new QHBoxLayout;
    size->addWidget(seMaxRecs);
    size->addWidget(new QLabel("Records"));
    size->addStretch(1);
    grid->addLayout(size, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Log Path"), 1, 0);
    grid->addWidget(beLogFilePath, 1, 1, 1, 2);
    grid->addWidget(btnBrowse, 1, 3);
    grid->addWidget(ckbContinueLog, 2, 1);
    grid->addWidget(ckbTimeStamp, 3, 1);
    grid->setColumnStretch(1, 1);

    // Filled before the connections below, so showing the current values writes nothing back.
    FormCreate();

    connect(seMaxRecs, &QSpinBox::valueChanged, this, &TfrmTextLoggerSetup::seMaxRecsChange);
    connect(beLogFilePath, &QLineEdit::textChanged, this, &TfrmTextLoggerSetup::beLogFilePathChange);
    connect(btnBrowse, &QToolButton::clicked, this, &TfrmTextLoggerSetup::BrowseClick);
    connect(ckbContinueLog, &QCheckBox::toggled, this, &TfrmTextLoggerSetup::ckbContinueLogClick);
    connect(ckbTimeStamp, &QCheckBox::toggled, this, &TfrmTextLoggerSetup::ckbTimeStampClick);
}

// Shows the logger's settings; nothing is written back while the controls are filled.
void TfrmTextLoggerSetup::FormCreate()
{
    const QSignalBlocker b1(seMaxRecs), b2(beLogFilePath), b3(ckbContinueLog), b4(ckbTimeStamp);
    seMaxRecs->setValue(m_logger.MaxLogRecs);
    beLogFilePath->setText(Text(m_logger.LogPath));
    ckbContinueLog->setChecked(m_logger.ContinueLog);
    ckbTimeStamp->setChecked(m_logger.TimeStamp);
}

void TfrmTextLoggerSetup::seMaxRecsChange(int value)
{
    // Values outside the limits are ignored rather than clamped.
    if (value >= TTextLogger::kMinLogRecs && value <= TTextLogger::kMaxLogRecs)
        m_logger.SetMaxLogRecs(value);
}

void TfrmTextLoggerSetup::beLogFilePathChange(const QString& text)
{
    try {
        // Runs on every keystroke, and text that isn't an existing folder is ignored. Typing
        // "/tmp" therefore sets "/" after the first character and keeps it until "/tmp" is
        // complete.
        m_logger.SetLogPath(text.toStdString());
    } catch (const std::exception& e) {
        platform::ReportException(this, e);
    }
}

// Takes effect at once, even while a log is open, because AddLine reads TimeStamp and ContinueLog
// as records arrive.
void TfrmTextLoggerSetup::ckbContinueLogClick(bool checked) { m_logger.ContinueLog = checked; }

void TfrmTextLoggerSetup::ckbTimeStampClick(bool checked) { m_logger.TimeStamp = checked; }

void TfrmTextLoggerSetup::BrowseClick()
{
    try {
        // The last folder chosen in any instance of this dialog takes precedence over the edit's
        // text as the starting point.
        const std::string start =
            g_lastChosenFolder.empty() ? beLogFilePath->text().toStdString() : g_lastChosenFolder;
        // Without a ChooseFolder seam the button does nothing.
        const auto folder = ChooseFolder ? ChooseFolder(this, start) : std::nullopt;
        if (!folder)
            return;
        g_lastChosenFolder = *folder;
        // Setting the text fires textChanged, which passes the folder to the logger through
        // beLogFilePathChange.
        beLogFilePath->setText(Text(*folder));
    } catch (const std::exception& e) {
        platform::ReportException(this, e);
    }
}
