/*
 * Drives TLogger through a TBasicConExchange and temporary folders, then reads the files back with
 * testlog::Read to check header, snapshot, records, index and node information. The fixture gives
 * every test its own registry key holding two known settings, gathers each reported error through
 * the error hook, and supplies free disk space from its free member, so a test shrinks the disk by
 * assigning a number. A log is started by setting DataFileName and calling StartLogging, or by
 * turning AutoLogOn on and calling LogTimer, and ends with StopLogging or by destroying the
 * logger. Tests that need a killed process or a file-size limit rerun this program as a child,
 * selected by a gtest filter and an environment variable.
 */
#include "LogFileReader.h"
#include "RecordingNode.h"
#include "TestSupport.h"

#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/Logger.h"
#include "Z5Controls/Z5Errors.h"

#include "components/RegistryCtrl.h"
#include "components/Timers.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A node that keeps version and user data and records the logging states it is told.
class InfoNode : public RecordingNode {
public:
    // The node is named from its number, for example "N5". An empty version or user string leaves
    // that data unassigned, which models a node with nothing to report.
    InfoNode(TNodes nd, TBasicConExchange* x, std::string version, std::string user)
        : RecordingNode("N" + std::to_string(nd), nd, 10, x, nullptr)
    {
        if (!version.empty())
            Version.Assign(Message(nd, 1, version));
        if (!user.empty())
            User.Assign(Message(nd, 6, user));
    }
    // The message is 15 header bytes plus data, sent from nd to nd, with the data copied in right
    // after the header. The tests use type 6 for user data and type 1 for version data, the same
    // types the reader looks for in the node information.
    static TConMsgBuffer Message(TNodes nd, uint8_t type, const std::string& data)
    {
        TConMsgBuffer m(15 + data.size());
        m.SetDestNode(nd);
        m.SetSrcNode(nd);
        m.SetMsgType(type);
        m.SetSequence(0x80);
        m.SetNode(nd);
        std::copy(data.begin(), data.end(), m.data() + 15);
        return m;
    }
    TVersionData Version;
    TBBUserData User;
    std::vector<int> States;
    void GetVersionData(TVersionData& d) override { d = Version; }
    void GetBBUserData(TBBUserData& d) override { d = User; }
    // Each state is stored before it reaches the base class, so a test sees the exact sequence the
    // logger sent, for example {0, 1, 2, 3} over one start and stop.
    void LogStateChanged(int state) override
    {
        States.push_back(state);
        TConNode::LogStateChanged(state);
    }
};

// Copies the whole message, header included, so it can be compared byte for byte with a record
// read from a file.
std::string Bytes(const TConMsg& m) { return std::string(reinterpret_cast<const char*>(m.data()), m.size()); }

// Returns a message of exactly size bytes: 15 header bytes and size - 15 copies of one letter,
// addressed to node 1 to 7 depending on i. The time stamp 45000 + i shows which messages reached
// OnLog. The killed-process test rebuilds the default 40-byte messages to check them.
TConMsgBuffer Traffic(int i, size_t size = 40)
{
    TConMsgBuffer m = TextMessage(TNodes(1 + i % 7), std::string(size - 15, char('a' + i % 26)));
    m.SetTimeStamp(45000.0 + i);
    return m;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A key of its own per test run: the registry lives as long as the test program.
        static int run = 0;
        reg.SetRegPath(std::string("\\SOFTWARE\\Brenlowe\\") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++run) + "\\");
        // The snapshot checks look for these values, for example the text "Colour"="Blue".
        reg.WriteString("Settings", "Colour", "Blue");
        reg.WriteInteger("Settings", "Rate", 200);
        // Every reported exception lands in errors, so a test can assert exactly one report or
        // none.
        z5::SetErrorHook([this](QObject*, const std::exception& e) { errors.emplace_back(e.what()); });
        logger = std::make_unique<TLogger>();
        logger->RegCtrl = &reg;
        logger->Connection = &exchange;
        // Free space is read from the free member, so a test changes the disk just by assigning
        // free.
        logger->FreeSpaceSource = [this](const std::string&) { return free; };
        // With no recheck interval, LowDiskSpace sees a lowered free at the very next message.
        // CachedFreeSpace sets an hour instead to test the cached reading.
        logger->FreeSpaceRecheck = std::chrono::milliseconds(0);
        logger->Loaded();
        logger->LogPath = dir.path();
    }
    void TearDown() override
    {
        // The logger is destroyed first, while the hook still points at this fixture, so errors
        // raised while closing a running log are still collected. The hook is cleared afterwards
        // so it never calls into a fixture that is gone.
        logger.reset();
        z5::SetErrorHook(nullptr);
    }
    // The names are sorted so the results do not depend on directory order.
    std::vector<std::string> LogFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testlog::LogFile ReadLog(const std::string& name) const
    {
        return testlog::Read(testsupport::ReadFile(dir.file(name)));
    }

    testsupport::TempDir dir;
    TRegistryCtrl reg;
    TBasicConExchange exchange;
    // Starts at 2^40 bytes, so disk space never stops a log unless a test lowers it.
    int64_t free = int64_t(1) << 40;
    std::vector<std::string> errors;
    std::unique_ptr<TLogger> logger;
};

