// The main window on a serial line: a pty pair stands in for the altimeter.
#include "app/VeltromWindow.h"

#include "../platform/CommPtyPair.h"
#include "TestSupport.h"
#include "app/comms/DcComms.h"
#include "platform/NumberFormat.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <sys/resource.h>

namespace {

// Each test gets a pty pair on port 1, a window connected through FormCreate and an empty error
// list; the window is closed on destruction.
struct LinkedWindow {
    testsupport::PtyPair pty{1};
    std::unique_ptr<TfrmVeltrom> w = std::make_unique<TfrmVeltrom>();
    LinkedWindow()
    {
        platform::NumberFormat::SetDecimalSeparator('.');
        testsupport::ReportedErrors().clear();
        w->FormCreate();
        // Done after FormCreate, once the window has opened its end.
        pty.CloseSlave();
    }
    ~LinkedWindow() { w->close(); }
    TfrmVeltrom* operator->() { return w.get(); }
};

TEST(VeltromLink, FixedFramesSplitAcrossWritesWithNoise)
{
    LinkedWindow w;
    ASSERT_TRUE(w->DcComPort1->Connected());
    // The default line settings shown on opening.
    EXPECT_EQ(w->lbCOM->text(), "COM1:9600,8,N,1");
    w->SetAltMode(amZInterrogate);
    w->SetAutoInterrogate(true);
    w->SetKPAltimeter(true);  // reopens the open port with the received-character event
    ASSERT_TRUE(w->DcComPort1->Connected());
    EXPECT_TRUE(w->DcComPort1->Events() & ComEventBit(evRxChar));
    EXPECT_FALSE(w->DcComPort1->Events() & ComEventBit(evRxFlag));

    // One timer tick in Z mode sends a single Z.
    w->TimerClientTimer();
    EXPECT_EQ(w.pty.Recv(1), "Z");

    // Noise comes before the frame, and the frame arrives in pieces across several writes.
    w.pty.Send("\x01noise00T00A");
    w.pty.Send("3B");
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->Rx().PendingSize() == 6; }));  // "T00A3B" waits
    // Nothing is stored while the frame is incomplete.
    EXPECT_FALSE(w->ZHistory().Valid);
    w.pty.Send("2\r\nT00A3B3");
    // Two frames are now complete: the earlier one lands in sample 19 and the newer one in sample
    // 20, the newest slot.
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->ZHistory().Samples[19].Alt > 0; }));
    EXPECT_NEAR(w->ZHistory().Samples[19].Alt, 6.181135, 1e-6);
    EXPECT_NEAR(w->ZHistory().Samples[20].Alt, 41907 * 200e-9 * 1475 / 2, 1e-9);
    // Neither the noise nor the split frames count as errors.
    EXPECT_TRUE(testsupport::ReportedErrors().empty());
}

TEST(VeltromLink, LineModeInterrogatesAndCutsEveryReplyOfABurst)
{
    LinkedWindow w;
    w->SetAltMode(amASCIIInterrogate);
    w->SetAutoInterrogate(false);
    // Nodes A and C are selected; button index 2 sends C.
    w->SetNodes(0b101);
    w->btnInterrogate[2]->click();
    EXPECT_EQ(w.pty.Recv(1), "C");
    w->btnInterrogateZ->click();
    EXPECT_EQ(w.pty.Recv(1), "Z");
    w->SetAutoInterrogate(true);
    w->TimerClientTimer();
    // With auto interrogation on, a timer tick sends "*" rather than single letters.
    EXPECT_EQ(w.pty.Recv(1), "*");

    // A burst of three full replies and a trailing partial C: B is not selected and is not stored,
    // and the partial C stays pending.
    w.pty.Send("A1.0M\r\nB2.0M\r\nC3.0M\r\nC");
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->NodeHistory()[2].Valid; }));
    EXPECT_TRUE(w->NodeHistory()[0].Valid);
    EXPECT_FALSE(w->NodeHistory()[1].Valid);
    EXPECT_EQ(w->Rx().Pending(), "C");

    // Nothing goes out while the port is closed.
    w->SetAutoInterrogate(false);
    w.pty.Recv(4096, std::chrono::milliseconds(50));  // what the timer sent meanwhile
    // Closing the port also drops the pending bytes, as the next check shows.
    w->ClosePort();
    w->SetAutoInterrogate(true);
    EXPECT_EQ(w->Rx().PendingSize(), 0u);
    w->TimerClientTimer();
    w->btnInterrogateASCIIClick(0);
    // Waiting 50 ms and receiving nothing shows that neither the timer nor the button wrote to the
    // port.
    EXPECT_EQ(w.pty.Recv(1, std::chrono::milliseconds(50)), "");
}

TEST(VeltromLink, DeviceGoneIsReportedOnceAndTheProgramRunsOn)
{
    LinkedWindow w;
    w->SetAltMode(amASCIIInterrogate);
    w->SetAutoInterrogate(true);
    w.pty.Send("A1.0M\r\n");
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->NodeHistory()[0].Valid; }));

    // With the master side closed, the writes made by the following timer ticks fail.
    w.pty.CloseMaster();
    for (int i = 0; i < 5; ++i)
        w->TimerClientTimer();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !testsupport::ReportedErrors().empty(); }));
    // The dead device is closed: no pump polls it any more, nothing spins.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !w->DcComPort1->Connected(); }));
    for (int i = 0; i < 5; ++i)
        w->TimerClientTimer();
    QCoreApplication::processEvents();
    // The five ticks after the port closed add no report, so the failure is reported only once.
    EXPECT_EQ(testsupport::ReportedErrors().size(), 1u);
    // ReceiveBytes feeds the parser directly, without the port, so processing still works after
    // the device is gone.
    w->ReceiveBytes("A2.0M\r\n");  // the window still works
    EXPECT_EQ(w->NodeHistory()[0].Samples[20].Alt, 2.0);
}

}  // namespace
