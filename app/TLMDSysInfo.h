#pragma once
// The system information dialog: facts about the machine and the signed-in user on nine
// tabs, a few desktop settings the operator can change at once, and the wallpaper.
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QSlider;
class QTabWidget;
class QTimer;
class QPushButton;

namespace platform {
class SystemSettings;
namespace sysinfo {
class SysInfo;
}
}  // namespace platform

class TfrmTLMDSysInfo : public QDialog {
    Q_OBJECT
public:
    // Without a source or a settings backend the machine's own are used.
    explicit TfrmTLMDSysInfo(QWidget* parent = nullptr,
                             std::shared_ptr<platform::sysinfo::SysInfo> info = {},
                             std::shared_ptr<platform::SystemSettings> settings = {});
    ~TfrmTLMDSysInfo() override;

    // Asks for the wallpaper picture; an empty result means the operator cancelled.
    std::function<std::string(QWidget* parent)> ChoosePicture;

    // Refills every tab (the lists, sliders, check boxes and all text values).
    void PageControl1Change();
    // Refreshes the memory bars and the lock-key colours; runs periodically while open.
    void IdleUpdate();
    bool IdleRunning() const;
    // The value shown beside a caption on the tabs with two columns ("Computername"...).
    QString Value(const QString& caption) const;

    void TrackDelayChange(int position);
    void TrackSpeedChange(int position);
    void chkAnimateChange(bool checked);
    void chkSmoothingChange(bool checked);
    void chkScreenChange(bool checked);
    void chkSnapChange(bool checked);
    void chkBeepChange(bool checked);
    void LMDSpeedSetClick();
    void LMDSpeedClearClick();
    void fileQuitClick();

    QTabWidget* PageControl1 = nullptr;
    QProgressBar* pbPhysical = nullptr;
    QProgressBar* pbVirtual = nullptr;
    QProgressBar* pbPage = nullptr;
    QLabel* lblPhysical = nullptr;
    QLabel* lblVirtual = nullptr;
    QLabel* lblPage = nullptr;
    QLabel* lblNumLock = nullptr;
    QLabel* lblCapsLock = nullptr;
    QLabel* lblScrollLock = nullptr;
    QSlider* TrackDelay = nullptr;
    QSlider* TrackSpeed = nullptr;
    QCheckBox* chkAnimate = nullptr;
    QCheckBox* chkSmoothing = nullptr;
    QCheckBox* chkScreen = nullptr;
    QCheckBox* chkSnap = nullptr;
    QCheckBox* chkBeep = nullptr;
    QPushButton* LMDSpeedSet = nullptr;
    QPushButton* LMDSpeedClear = nullptr;
    QListWidget* lbFonts = nullptr;
    QListWidget* lbPrinters = nullptr;
    QListWidget* lbEnvironment = nullptr;

    // The filter of the picture dialog.
    static const char* const kPictureFilter;

protected:
    void done(int result) override;

private:
    QWidget* BuildSystemTab();
    QWidget* BuildAdditionalTab();
    QWidget* BuildMemoryTab();
    QWidget* BuildKeyboardTab();
    QWidget* BuildSettingsTab();
    QWidget* BuildListTab(const QString& caption, QListWidget*& list, const QString& note = {});
    QWidget* BuildLocaleTab();
    QLabel* AddValueRow(QGridLayout* grid, int row, int column, const QString& caption);
    void SetValue(const QString& caption, const std::string& value, const char* suffix = "");
    void FillSetting(QCheckBox* box, int setting);
    void WriteSetting(int setting, int value);
    void StopIdle();

    std::shared_ptr<platform::sysinfo::SysInfo> m_info;
    std::shared_ptr<platform::SystemSettings> m_settings;
    QTimer* m_idle = nullptr;
    QMap<QString, QLabel*> m_values;
};