TEST_F(LoggerTest, SessionIsReadBackFieldByField)
{
    InfoNode n5(5, &exchange, "version-5", "user-5");
    InfoNode n9(9, &exchange, "", "user-9");          // user data without version data
    InfoNode n2(2, &exchange, "version-2", "");       // version data alone is not kept
    InfoNode n253(253, &exchange, "version-x", "user-x");  // never told about logging
    for (InfoNode* n : {&n5, &n9, &n2, &n253})
        n->SetConnected(true);

    // Gathers the on, off and state notifications in the order they fire, checked as a whole
    // below.
    std::vector<std::string> events;
    std::vector<double> stamps;
    int32_t offSize = -1;
    logger->OnLogOn = [&](QObject*, const std::string& name) { events.push_back("on " + name); };
    logger->OnLogOff = [&](QObject*, const std::string& name, int32_t size) {
        events.push_back("off " + name);
        offSize = size;
    };
    logger->OnLog = [&](QObject*, double t) { stamps.push_back(t); };
    // Subscribes to LogStateList for the rest of the test, adding a "state" event for each change.
    TNotifyEntry stateEntry(&logger->LogStateList, logger.get(), [&](TNotifyList*) { events.push_back("state"); });

    const std::string name = dir.file("Session.Z5LOG");
    logger->DataFileName = name;
    const double before = platform::Now();
    logger->StartLogging();
    ASSERT_TRUE(logger->IsLogging());
    // The index file exists only while the log is open; after the stop it must be gone.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(name + "IDX")));

    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) {
        TConMsgBuffer m = Traffic(i, 20 + 10 * size_t(i));
        sent.push_back(Bytes(m));
        exchange.LogMessage(m);
    }
    // This all-zero 15-byte message has a length field of 0, so it must not become a record and
    // the count stays at 3.
    const uint8_t empty[15] = {};
    exchange.LogMessage(TConMsg(empty, sizeof empty));  // Len 0: not a record
    EXPECT_EQ(logger->RecordCount(), 3);
    logger->StopLogging();
    EXPECT_FALSE(logger->IsLogging());
    EXPECT_TRUE(logger->DataFileName.empty());

    EXPECT_EQ(events, (std::vector<std::string>{"on " + name, "state", "off " + name, "state"}));
    EXPECT_EQ(stamps, (std::vector<double>{45000.0, 45001.0, 45002.0}));
    EXPECT_EQ(n5.States, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(n253.States.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(name + "IDX")));
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"Session.Z5LOG"}));

    const std::string bytes = testsupport::ReadFile(name);
    // OnLogOff reports the size of the completed file, so it must equal the bytes on disk.
    EXPECT_EQ(int64_t(offSize), int64_t(bytes.size()));
    const testlog::LogFile f = testlog::Read(bytes);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(bytes.substr(0, 32), std::string("KelvorZ5 Log File V1") + std::string(11, ' ') + "\x1A");
    EXPECT_EQ(f.version, 16);
    // The snapshot starts right after the 80-byte header.
    EXPECT_EQ(f.snapshotOffset, 80);
    EXPECT_GE(f.startTime, before);
    EXPECT_GE(f.stopTime, f.startTime);

    const std::string exported = dir.file("export.reg");
    ASSERT_TRUE(reg.ExportRegFile(reg.RegPath(), exported));
    // The snapshot must be byte-identical to an export of the fixture's registry key.
    EXPECT_EQ(f.snapshot, testsupport::ReadFile(exported));
    EXPECT_NE(f.snapshot.find("\"Colour\"=\"Blue\""), std::string::npos);

    EXPECT_EQ(f.records, sent);
    // Each index entry must equal the offset where its record was found, and the first record sits
    // right after the snapshot.
    EXPECT_EQ(f.index, f.recordOffsets);
    EXPECT_EQ(f.index.front(), f.firstRecord);

    // Node order, user data before version data, an empty version written as nothing.
    ASSERT_EQ(f.nodeInfo.size(), 2u);
    EXPECT_EQ(f.nodeInfo[0].userData, Bytes(n5.User.View()));
    EXPECT_EQ(f.nodeInfo[0].version, Bytes(n5.Version.View()));
    EXPECT_EQ(f.nodeInfo[1].userData, Bytes(n9.User.View()));
    EXPECT_EQ(f.nodeInfo[1].version, "");
    for (InfoNode* n : {&n5, &n9, &n2, &n253})
        n->SetConnected(false);
}

TEST_F(LoggerTest, DataStoredByNodesAtStartAndCollectedAtStop)
{
    InfoNode low(7, &exchange, "", "user-low");
    InfoNode high(7, &exchange, "version-high", "user-high");
    high.Priority = 20;
    high.SetConnected(true);
    low.SetConnected(true);
    logger->DataFileName = dir.file("Nodes.Z5LOG");
    logger->StartLogging();
    ASSERT_TRUE(logger->IsLogging());
    // At the start each node stores its own data through the exchange (the last one stays).
    EXPECT_EQ(Bytes(logger->BBUserData(7).View()), Bytes(low.User.View()));
    // At the stop the first node of the list with version data wins.
    logger->StopLogging();
    const testlog::LogFile f = ReadLog("Nodes.Z5LOG");
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.nodeInfo.size(), 1u);
    EXPECT_EQ(f.nodeInfo[0].userData, Bytes(high.User.View()));
    EXPECT_EQ(f.nodeInfo[0].version, Bytes(high.Version.View()));
    low.SetConnected(false);
    high.SetConnected(false);
}

TEST_F(LoggerTest, NodeOnAnotherMachineIsCollectedAtTheStop)
{
    // This is a real exchange whose link target is an unused local port. It is enough for a remote
    // node to be registered.
    TConExchange home;
    home.LinkAddress = [](std::string& host, uint16_t& port) {
        host = "127.0.0.1";
        port = 1;  // nobody there: the link only has to exist
    };
    logger->Connection = &home;
    // Loaded() is run again after switching Connection, and the registration moves to the new
    // exchange, as the next two checks show.
    logger->Loaded();
    EXPECT_EQ(home.Logger, logger.get());
    EXPECT_EQ(exchange.Logger, nullptr);  // moved over from the first exchange
    InfoNode far(30, &home, "version-30", "user-30");
    far.Location = "elsewhere";
    // With a different Location and ForceRemote set, the node counts as one remote exchange, and
    // its data must still reach the file at the stop.
    far.ForceRemote = true;
    far.SetConnected(true);
    ASSERT_EQ(home.RemoteExchangeCount(), 1);
    logger->DataFileName = dir.file("Far.Z5LOG");
    logger->StartLogging();
    logger->StopLogging();
    const testlog::LogFile f = ReadLog("Far.Z5LOG");
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.nodeInfo.size(), 1u);
    EXPECT_EQ(f.nodeInfo[0].userData, Bytes(far.User.View()));
    EXPECT_EQ(f.nodeInfo[0].version, Bytes(far.Version.View()));
    far.SetConnected(false);
}

