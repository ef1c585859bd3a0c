// End to end: the main window against the simulated altimeter (tools/altsim) on a pty.
#include "app/VeltromWindow.h"

#include "AltSimProcess.h"
#include "TestSupport.h"
#include "app/ComTerminal.h"
#include "app/LogRecord.h"
#include "app/TextLogger.h"
#include "app/comms/DcComms.h"
#include "platform/Folders.h"
#include "platform/NumberFormat.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

// The simulator, linked as COM1 in the test's ports folder.
class AltSim {
public:
    explicit AltSim(std::vector<std::string> args) : m_process(testsupport::ToolPath("altsim"), 1, std::move(args))
    {
        // A failed start is recorded, but the test goes on and fails at its later steps.
        EXPECT_TRUE(m_process.Started());
    }

private:
    testsupport::AltSimProcess m_process;
};

// The node replies altsim logged, in the order it sent them, without "M" CR LF ("A12.34").
std::vector<std::string> SentReplies(const std::string& logFile)
{
    std::vector<std::string> replies;
    for (const auto& r : testsupport::ReadAltSimLog(logFile)) {
        const std::string& t = r.reply;  // <A..H><digits and points>M CR LF
        // Kept only with a node letter, at least one character before the terminator and nothing
        // but digits and points in between, so "A1M" CR LF passes; any other reply text is
        // dropped.
        if (t.size() >= 5 && t[0] >= 'A' && t[0] <= 'H' && t.compare(t.size() - 3, 3, "M\r\n") == 0
            && t.find_first_not_of("0123456789.", 1) == t.size() - 3)
            replies.push_back(t.substr(0, t.size() - 3));
    }
    return replies;
}

// Gating, hold and averaging of one source, as the operator's settings define them.
struct Model {
    double gating;  // fraction
    int hold;
    int averaging;
    // Newest value last; the average reads the last `averaging` of the 21 slots.
    std::vector<double> entries = std::vector<double>(21, 0.0);
    int holdCount = 0;
    // False until the first value is stored without a gate check; hold applies only after that.
    bool valid = false;

    // Expected processing of one reply. With gating 0.1 and hold 2, once 10 is stored the gate is
    // 9 to 11, both ends excluded; a reply of 12 or 0 repeats 10 for two samples, and a third such
    // reply is stored as it is. From all-zero entries the first reply falls outside the gate and
    // is stored, so with averaging 5 a first reply of 10 averages to 2.
    double Add(double alt)
    {
        const double previous = entries.back();
        entries.erase(entries.begin());
        const bool inGate = previous * (1 - gating) < alt && alt < previous * (1 + gating);
        if (alt != 0 && inGate) {
            entries.push_back(alt);
            holdCount = 0;
        } else if (valid && hold > holdCount) {
            entries.push_back(previous);
            ++holdCount;
        } else {
            entries.push_back(alt);
            holdCount = 0;
            valid = true;
        }
        double sum = 0;
        for (int i = 21 - averaging; i < 21; ++i)
            sum += entries[i];
        return sum / averaging;
    }
};

TEST(VeltromAltsim, ProcessedLogHoldsTheSelectedNodesRepliesAfterProcessing)
{
    testsupport::TempDir dir;
    const std::string simLog = dir.file("altsim.log");
    AltSim sim({"--nodes", "ABC", "--log", simLog, "--out-of-gate", "0.15", "--zeros", "0.05",
                "--garbage", "0.1", "--split", "0.3", "--step", "0.05"});

    platform::NumberFormat::SetDecimalSeparator('.');
    auto w = std::make_unique<TfrmVeltrom>();
    w->FormCreate();
    // FormCreate connects to the port, so the simulator must already be running.
    ASSERT_TRUE(w->DcComPort1->Connected());
    w->SetAltMode(amASCIIInterrogate);
    w->SetAutoInterrogate(false);
    w->SetNodes(0b101);  // A and C
    w->SetInterrogateRate(100);
    w->SetGating(0);     // 10 %
    w->SetHold(2);       // 2 samples
    w->SetAveraging(0);  // 5 samples
    w->SetLogFormat(lfProcessed);
    w->Logger()->TimeStamp = false;
    // Answers the save dialog with run.csv, so that mnuLogRecordClick starts logging without
    // asking.
    w->Logger()->ChooseFile = [&](const app::LogSaveRequest&) { return std::optional<std::string>(dir.file("run.csv")); };
    // mnuLogRecordClick toggles the log: this call starts it, and the call after the wait stops
    // it.
    w->mnuLogRecordClick();
    ASSERT_TRUE(w->Logger()->Active);
    // Interrogation starts only once the log is open, so the first reply the simulator logs is
    // also the first one processed, and the models stay in step with the window.
    w->SetAutoInterrogate(true);

    ASSERT_TRUE(testsupport::WaitFor([&] { return w->Logger()->RecordCount >= 40; }, std::chrono::seconds(30)));
    w->mnuLogRecordClick();  // stop the log
    w->SetAutoInterrogate(false);
    ASSERT_FALSE(w->Logger()->Active);
    EXPECT_FALSE(w->NodeHistory()[1].Valid);  // B answered every time and was never stored
    w->ComTerminal->Flush();
    // The terminal still shows B's replies even though node B is not selected.
    EXPECT_TRUE(w->ComTerminal->toPlainText().contains(QRegularExpression("\nB[0-9.]+M\n")));

    std::istringstream log(testsupport::ReadFile(dir.file("run.csv")));
    std::vector<std::string> records;
    std::string line;
    std::getline(log, line);
    // getline splits on LF, so each line keeps its CR; the records strip it off.
    EXPECT_EQ(line, app::BuildLogHeader(false, true) + "\r");
    while (std::getline(log, line))
        records.push_back(line.substr(0, line.size() - 1));
    ASSERT_FALSE(records.empty());
    const std::string total = records.back();
    records.pop_back();
    ASSERT_GE(records.size(), 40u);
    EXPECT_EQ(total, "Total Number of Log Records = " + std::to_string(records.size()));

    // One model per node letter from A to H, all using the settings chosen above.
    Model models[8] = {{0.1, 2, 5}, {0.1, 2, 5}, {0.1, 2, 5}, {0.1, 2, 5},
                       {0.1, 2, 5}, {0.1, 2, 5}, {0.1, 2, 5}, {0.1, 2, 5}};
    std::vector<std::string> expected;
    for (const std::string& reply : SentReplies(simLog)) {
        if (reply[0] == 'B')
            continue;
        Model& m = models[reply[0] - 'A'];
        const double average = m.Add(std::stod(reply.substr(1)));  // the simulator writes full stops
        // Each expected line uses the stored newest value and the average, with the settings 10 %,
        // 2 and 5.
        expected.push_back(app::FormatProcessedLine(m.entries.back(), average, 10, 2, 5, reply.substr(0, 1), '.'));
    }
    // The simulator may log replies sent after the log stopped, so the expected list is cut to the
    // number of records logged.
    ASSERT_GE(expected.size(), records.size());
    expected.resize(records.size());
    EXPECT_EQ(records, expected);
    w->close();
}

}  // namespace
