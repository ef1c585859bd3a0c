#pragma once
// The options dialog "Altimeter Options": operating mode, gating, hold and averaging,
// automatic interrogation and its rate, the node set, and the "Z" altimeter's speed of
// sound and framing. It has no OK or Cancel: every change goes to the main window at
// once, through the main window's setters, and stays when the dialog is closed.
#include <QDialog>
#include <QPointer>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;
class TfrmVeltrom;

class TfrmAltOptions : public QDialog {
    Q_OBJECT
public:
    // Edits the given main window; it is the dialog's parent, so the dialog is centred on it.
    explicit TfrmAltOptions(TfrmVeltrom& main);

    void rgAltModeClick(int index);
    void cbGatingChange(int index);
    void cbLastHoldChange(int index);
    void cbAveragingChange(int index);
    void ckbAutoInterrogateClick(bool checked);
    void seRateChange(int value);
    void ckbgNodesChange();
    void seVOSChange(double value);
    void ckbKPAltimeterClick(bool checked);
    void RecalcAndShow();

    static constexpr int kMinRate = 100;
    static constexpr int kMaxRate = 5000;
    static constexpr double kMinVOS = 1400.0;
    static constexpr double kMaxVOS = 1550.0;

    QGroupBox* grpAltMode = nullptr;
    QButtonGroup* rgAltMode = nullptr;
    QComboBox* cbGating = nullptr;
    QComboBox* cbLastHold = nullptr;
    QComboBox* cbAveraging = nullptr;
    QCheckBox* ckbAutoInterrogate = nullptr;
    QSpinBox* seRate = nullptr;
    QGroupBox* ckbgNodes = nullptr;
    std::array<QCheckBox*, 8> ckbNode{};  // A .. H
    QDoubleSpinBox* seVOS = nullptr;
    QCheckBox* ckbKPAltimeter = nullptr;

private:
    void FormCreate();
    // Enables the controls for the mode shown (and clears what the mode does not use
    // when applyClears is set).
    void ApplyModeRules(int mode, bool applyClears);

    QPointer<TfrmVeltrom> m_main;
};