TEST_F(LoggerTest, StoredNodeInfoIsResentToItsNumber)
{
    RecordingNode target("T", 12, 5, &exchange, nullptr);
    target.SetConnected(true);
    TVersionData version;
    TBBUserData user;
    version.Assign(InfoNode::Message(12, 1, "ver"));
    user.Assign(InfoNode::Message(12, 6, "usr"));
    exchange.StoreVersionData(version);  // kept under the message's DestNode
    exchange.StoreBBUserData(user);
    // The stored messages are sent back to the node with number 12. The expected result has the
    // version payload before the user-data payload, each without its 15-byte header.
    logger->NotifyNodes(4);
    EXPECT_EQ(target.Received, (std::vector<std::string>{"ver", "usr"}));
    target.SetConnected(false);
}

TEST_F(LoggerTest, NextAutomaticName)
{
    // The number after the base name is matched without regard to case, so "autolog12.z5log" gives
    // 13. A non-numeric suffix, another base name or another extension is ignored. A number too
    // large to use, such as 99999999999, is skipped, so 4 gives 5.
    struct Case {
        std::vector<std::string> present;
        std::string next;
    } cases[] = {
        {{}, "AutoLog1.Z5LOG"},
        {{"AutoLog3.Z5LOG", "autolog12.z5log"}, "AutoLog13.Z5LOG"},
        {{"AutoLogX.Z5LOG"}, "AutoLog1.Z5LOG"},
        {{"AutoLog7.Z5LOG", "Other9.Z5LOG", "AutoLog8.txt"}, "AutoLog8.Z5LOG"},
        {{"AutoLog99999999999.Z5LOG", "AutoLog4.Z5LOG"}, "AutoLog5.Z5LOG"},
    };
    // Each case gets a fresh folder, so files from one case never affect the next.
    for (const Case& c : cases) {
        testsupport::TempDir folder;
        for (const std::string& name : c.present)
            testsupport::WriteFile(folder.file(name), "x");
        logger->LogPath = folder.path();
        EXPECT_EQ(logger->NextAutoLogFileName(), folder.file(c.next)) << c.next;
    }
}

TEST_F(LoggerTest, AutomaticStartFollowsTheSizeLimit)
{
    // The cases show the limit is the smallest of three values. The first is free space less the
    // margin percent: 500000 with 10 gives 450000. The second is MaxSize thousands of bytes when
    // MaxSize is not 0: 100 gives 100000. The third is kMaxSizeLimit. A limit of 99000 does not
    // start a log; 100000 does. 3000000 thousand bytes is capped at kMaxSizeLimit, and 2e9 with
    // margin 50 gives 1e9, below the 1.5e9 from MaxSize.
    struct Case {
        int64_t free;
        int32_t margin;
        int32_t maxSize;
        int64_t limit;
        bool starts;
    } cases[] = {
        {500000, 10, 0, 450000, true},
        {500000, 10, 100, 100000, true},
        {500000, 10, 99, 99000, false},
        {110000, 10, 0, 99000, false},
        {int64_t(1) << 42, 10, 0, TLogger::kMaxSizeLimit, true},
        // 3,000,000 thousand bytes does not fit a 32-bit product.
        {int64_t(5000000000), 0, 3000000, TLogger::kMaxSizeLimit, true},
        {int64_t(2000000000), 50, 1500000, 1000000000, true},
    };
    for (const Case& c : cases) {
        free = c.free;
        logger->LogSafetyMargin = c.margin;
        logger->MaxSize = c.maxSize;
        logger->AutoLogOn = true;
        logger->LogTimer();
        EXPECT_EQ(logger->SizeLimit, c.limit) << c.free << " " << c.maxSize;
        EXPECT_EQ(logger->IsLogging(), c.starts) << c.free << " " << c.maxSize;
        // Turning the automatic mode off and stopping lets the next case start from no log.
        logger->AutoLogOn = false;
        logger->StopLogging();
    }
}

TEST_F(LoggerTest, RollsOverOnTheTickThatFindsTheLimit)
{
    logger->AutoLogOn = true;
    logger->MaxSize = 100;  // 100000 bytes
    logger->LogTimer();
    ASSERT_TRUE(logger->IsLogging());
    int sent = 0;
    // The loop sends 1000-byte messages until the log passes the 100000-byte limit, so the next
    // tick finds it over.
    while (logger->LogSize() <= logger->SizeLimit)
        exchange.LogMessage(Traffic(sent++, 1000));
    logger->LogTimer();  // closes AutoLog1, opens AutoLog2
    ASSERT_TRUE(logger->IsLogging());
    EXPECT_EQ(logger->DataFileName, dir.file("AutoLog2.Z5LOG"));
    exchange.LogMessage(Traffic(sent++, 1000));
    logger->AutoLogOn = false;
    logger->StopLogging();

    const testlog::LogFile first = ReadLog("AutoLog1.Z5LOG");
    const testlog::LogFile second = ReadLog("AutoLog2.Z5LOG");
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(second.error, "");
    // Every message sent is in exactly one of the two files, so nothing is lost or written twice
    // at the rollover.
    EXPECT_EQ(int(first.records.size()) + int(second.records.size()), sent);
    EXPECT_EQ(second.records.size(), 1u);
}

TEST_F(LoggerTest, ApplicationLogSurvivesTimerTicks)
{
    // Even after an automatic log has left its size limit behind.
    logger->AutoLogOn = true;
    logger->MaxSize = 100;
    logger->LogTimer();
    ASSERT_TRUE(logger->IsLogging());
    logger->AutoLogOn = false;
    logger->StopLogging();

    logger->DataFileName = dir.file("Manual.Z5LOG");
    logger->StartLogging();
    // 200 messages of 1000 bytes are about twice the 100000-byte limit left over from the
    // automatic start. The ticks must still leave a log named by hand untouched.
    for (int i = 0; i < 200; ++i) {
        exchange.LogMessage(Traffic(i, 1000));
        logger->LogTimer();
    }
    EXPECT_TRUE(logger->IsLogging());
    EXPECT_EQ(logger->DataFileName, dir.file("Manual.Z5LOG"));
    logger->StopLogging();
    EXPECT_EQ(ReadLog("Manual.Z5LOG").records.size(), 200u);
}

