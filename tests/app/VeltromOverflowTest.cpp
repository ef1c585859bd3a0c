// End to end: the altimeter sends faster than the program reads, so the port's input
// queue overflows while the program holds the beginning of a reply. The replies shown and
// logged are replies sent, whole and in order; none is made of the parts of two.
#include "RawLogWindow.h"

#include "TestSupport.h"
#include "app/TextLogger.h"
#include "app/comms/DcComms.h"
#include "platform/NumberFormat.h"
#include "tests/platform/CommPtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Depth sentences carrying their number twice, so a line joined from two of them is still
// of the accepted form but never one that was sent.
std::string Reply(int i) { return "$SDDBT," + std::to_string(i) + ".0,f," + std::to_string(i) + ".00,M,0.0,F\r\n"; }

TEST(VeltromOverflow, RepliesShownAndLoggedAreRepliesSentInOrder)
{
    testsupport::TempDir dir;
    testsupport::PtyPair pty(1);
    auto w = OpenRawLoggingWindow(dir);
    ASSERT_TRUE(w->DcComPort1->Connected());
    ASSERT_TRUE(w->Logger()->Active);

    std::vector<std::string> sent{Reply(1)};
    pty.Send(sent[0]);
    ASSERT_TRUE(testsupport::WaitFor([&] { return w->Logger()->RecordCount == 1; }));

    std::string stream;
    for (int i = 2; i <= 1500; ++i) {
        sent.push_back(Reply(i));
        stream += sent.back();
    }
    // Bursts of 2,500 bytes, which never end at a line end: the program reads each while
    // the next one's first part is already on its way, then holds a reply's beginning.
    int overflows = 0;
    for (size_t at = 0; at < stream.size(); at += 2500) {
        const std::string burst = stream.substr(at, 2500);
        const uint64_t dropped = w->DcComPort1->Device()->Stats().dropped;
        pty.Send(burst);
        // The program reads nothing until the queue has overflowed.
        if (testsupport::WaitWithoutEvents([&] { return w->DcComPort1->Device()->Stats().dropped > dropped; }))
            ++overflows;
        // The newest whole reply of the burst is always kept: wait until it is shown.
        const size_t end = stream.rfind('\n', at + burst.size() - 1);
        const size_t start = stream.rfind('\n', end - 1) + 1;
        const double newest = std::stoi(stream.substr(start + 7));
        ASSERT_TRUE(testsupport::WaitFor([&] { return w->FreeRunHistory().Samples[20].Alt == newest; })) << newest;
    }
    EXPECT_GT(overflows, 0);

    const std::string logFile = w->Logger()->FileName;
    const size_t records = w->Logger()->RecordCount;
    w->mnuLogRecordClick();
    std::istringstream log(testsupport::ReadFile(logFile));
    // Compared without their line ends; the log's header comes before the first reply.
    for (std::string& reply : sent)
        reply.resize(reply.size() - 2);
    std::vector<std::string> logged;
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!logged.empty() || line == sent[0])
            logged.push_back(line);
    }
    ASSERT_GE(logged.size(), records);
    logged.resize(records);  // the closing lines follow the records
    EXPECT_LT(logged.size(), sent.size());  // lines were lost whole
    size_t next = 0;
    for (const std::string& line : logged) {
        size_t j = next;
        while (j < sent.size() && sent[j] != line)
            ++j;
        ASSERT_LT(j, sent.size()) << "logged, but not a reply sent after the one before: " << line;
        next = j + 1;
    }
    EXPECT_EQ(next, sent.size());  // the last one came
    w->close();
}

}  // namespace
