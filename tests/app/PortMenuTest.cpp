// The "COM Port" menu of the main window on a pty pair: the port is closed while the
// settings dialog is up, stays closed on Cancel and opens with the new settings on OK.
#include "app/VeltromWindow.h"

#include "../platform/CommPtyPair.h"
#include "TestSupport.h"
#include "app/comms/CommForm.h"
#include "app/comms/DcComms.h"
#include "platform/NumberFormat.h"

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct RunnerScope {
    explicit RunnerScope(TCommFrmRunner r) { SetCommFrmRunner(std::move(r)); }
    ~RunnerScope() { SetCommFrmRunner({}); }
};

TEST(PortMenu, CancelLeavesThePortClosedAndOkReopensIt)
{
    testsupport::PtyPair com1(1), com2(2);
    platform::NumberFormat::SetDecimalSeparator('.');
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    com1.CloseSlave();
    com2.CloseSlave();
    ASSERT_TRUE(w->DcComPort1->Connected());
    ASSERT_EQ(w->lbCOM->text(), "COM1:9600,8,N,1");

    const struct {
        bool ok;
        bool connected;
        const char* shown;
    } steps[] = {
        {false, false, "COM1:9600,8,N,1"},    // cancel: closed, old description
        {false, false, "COM1:9600,8,N,1"},    // again, from a closed port
        {true, true, "COM2:115200,8,N,1"},    // OK: the new settings, open
        {false, false, "COM2:115200,8,N,1"},
    };
    for (const auto& s : steps) {
        bool closedWhileShown = false;
        RunnerScope scope([&](TCommFrm& f) {
            closedWhileShown = !w->DcComPort1->Connected();
            f.udComPort->setValue(2);
            f.cbBaudRate->setCurrentIndex(br115200);
            return int(s.ok ? QDialog::Accepted : QDialog::Rejected);
        });
        w->mnuSettingsPortClick();
        EXPECT_TRUE(closedWhileShown);
        EXPECT_EQ(w->DcComPort1->Connected(), s.connected) << s.shown;
        EXPECT_EQ(w->lbCOM->text(), s.shown);
    }
    EXPECT_TRUE(testsupport::ReportedErrors().empty());
    w->close();
}

}  // namespace