TEST_F(LoggerTest, FileFullContinuesInTheNextFileWithoutLosingRecords)
{
    // 300 messages of 1024 bytes cannot fit in 200000-byte files, so the log must continue in
    // further files.
    logger->MaxFileSize = 200000;
    logger->DataFileName = dir.file("Big.Z5LOG");
    logger->StartLogging();
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        TConMsgBuffer m = Traffic(i, 1024);
        sent.push_back(Bytes(m));
        exchange.LogMessage(m);
    }
    logger->StopLogging();
    EXPECT_TRUE(errors.empty());

    std::vector<std::string> files = LogFiles();
    ASSERT_GE(files.size(), 3u);
    // Sorting puts the AutoLog names before "Big", so Big ends up last. It is moved to the front
    // to restore the order the files were written in.
    EXPECT_EQ(files.back(), "Big.Z5LOG");
    files.pop_back();
    files.insert(files.begin(), "Big.Z5LOG");  // then AutoLog1, AutoLog2, ...
    std::vector<std::string> read;
    for (const std::string& name : files) {
        const std::string bytes = testsupport::ReadFile(dir.file(name));
        EXPECT_LE(int64_t(bytes.size()), logger->MaxFileSize) << name;
        const testlog::LogFile f = testlog::Read(bytes);
        ASSERT_EQ(f.error, "") << name;
        read.insert(read.end(), f.records.begin(), f.records.end());
    }
    // Reading the files in order gives back every message exactly once, in the order sent.
    EXPECT_EQ(read, sent);
}

// An open log as another reader sees it on disk: the header and the registry snapshot from
// the start, the records and their index entries after each tick, and a new file's header
// and snapshot as soon as the log continues in it.
TEST_F(LoggerTest, OpenLogIsOnDiskAfterEachTick)
{
    namespace lf = z5::logfile;
    const std::string name = dir.file("Open.Z5LOG");
    logger->DataFileName = name;
    logger->StartLogging();
    ASSERT_TRUE(logger->IsLogging());
    const std::string head = testsupport::ReadFile(name);
    ASSERT_GT(head.size(), lf::kHeaderSize);
    EXPECT_EQ(head.substr(0, 32), std::string("KelvorZ5 Log File V1") + std::string(11, ' ') + "\x1A");
    EXPECT_EQ(platform::bytes::GetLE32(reinterpret_cast<const uint8_t*>(head.data()) + lf::kVersionOffset), 16u);
    EXPECT_NE(head.find("\"Colour\"=\"Blue\""), std::string::npos);

    std::string records, index;
    for (int i = 0; i < 3; ++i) {
        const TConMsgBuffer m = Traffic(i, 30 + 10 * size_t(i));
        uint8_t entry[4];
        // Each index entry is the record's offset in the data file: the header and snapshot length
        // plus the records before it.
        platform::bytes::PutLE32(entry, uint32_t(head.size() + records.size()));
        index.append(reinterpret_cast<const char*>(entry), 4);
        records += Bytes(m);
        exchange.LogMessage(m);
    }
    logger->LogTimer();
    // After the tick the data file holds exactly the header, the snapshot and the records, with no
    // node information or index copy yet. The index file holds exactly the entries.
    EXPECT_TRUE(testsupport::ReadFile(name) == head + records);
    EXPECT_TRUE(testsupport::ReadFile(name + "IDX") == index);
    EXPECT_TRUE(errors.empty());

    // The file fills up: the log continues in AutoLog1 without a tick.
    logger->MaxFileSize = 100000;
    // The loop stops after 1000 messages, so a logger that never moves on fails the assertion
    // instead of looping forever.
    for (int i = 3; logger->DataFileName == name && i < 1000; ++i)
        exchange.LogMessage(Traffic(i, 1024));
    ASSERT_EQ(logger->DataFileName, dir.file("AutoLog1.Z5LOG"));
    // The file that filled up must have been completed into a readable log.
    EXPECT_EQ(ReadLog("Open.Z5LOG").error, "");
    const std::string next = testsupport::ReadFile(dir.file("AutoLog1.Z5LOG"));
    ASSERT_GT(next.size(), lf::kHeaderSize);
    EXPECT_EQ(next.substr(0, 32), head.substr(0, 32));
    EXPECT_NE(next.find("\"Colour\"=\"Blue\""), std::string::npos);
    logger->StopLogging();
}

// Runs inside KilledProgramKeepsItsLogUpToTheLastTick, as a process of its own: logs five
// messages, ticks its timer list, logs one more, says so and waits to be killed.
TEST(LoggerKilled, Child)
{
    // The test runs only when the parent sets this variable; run on its own, it is skipped.
    const char* name = std::getenv("DOV_LOGGER_CHILD_LOG");
    if (!name)
        GTEST_SKIP() << "runs inside LoggerTest.KilledProgramKeepsItsLogUpToTheLastTick";
    TRegistryCtrl reg;
    reg.SetRegPath("\\SOFTWARE\\Brenlowe\\Killed\\");
    reg.WriteString("Settings", "Colour", "Blue");
    TBasicConExchange exchange;
    TTimerList timers;  // ticked by hand
    TLogger logger;
    logger.RegCtrl = &reg;
    logger.Connection = &exchange;
    logger.TimerList = &timers;
    logger.Loaded();
    logger.DataFileName = name;
    logger.StartLogging();
    ASSERT_TRUE(logger.IsLogging());
    for (int i = 0; i < 5; ++i)
        exchange.LogMessage(Traffic(i));
    // The tick hands the five records to the file. The sixth message is sent after the tick and
    // stays in memory.
    timers.Timer();
    exchange.LogMessage(Traffic(5));
    std::printf("\nlogger child ticked\n");
    std::fflush(stdout);
    char c;
    // Reads stdin until it ends, keeping the process alive with its log open until the parent
    // kills it.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
}

