// End to end: noise without line ends on the altimeter's line (a wrong rate) never makes
// the program deaf; the replies after it reach the read-outs and the log.
#include "RawLogWindow.h"

#include "TestSupport.h"
#include "app/ComTerminal.h"
#include "app/TextLogger.h"
#include "app/comms/DcComms.h"
#include "platform/NumberFormat.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Noise of every byte but the line ends, as a wrong rate makes of a real line.
std::string Noise(size_t size)
{
    std::string noise(size, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
        if (c == '\n' || c == '\r')
            c = '#';
    }
    return noise;
}

TEST(VeltromLineNoise, RepliesAfterNoiseReachTheReadOutsAndTheLog)
{
    testsupport::TempDir dir;
    testsupport::PtyPair pty(1);
    auto w = OpenRawLoggingWindow(dir);
    ASSERT_TRUE(w->DcComPort1->Connected());
    ASSERT_TRUE(w->Logger()->Active);

    int value = 1010;  // 10.10 m up, two decimals each
    for (size_t noise : {size_t(2) << 10, size_t(1) << 20, size_t(50) << 20}) {
        SCOPED_TRACE(noise);
        const auto recordsBefore = w->Logger()->RecordCount;
        std::vector<std::string> replies;
        std::string sent = Noise(noise) + "\r\n";  // the operator corrects the rate
        for (int i = 0; i < 10; ++i, ++value) {
            replies.push_back(std::to_string(value / 100) + "." + std::to_string(value % 100) + "M\r\n");
            sent += replies.back();
        }
        std::thread writer([&] { pty.Send(sent); });
        const bool arrived = testsupport::WaitFor([&] { return w->Logger()->RecordCount >= recordsBefore + 10; },
                                                  std::chrono::seconds(60));
        writer.join();
        ASSERT_TRUE(arrived) << w->Logger()->RecordCount - recordsBefore << " of 10 replies logged";
        EXPECT_EQ(w->Logger()->RecordCount, recordsBefore + 10);
        EXPECT_EQ(w->FreeRunHistory().Samples[20].Alt, (value - 1) / 100.0);
        w->ComTerminal->Flush();
        // The noise line lost bytes and is never shown: a reply may be the first row.
        const QString shown = "\n" + w->ComTerminal->toPlainText();
        for (const std::string& reply : replies)
            EXPECT_TRUE(shown.contains(QString::fromLatin1("\n" + reply.substr(0, reply.size() - 2) + "\n"))) << reply;
    }
    const std::string logFile = w->Logger()->FileName;
    w->mnuLogRecordClick();
    const std::string log = testsupport::ReadFile(logFile);
    for (int v = 1010; v < value; ++v)
        EXPECT_NE(log.find(std::to_string(v / 100) + "." + std::to_string(v % 100) + "M"), std::string::npos) << v;
    w->close();
}

}  // namespace
