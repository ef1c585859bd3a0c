#pragma once
// The serial settings dialog "Communication Settings": port number, rate, stop bits,
// data bits, parity and flow control, with presets for common flow-control choices.
// TDcComPort::SetupDialog fills it from the port and, on OK, writes the values back.
#include "app/comms/DcComms.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

class TCommFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCommFrm(QWidget* parent = nullptr);

    // Shows the port's settings in the controls.
    void LoadFrom(const TDcComPort& port);
    // Writes the controls' values through the port's setters (port number, rate, stop
    // bits, data bits, parity, then the six flow values). A list left without a choice
    // (a stored value no list item stands for) keeps the port's value.
    void StoreTo(TDcComPort& port) const;

    void sbHwRtcCtsClick();
    void sbHwDtrDsrClick();
    void sbSwXonXoffClick();
    void sbClearAllClick();

    QSpinBox* udComPort = nullptr;
    QLineEdit* edComPort = nullptr;  // the read-only text of udComPort
    QComboBox* cbBaudRate = nullptr;
    QComboBox* cbStopBits = nullptr;
    QComboBox* cbDataBits = nullptr;
    QComboBox* cbParity = nullptr;
    QButtonGroup* rgRts = nullptr;
    QButtonGroup* rgDtr = nullptr;
    QCheckBox* ckCts = nullptr;
    QCheckBox* ckDsr = nullptr;
    QCheckBox* ckXOut = nullptr;
    QCheckBox* ckXIn = nullptr;
    QToolButton* sbHwRtcCts = nullptr;
    QToolButton* sbHwDtrDsr = nullptr;
    QToolButton* sbSwXonXoff = nullptr;
    QToolButton* sbClearAll = nullptr;
};

// How SetupDialog runs the dialog: returns QDialog::Accepted for OK. The default is
// exec(); tests put the operator's actions here.
using TCommFrmRunner = std::function<int(TCommFrm& dialog)>;
void SetCommFrmRunner(TCommFrmRunner runner);  // empty restores exec()