TEST_F(LoggerTest, KilledProgramKeepsItsLogUpToTheLastTick)
{
    namespace lf = z5::logfile;
    const std::string name = dir.file("Killed.Z5LOG");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOV_LOGGER_CHILD_LOG", QString::fromStdString(name));
    child.setProcessEnvironment(env);
    // Runs this same executable, limited to the child test, with the log path in its environment.
    child.start(QString::fromStdString(platform::proc::OwnExePath()), {"--gtest_filter=LoggerKilled.Child"});
    ASSERT_TRUE(child.waitForStarted());
    std::string out;
    // Collects output until the marker line appears or the child exits, waiting at most 60
    // seconds.
    testsupport::WaitFor([&] {
        out += child.readAllStandardOutput().toStdString();
        return out.find("logger child ticked\n") != std::string::npos || child.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60));
    ASSERT_NE(out.find("logger child ticked\n"), std::string::npos) << out << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    // A child that was killed, rather than one that finished, reports a crash exit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // The header and snapshot, then the five records logged before the tick, each where its
    // index entry says; the one logged after the tick was still held.
    const std::string bytes = testsupport::ReadFile(name);
    const std::string index = testsupport::ReadFile(name + "IDX");
    ASSERT_GT(bytes.size(), lf::kHeaderSize);
    EXPECT_EQ(bytes.substr(0, 32), std::string("KelvorZ5 Log File V1") + std::string(11, ' ') + "\x1A");
    EXPECT_NE(bytes.find("\"Colour\"=\"Blue\""), std::string::npos);
    ASSERT_EQ(index.size(), 5u * lf::kIndexEntrySize);
    size_t end = 0;
    // Each record is rebuilt with Traffic(i) and its default 40 bytes, then compared at the offset
    // its index entry gives.
    for (int i = 0; i < 5; ++i) {
        const std::string record = Bytes(Traffic(i));
        const size_t at = platform::bytes::GetLE32(reinterpret_cast<const uint8_t*>(index.data()) + 4 * i);
        EXPECT_TRUE(bytes.compare(at, record.size(), record) == 0) << "record " << i;
        end = at + record.size();
    }
    // The file ends right after the fifth record: no sixth record, no node information, no end
    // mark.
    EXPECT_EQ(bytes.size(), end);
}

// Runs inside AFailedWriteStopsTheLogWithOneReportAndClaimsNoCompleteLog, as a process of
// its own whose files may not grow past what the open log holds plus 100 bytes when the
// tick hands three records of 100 bytes to the file. With DOV_LOGGER_ROOM_AT_CLOSE the room
// is back by the time the log is closed.
TEST(LoggerWriteFails, Child)
{
    const char* name = std::getenv("DOV_LOGGER_FULL_LOG");
    if (!name)
        GTEST_SKIP() << "runs inside LoggerTest.AFailedWriteStopsTheLogWithOneReportAndClaimsNoCompleteLog";
    const bool roomAtClose = std::getenv("DOV_LOGGER_ROOM_AT_CLOSE") != nullptr;
    class ClosingNode : public InfoNode {
    public:
        using InfoNode::InfoNode;
        std::function<void(int)> OnState;
        void LogStateChanged(int state) override
        {
            if (OnState)
                OnState(state);
            InfoNode::LogStateChanged(state);
        }
    };
    TRegistryCtrl reg;
    reg.SetRegPath("\\SOFTWARE\\Brenlowe\\WriteFails\\");
    reg.WriteString("Settings", "Colour", "Blue");
    std::vector<std::string> errors;
    z5::SetErrorHook([&](QObject*, const std::exception& e) { errors.emplace_back(e.what()); });
    TBasicConExchange exchange;
    ClosingNode node(5, &exchange, "version-5", "user-5");
    node.SetConnected(true);
    TLogger logger;
    logger.RegCtrl = &reg;
    logger.Connection = &exchange;
    logger.Loaded();
    int32_t offSize = -1;
    logger.OnLogOff = [&](QObject*, const std::string&, int32_t size) { offSize = size; };
    logger.DataFileName = name;
    logger.StartLogging();
    ASSERT_TRUE(logger.IsLogging());
    const std::string head = testsupport::ReadFile(name);

    // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of ending
    // the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // Only the soft limit is lowered, and the hard limit is kept so the limit can be raised again.
    // The file may grow by 100 bytes, but the tick hands over three records of 100 bytes, or 300
    // bytes.
    const rlimit small{rlim_t(head.size() + 100), unlimited.rlim_max};
    // State 2 arrives while the log is closing, which is when the room comes back in the second
    // run.
    node.OnState = [&](int state) {
        if (state == 2 && roomAtClose)
            setrlimit(RLIMIT_FSIZE, &unlimited);
    };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 3; ++i)
        exchange.LogMessage(Traffic(i, 100));
    logger.LogTimer();
    // Lifts the limit again so the reads and checks below are not held back by it.
    setrlimit(RLIMIT_FSIZE, &unlimited);

    EXPECT_FALSE(logger.IsLogging());
    std::string all;
    for (const auto& e : errors)
        all += e + "\n";
    ASSERT_EQ(errors.size(), 1u) << all;
    EXPECT_NE(errors[0].find("failed. Logging stopped."), std::string::npos) << all;
    // What reached the file is kept, but no complete log is claimed.
    EXPECT_EQ(offSize, 0);
    const std::string kept = testsupport::ReadFile(name);
    EXPECT_EQ(kept.substr(0, head.size()), head);
    // The data that reached the file does not form a complete log, so the reader must report a
    // fault.
    EXPECT_NE(testlog::Read(kept).error, "");
    z5::SetErrorHook(nullptr);
}

