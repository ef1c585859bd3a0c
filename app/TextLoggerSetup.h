#pragma once
// The logger settings dialog: record limit per file, log folder, roll-over and time
// stamps. Every change goes to the logger at once; there is no OK or Cancel.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

class TTextLogger;

class TfrmTextLoggerSetup : public QDialog {
    Q_OBJECT
public:
    // The logger is the one the dialog edits; it must outlive the dialog.
    explicit TfrmTextLoggerSetup(TTextLogger& logger, QWidget* parent = nullptr);

    // Asks for a folder, starting at the given one; nothing when the operator cancels.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& start)> ChooseFolder;

    void seMaxRecsChange(int value);
    void beLogFilePathChange(const QString& text);
    void ckbContinueLogClick(bool checked);
    void ckbTimeStampClick(bool checked);
    void BrowseClick();

    QSpinBox* seMaxRecs = nullptr;
    QLineEdit* beLogFilePath = nullptr;
    QToolButton* btnBrowse = nullptr;
    QCheckBox* ckbContinueLog = nullptr;
    QCheckBox* ckbTimeStamp = nullptr;

private:
    void FormCreate();

    TTextLogger& m_logger;
};