TEST_F(LoggerTest, AFailedWriteStopsTheLogWithOneReportAndClaimsNoCompleteLog)
{
    for (const bool roomAtClose : {false, true}) {
        SCOPED_TRACE(roomAtClose ? "room again at the close" : "no room at the close");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DOV_LOGGER_FULL_LOG", QString::fromStdString(dir.file(roomAtClose ? "Room.Z5LOG" : "Full.Z5LOG")));
        if (roomAtClose)
            env.insert("DOV_LOGGER_ROOM_AT_CLOSE", "1");
        child.setProcessEnvironment(env);
        // Standard error and standard output are merged so one read shows the child's whole gtest
        // report.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(platform::proc::OwnExePath()), {"--gtest_filter=LoggerWriteFails.Child"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000));
        const std::string out = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(child.exitCode(), 0) << out;
        // A skipped child also exits with 0, so this line proves the child test really ran and
        // passed.
        EXPECT_NE(out.find("[       OK ] LoggerWriteFails.Child"), std::string::npos) << out;
    }
}

TEST_F(LoggerTest, MessageThatCannotBeKeptIsReported)
{
    // A message too large for what is left of a small log file: while logging it cannot
    // follow into the next file either; while the log closes there is no next file. Either
    // way it is lost, and that is said.
    class ClosingNode : public InfoNode {
    public:
        using InfoNode::InfoNode;
        std::function<void(int)> onState;
        void LogStateChanged(int state) override
        {
            InfoNode::LogStateChanged(state);
            if (onState)
                onState(state);
        }
    };
    ClosingNode node(7, &exchange, "", "");
    node.SetConnected(true);
    logger->MaxFileSize = 120000;
    // A 60000-byte message does not fit in what is left of a 120000-byte file, nor in a fresh file
    // after its header and snapshot.
    const TConMsgBuffer big = Traffic(1, 60000);
    for (const bool atClose : {false, true}) {
        SCOPED_TRACE(atClose ? "while closing" : "while logging");
        errors.clear();
        logger->DataFileName = dir.file(atClose ? "Closing.Z5LOG" : "Logging.Z5LOG");
        logger->StartLogging();
        ASSERT_TRUE(logger->IsLogging());
        exchange.LogMessage(Traffic(0));
        // In the closing case, the big message is sent when the node is told about state 2, while
        // the log is closing.
        node.onState = [&](int state) {
            if (state == 2 && atClose)
                exchange.LogMessage(big);
        };
        if (!atClose)
            exchange.LogMessage(big);
        logger->StopLogging();
        node.onState = nullptr;
        // Exactly one report is expected in each case: the message is lost, and that is said once.
        EXPECT_EQ(errors.size(), 1u);
    }
    node.SetConnected(false);
}

TEST_F(LoggerTest, LowDiskSpaceStopsTheLogAndKeepsWhatWasWritten)
{
    logger->DataFileName = dir.file("Low.Z5LOG");
    logger->StartLogging();
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(Bytes(Traffic(i)));
        exchange.LogMessage(Traffic(i));
    }
    // One byte below the minimum, so the next message must stop the log before it is written.
    free = TLogger::kMinFreeSpace - 1;
    exchange.LogMessage(Traffic(99));  // not written
    EXPECT_FALSE(logger->IsLogging());
    EXPECT_EQ(errors, (std::vector<std::string>{TLogger::kLowSpaceText}));
    const testlog::LogFile f = ReadLog("Low.Z5LOG");
    ASSERT_EQ(f.error, "");
    // The five messages written before the space ran low stay in a completed, readable file.
    EXPECT_EQ(f.records, sent);
}

TEST_F(LoggerTest, CachedFreeSpaceStillStopsBeforeTheLimit)
{
    // One reading is trusted for a long time, but what the log writes counts against it:
    // the drive fills with the log, and the log stops before it passes the limit.
    logger->FreeSpaceRecheck = std::chrono::hours(1);
    int reads = 0;
    logger->FreeSpaceSource = [&](const std::string&) {
        ++reads;
        // Each reading shrinks by what the log has written, so the drive fills as the log grows.
        return TLogger::kMinFreeSpace + 10000 - logger->LogSize();
    };
    logger->DataFileName = dir.file("Cached.Z5LOG");
    logger->StartLogging();
    int offered = 0;
    while (offered < 100 && logger->IsLogging())
        exchange.LogMessage(Traffic(offered++, 1000));
    EXPECT_FALSE(logger->IsLogging());
    // Fewer readings than messages shows the one-hour cached reading was reused.
    EXPECT_LT(reads, offered);
    EXPECT_EQ(errors, (std::vector<std::string>{TLogger::kLowSpaceText}));
    const testlog::LogFile f = ReadLog("Cached.Z5LOG");
    ASSERT_EQ(f.error, "");
    // offered also counts the message that stopped the log, which was not kept, so one fewer
    // record is in the file.
    EXPECT_EQ(int(f.records.size()), offered - 1);
}

TEST_F(LoggerTest, LongLogStopsWhileItsClosingStillFitsTheDisk)
{
    // A drive that the log fills. Closing a long log appends a copy of its index (four
    // bytes per record) while the index file is still on the drive, so a fixed reserve is
    // not enough: the log must stop while the whole closing still fits, or the records
    // already written end up in a file that cannot be completed.
    const int64_t capacity = TLogger::kMinFreeSpace + 600000;
    logger->FreeSpaceSource = [&](const std::string&) { return capacity - logger->LogSize(); };
    logger->DataFileName = dir.file("Long.Z5LOG");
    logger->StartLogging();
    int64_t offered = 0;
    // 16-byte messages give many records per byte, which makes the index copy at closing large.
    // The 100000-message cap is far more than the 600000 spare bytes can hold.
    while (offered < 100000 && logger->IsLogging())
        exchange.LogMessage(Traffic(int(offered++), 16));
    ASSERT_FALSE(logger->IsLogging());
    EXPECT_EQ(errors, (std::vector<std::string>{TLogger::kLowSpaceText}));

    const std::string bytes = testsupport::ReadFile(dir.file("Long.Z5LOG"));
    const testlog::LogFile f = testlog::Read(bytes);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(int64_t(f.records.size()), offered - 1);
    // The most the drive held: the completed file while the index file still existed.
    const int64_t peak = int64_t(bytes.size()) + int64_t(f.records.size()) * 4;
    // The drive's capacity must never have been passed, even at the moment the index copy was
    // appended.
    EXPECT_LE(peak, capacity);
}

TEST_F(LoggerTest, LogRemovedWhileOpenIsReportedAsLost)
{
    // The log file, or its whole folder, is removed while the log is open: the files are
    // written on, but nothing remains once they are closed, and the stop must say so.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> remove;
    };
    const Case cases[] = {
        {"folder", [](const std::string& folder) { fs::remove_all(folder); }},
        {"data file", [](const std::string& folder) { fs::remove(folder + "/Gone.Z5LOG"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        // Each case gets its own folder, "logs-a" or "logs-b", so removing one cannot touch the
        // other.
        const std::string folder = dir.file(std::string("logs-") + (c.name[0] == 'f' ? "a" : "b"));
        fs::create_directory(folder);
        logger->DataFileName = folder + "/Gone.Z5LOG";
        logger->StartLogging();
        ASSERT_TRUE(logger->IsLogging());
        exchange.LogMessage(Traffic(0));
        c.remove(folder);
        // This message is sent after the removal, while the files are still open.
        exchange.LogMessage(Traffic(1));
        std::vector<int32_t> sizes;
        // OnLogOff is set just before the stop. The single reported size of 0 says that no
        // complete log remains.
        logger->OnLogOff = [&](QObject*, const std::string&, int32_t size) { sizes.push_back(size); };
        logger->StopLogging();
        logger->OnLogOff = nullptr;
        EXPECT_FALSE(logger->IsLogging());
        ASSERT_EQ(errors.size(), 1u);
        // The one error must name the lost file.
        EXPECT_NE(errors[0].find("Gone.Z5LOG"), std::string::npos) << errors[0];
        EXPECT_EQ(sizes, (std::vector<int32_t>{0}));
    }
}

TEST_F(LoggerTest, NoLogIsLeftHalfOpen)
{
    // The index name is taken by a folder: neither file may stay behind.
    fs::create_directory(dir.file("Blocked.Z5LOGIDX"));
    logger->DataFileName = dir.file("Blocked.Z5LOG");
    logger->StartLogging();
    EXPECT_FALSE(logger->IsLogging());
    // Only the blocking folder remains, so the data file created before the failure was removed
    // again.
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"Blocked.Z5LOGIDX"}));

    // A folder that does not exist.
    logger->DataFileName = dir.file("missing/Log.Z5LOG");
    logger->StartLogging();
    EXPECT_FALSE(logger->IsLogging());

    // No registry path to take the snapshot from.
    reg.SetRegPath("");
    logger->DataFileName = dir.file("NoReg.Z5LOG");
    logger->StartLogging();
    EXPECT_FALSE(logger->IsLogging());
    EXPECT_EQ(LogFiles(), (std::vector<std::string>{"Blocked.Z5LOGIDX"}));
}

TEST_F(LoggerTest, SnapshotGoesThroughAPrivateFile)
{
    // Whatever waits under the old shared name is never written through.
    const std::string tmp = std::getenv("TMPDIR");
    const std::string victim = dir.file("victim.txt");
    testsupport::WriteFile(victim, "keep");
    fs::remove(tmp + "/Z5Log");
    // A link to the victim file waits under the name the snapshot must avoid.
    fs::create_symlink(victim, tmp + "/Z5Log");
    logger->DataFileName = dir.file("Snap.Z5LOG");
    logger->StartLogging();
    ASSERT_TRUE(logger->IsLogging());
    // The victim's content is unchanged, so nothing was written through the link.
    EXPECT_EQ(testsupport::ReadFile(victim), "keep");
    // rfind with position 0 tests for a prefix: the temporary file must lie inside the private
    // temporary folder.
    EXPECT_EQ(logger->TempFileName.rfind(platform::temp::PrivateTempDir() + "/", 0), 0u);
    // The temporary file is gone once the snapshot is in the log.
    EXPECT_FALSE(fs::exists(logger->TempFileName));
    logger->StopLogging();
    // Removes the link so it does not outlast the test.
    fs::remove(tmp + "/Z5Log");
}

TEST_F(LoggerTest, SettingsLoadClampAndSaveOnlyWhenPresent)
{
    logger->LoadSettings();
    // With nothing stored, the defaults apply: the current directory, the base name "AutoLog" and
    // a margin of 10.
    EXPECT_EQ(logger->LogPath, QDir::currentPath().toStdString());
    EXPECT_EQ(logger->AutoLogBaseName, "AutoLog");
    EXPECT_EQ(logger->LogSafetyMargin, 10);
    logger->MaxSize = 5;
    logger->SaveSettings();  // "LogPath" not stored yet: nothing is written
    EXPECT_FALSE(reg.ValueExists("Log", "MaxSize"));

    // A stored margin is clamped to 0 through 100: 150 gives 100, -5 gives 0, and 30 is kept.
    for (auto [stored, margin] : {std::pair{150, 100}, std::pair{-5, 0}, std::pair{30, 30}}) {
        reg.WriteInteger("Log", "LogSafetyMargin", stored);
        logger->LoadSettings();
        EXPECT_EQ(logger->LogSafetyMargin, margin);
    }
    reg.WriteString("Log", "LogPath", dir.path());
    reg.WriteString("Log", "AutoLogBaseName", "Dive");
    reg.WriteBool("Log", "AutoLogOn", true);
    reg.WriteInteger("Log", "MaxSize", 250);
    int changed = 0;
    logger->OnLogInfoChanged = [&](QObject*) { ++changed; };
    logger->LoadSettings();
    // One LoadSettings call that changes several values notifies only once.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(logger->LogPath, dir.path());
    EXPECT_EQ(logger->AutoLogBaseName, "Dive");
    EXPECT_TRUE(logger->AutoLogOn);
    EXPECT_EQ(logger->MaxSize, 250);
    logger->MaxSize = 7;
    logger->SaveSettings();
    EXPECT_EQ(reg.ReadInteger("Log", "MaxSize", 0), 7);
    // Saving also writes the log format version, 16.
    EXPECT_EQ(reg.ReadInteger("Log", "Version", 0), 16);
}

TEST_F(LoggerTest, DestroyedLoggerDetachesFromTheExchange)
{
    EXPECT_EQ(exchange.Logger, logger.get());
    logger->DataFileName = dir.file("Gone.Z5LOG");
    logger->StartLogging();
    exchange.LogMessage(Traffic(1));
    logger.reset();  // the running log is completed
    EXPECT_EQ(exchange.Logger, nullptr);
    // After the logger is destroyed the exchange no longer forwards messages, so this one never
    // reaches the file.
    exchange.LogMessage(Traffic(2));
    const testlog::LogFile f = ReadLog("Gone.Z5LOG");
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.records.size(), 1u);
}

TEST_F(LoggerTest, TimerListDrivesAutomaticLogs)
{
    TTimerList timers;  // ticked by hand
    // A second logger with its own hand-ticked timer list, a fixed 1 GiB of free space and no
    // Connection.
    TLogger timed;
    timed.TimerList = &timers;
    timed.RegCtrl = &reg;
    timed.FreeSpaceSource = [](const std::string&) { return int64_t(1) << 30; };
    timed.Loaded();
    timed.LogPath = dir.path();
    timed.AutoLogOn = true;
    // One tick of the list must reach the logger's timer and start the first automatic log.
    timers.Timer();
    EXPECT_TRUE(timed.IsLogging());
    EXPECT_EQ(timed.DataFileName, dir.file("AutoLog1.Z5LOG"));
    timed.AutoLogOn = false;
    timed.StopLogging();
}

// The test reader refuses every kind of damage it may meet.
TEST(LogFileReader, DamagedLogCatalogue)
{
    namespace lf = z5::logfile;
    // A sound file: snapshot "REGEDIT4\r\n", two records, one node's user and version data.
    std::string good;
    {
        // The header is built by hand: the magic first, then each field written at its offset.
        lf::Header h{};
        const auto magic = lf::Magic();
        std::copy(magic.begin(), magic.end(), h.begin());
        const std::string snap = "REGEDIT4\r\n";
        const std::string r1 = Bytes(Traffic(1, 20)), r2 = Bytes(Traffic(2, 30));
        const std::string user = Bytes(InfoNode::Message(4, 6, "u")), version = Bytes(InfoNode::Message(4, 1, "v"));
        // The records start at 90: the 80-byte header plus the 10-byte snapshot.
        const int32_t first = 80 + int32_t(snap.size());
        // The node information starts at 140, after the 20-byte and 30-byte records.
        const int32_t info = first + int32_t(r1.size() + r2.size());
        // Two 16-byte node messages put the index at 172. It ends at 180, and the end mark makes
        // the file 181 bytes long.
        const int32_t index = info + int32_t(user.size() + version.size());
        lf::PutField(h, lf::kVersionOffset, 16);
        lf::PutField(h, lf::kSnapshotOffset, 80);
        lf::PutField(h, lf::kFirstRecordOffset, first);
        lf::PutField(h, lf::kRecordCountOffset, 2);
        lf::PutField(h, lf::kNodeInfoOffset, info);
        lf::PutField(h, lf::kNodeInfoEndOffset, index);
        lf::PutField(h, lf::kIndexOffset, index);
        lf::PutField(h, lf::kIndexEndOffset, index + 8);
        good.assign(h.begin(), h.end());
        good += snap + r1 + r2 + user + version;
        uint8_t e[8];
        platform::bytes::PutLE32(e, uint32_t(first));
        platform::bytes::PutLE32(e + 4, uint32_t(first + r1.size()));
        good.append(reinterpret_cast<char*>(e), 8);
        good += 'B';
    }
    ASSERT_EQ(testlog::Read(good).error, "");

    auto at = [&](size_t offset, char value) {
        std::string s = good;
        s[offset] = value;
        return s;
    };
    auto field = [&](size_t offset, int32_t value) {
        std::string s = good;
        platform::bytes::PutLE32(reinterpret_cast<uint8_t*>(s.data()) + offset, uint32_t(value));
        return s;
    };
    const int32_t first = 90;
    // In the cases below, a count of 3 needs 12 index bytes but finds 8. Offset size - 5 is the
    // second index entry, set to 91 instead of 110. first + 50 + 12 is the type byte of the
    // user-data message at 140. Writing at 90 overwrites the first record's length.
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"empty", "", "short header"},
        {"header cut", good.substr(0, 79), "short header"},
        {"magic", at(3, 'x'), "bad magic"},
        {"magic end byte", at(31, ' '), "bad magic"},
        {"version", field(lf::kVersionOffset, 15), "bad version"},
        {"snapshot offset", field(lf::kSnapshotOffset, 81), "offsets out of order"},
        {"negative count", field(lf::kRecordCountOffset, -1), "offsets out of order"},
        {"first record past node info", field(lf::kFirstRecordOffset, 1 << 30), "offsets out of order"},
        {"end mark missing", good.substr(0, good.size() - 1), "file length does not match the index end"},
        {"end mark wrong", at(good.size() - 1, 'C'), "no end mark"},
        {"extra byte", good + "B", "file length does not match the index end"},
        {"count too high", field(lf::kRecordCountOffset, 3), "index size does not match the record count"},
        {"record length zero", field(size_t(first), 0), "bad record length"},
        {"record past the records", field(size_t(first), 0xFFFF), "bad record length"},
        {"index entry", field(good.size() - 5, first + 1), "index entry does not point at its record"},
        {"node info type", at(size_t(first) + 50 + 12, 2), "bad user-data record in the node information"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testlog::Read(c.bytes).error, c.error) << c.what;
}

}  // namespace
