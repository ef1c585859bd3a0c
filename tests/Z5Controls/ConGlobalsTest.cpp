/*
 * Exercises the globals node that holds shared values such as sound speed, latitude, density,
 * pressures and timed values. It checks their defaults, clamping setters, notify lists, the
 * messages sent and received, and what reaches the exchange logger. A fixture builds a registry
 * under a key unique to each test, a basic exchange with a recording logger, and a recording
 * listener on node list 244. It also builds the globals node wired to the registry and exchange
 * but left disconnected, so tests that expect traffic must call Connect first. Helpers turn the
 * listener's payloads and the logger's 24-byte messages into (index, value) pairs. Later tests
 * cover registry loading, aux text parsing, a loopback exchange logging to a file, and
 * current-instance tracking in GlobalsDefs.
 */
#include "LogFileReader.h"
#include "RecordingNode.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/ConGlobals.h"
#include "Z5Controls/GlobalsDefs.h"
#include "Z5Controls/Logger.h"

#include "components/RegistryCtrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Sent = std::vector<std::pair<int, double>>;  // (index, value) of mtGlobal messages

// Records what the exchange hands its logger.
class RecordingLogger : public z5::IExchangeLogger {
public:
    std::vector<std::vector<uint8_t>> logged;
    bool IsLogging() const override { return true; }
    bool IsReplaying() const override { return false; }
    // Stores its own copy of the bytes, so later checks of header bytes do not depend on the
    // message outliving this call.
    void LogMessage(const TConMsg& m) override { logged.emplace_back(m.data(), m.data() + m.size()); }
    void StoreVersionData(const TVersionData&) override {}
    void StoreBBUserData(const TBBUserData&) override {}
};

// Each listener payload is one index byte followed by a little-endian double, so a 9-byte payload
// {5, d0..d7} yields (5, value); shorter payloads carry no value and are skipped.
Sent Decode(const std::vector<std::string>& payloads)
{
    Sent sent;
    for (const std::string& p : payloads) {
        if (p.size() >= 9)
            sent.emplace_back(uint8_t(p[0]), platform::bytes::GetF64LE(reinterpret_cast<const uint8_t*>(p.data()) + 1));
    }
    return sent;
}

// The (index, value) of every mtGlobal message the logger was handed.
Sent Logged(const RecordingLogger& logger)
{
    // Only messages of exactly 24 bytes with type 60 at byte 12 count; the index sits at byte 15
    // and the double fills bytes 16 to 23, which ends the message.
    Sent sent;
    for (const std::vector<uint8_t>& m : logger.logged) {
        if (m.size() == 24 && m[12] == 60)
            sent.emplace_back(m[15], platform::bytes::GetF64LE(m.data() + 16));
    }
    return sent;
}

// Builds a global-value message addressed to node 244, with the index at byte 15 and the double at
// byte 16. A smaller size drops trailing fields: size 23 keeps the index but has no room for the
// value, which the short-message case relies on.
TConMsgBuffer GlobalMessage(uint8_t index, double value, size_t size = 24)
{
    TConMsgBuffer m(size);
    m.SetDestNode(244);
    m.SetMsgType(60);
    m.SetSequence(0x80);
    if (size > 15)
        m.At(15) = index;
    if (size >= 24)
        platform::bytes::PutF64LE(m.data() + 16, value);
    return m;
}

// Builds an aux message of type 8: a 16-bit little-endian length at bytes 15 and 16, then the text
// from byte 17. The declared length may differ from the text's real length, so cases can claim
// more or fewer bytes than are present.
TConMsgBuffer AuxMessage(const std::string& text, uint16_t declared)
{
    TConMsgBuffer m(17 + text.size());
    m.SetDestNode(244);
    m.SetMsgType(8);
    m.SetSequence(0x80);
    platform::bytes::PutLE16(m.data() + 15, declared);
    std::copy(text.begin(), text.end(), m.data() + 17);
    return m;
}

// A counter on one notify list.
struct Counter {
    // Each notification of the list bumps count. Members are destroyed in reverse order, so the
    // entry leaves the list before its owner goes.
    Counter(TNotifyList& list) : entry(&list, &owner, [this](TNotifyList*) { ++count; }) {}
    QObject owner;
    TNotifyEntry entry;
    int count = 0;
};

class ConGlobalsTest : public ::testing::Test {
protected:
    // The listener joins list 244 before the globals node exists, and the node gets its registry
    // and exchange but stays disconnected until a test calls Connect.
    void SetUp() override
    {
        // A key of its own per test run: the registry lives as long as the test program.
        static int run = 0;
        // The static counter grows across tests, so each test reads a fresh key, e.g. the test
        // name followed by 3, and values one test writes never seed another.
        reg.SetRegPath(std::string("\\SOFTWARE\\Brenlowe\\") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++run) + "\\");
        exchange.Logger = &logger;
        // Node 244 is the destination every global message carries, so this listener receives
        // whatever the globals node sends.
        listener = std::make_unique<RecordingNode>("L", 244, 10, &exchange, nullptr);
        listener->SetConnected(true);
        globals = std::make_unique<TConGlobals>();
        globals->RegCtrl = &reg;
        globals->Connection = &exchange;
    }
    // The globals node is reset first so it disconnects while the exchange and listener still
    // exist. The logger pointer is cleared because the logger member is destroyed before the
    // exchange.
    void TearDown() override
    {
        globals.reset();
        listener->SetConnected(false);
        exchange.Logger = nullptr;
    }
    // Connects the node and forgets what it sent on the way.
    void Connect()
    {
        // Connecting already sends values, so clearing both records afterwards leaves only the
        // traffic the test itself causes.
        globals->SetConnected(true);
        ASSERT_TRUE(globals->Connected);
        listener->Received.clear();
        logger.logged.clear();
    }

    // Members are destroyed bottom-up: globals, listener, logger, exchange, then registry, which
    // is the order TearDown depends on.
    TRegistryCtrl reg;
    TBasicConExchange exchange;
    RecordingLogger logger;
    std::unique_ptr<RecordingNode> listener;
    std::unique_ptr<TConGlobals> globals;
};

TEST_F(ConGlobalsTest, FreshNodeHoldsTheDefaults)
{
    EXPECT_EQ(globals->SoundSpeed, 1475);
    EXPECT_EQ(globals->Latitude, 43.2);
    EXPECT_EQ(globals->Density, 1.047);
    EXPECT_EQ(globals->BaroPressure, 1000);
    EXPECT_EQ(globals->MeasuredPressure, 1000);
    EXPECT_EQ(globals->CorrectedPressure, 1000);
    EXPECT_NEAR(globals->Gravity, 9.80456, 0.000005);
    EXPECT_EQ(globals->Ellipsoid, 9);
    EXPECT_EQ(globals->Key, "System");
    EXPECT_EQ(globals->Node, 0);
    // The header holds the length 24 at byte 0, destination 244 at byte 10, node 0 at byte 11,
    // type 60 at byte 12 and sequence 0x80 at byte 13.
    const std::vector<uint8_t> head(globals->GlobalMsg.begin(), globals->GlobalMsg.begin() + 15);
    EXPECT_EQ(head, (std::vector<uint8_t>{24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 244, 0, 60, 0x80, 0}));
}

TEST_F(ConGlobalsTest, SettersClampNotifyAndSend)
{
    Connect();
    struct Case {
        const char* what;
        void (TConGlobals::*set)(double);
        double in;
        double TConGlobals::*field;
        double stored;
        TConGlobals::TGlobalList list;
        Sent sent;
        bool logged;
    } cases[] = {
        {"sound speed high", &TConGlobals::SetSoundSpeed, 1700, &TConGlobals::SoundSpeed, 1600,
         TConGlobals::glSoundSpeed, {{0, 1600}}, true},
        {"latitude low", &TConGlobals::SetLatitude, -95, &TConGlobals::Latitude, -90, TConGlobals::glLatitude,
         {{1, -90}}, true},
        {"density nan", &TConGlobals::SetDensity, std::numeric_limits<double>::quiet_NaN(),
         &TConGlobals::Density, 0.9, TConGlobals::glDensity, {{2, 0.9}}, true},
        {"baro pressure", &TConGlobals::SetBaroPressure, 1013, &TConGlobals::BaroPressure, 1013,
         TConGlobals::glBaroPressure, {{3, 1013}}, true},
        {"corrected", &TConGlobals::SetCorrectedPressure, 850, &TConGlobals::CorrectedPressure, 900,
         TConGlobals::glCorrectedPressure, {{5, 900}}, true},
        {"timed 6", &TConGlobals::SetTimedValue6, 12000, &TConGlobals::TimedValue6, 10000,
         TConGlobals::glTimedValue6, {{6, 10000}}, false},
        {"timed 7", &TConGlobals::SetTimedValue7, -1, &TConGlobals::TimedValue7, 0, TConGlobals::glTimedValue7,
         {{7, 0}}, false},
        // Height and offset are not sent themselves: the corrected pressure is.
        {"baro height", &TConGlobals::SetBaroHeight, 2000, &TConGlobals::BaroHeight, 1000,
         TConGlobals::glBaroHeight, {{5, 1100}}, true},
    };
    // Each case gets a fresh counter and cleared records; the counter leaves its list when the
    // iteration ends.
    for (const Case& c : cases) {
        Counter counter(globals->Lists[c.list]);
        listener->Received.clear();
        logger.logged.clear();
        (globals.get()->*c.set)(c.in);
        EXPECT_EQ(globals.get()->*c.field, c.stored) << c.what;
        EXPECT_EQ(counter.count, 1) << c.what;
        EXPECT_EQ(Decode(listener->Received), c.sent) << c.what;
        // Logged cases must log exactly what was sent; timed-value cases must log nothing.
        EXPECT_EQ(logger.logged.size(), c.logged ? c.sent.size() : 0u) << c.what;
    }
    // Timed values are not logged, so the last logged message comes from the baro height case.
    ASSERT_FALSE(logger.logged.empty());
    const std::vector<uint8_t>& m = logger.logged.back();
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ(m[10], 244);
    EXPECT_EQ(m[11], 0);  // the number at creation
    EXPECT_EQ(m[14], 0);
    // The time field at bytes 2 to 9 is filled with a real time rather than left at zero.
    EXPECT_GT(platform::bytes::GetF64LE(m.data() + 2), 40000.0);  // stamped at the send
}

TEST_F(ConGlobalsTest, MeasuredPressureSendsTheCorrectedValueFirst)
{
    Connect();
    // The offset and height are set first because each changes and sends the corrected pressure;
    // the clear below drops those sends.
    globals->SetBaroOffset(5);
    globals->SetBaroHeight(100);
    listener->Received.clear();
    globals->SetMeasuredPressure(1000);
    EXPECT_NEAR(globals->CorrectedPressure, 1016.8, 1e-9);
    const Sent sent = Decode(listener->Received);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 5);
    EXPECT_NEAR(sent[0].second, 1016.8, 1e-9);
    EXPECT_EQ(sent[1], (std::pair<int, double>{4, 1000}));
}

// No Connect here, so each latitude change only updates gravity and notifies; at 90 degrees
// gravity becomes 9.7803184 × 1.0053024, about 9.83218.
TEST_F(ConGlobalsTest, LatitudeUpdatesGravity)
{
    Counter gravity(globals->Lists[TConGlobals::glGravity]);
    globals->SetLatitude(0);  // no exchange: changed and notified only
    EXPECT_NEAR(globals->Gravity, 9.7803184, 1e-12);
    EXPECT_EQ(gravity.count, 1);
    globals->SetLatitude(90);
    EXPECT_NEAR(globals->Gravity, 9.7803184 * (1 + 0.0053024), 1e-9);
}

TEST_F(ConGlobalsTest, TimedValuesExpireOnTheFifthTick)
{
    Counter six(globals->Lists[TConGlobals::glTimedValue6]);
    Counter local(globals->Lists[TConGlobals::glLocalTimedValue]);
    // 12000 clamps to 10000, and this set is the first of the two notices counted at the end.
    globals->SetTimedValue6(12000);
    EXPECT_EQ(globals->TimedValue6, 10000);
    for (int tick = 1; tick <= 4; ++tick) {
        globals->TimerTick(nullptr);
        EXPECT_TRUE(globals->TimedValue6Valid) << tick;
    }
    globals->TimerTick(nullptr);
    EXPECT_FALSE(globals->TimedValue6Valid);
    EXPECT_EQ(globals->TimedValue6, 0);
    EXPECT_EQ(six.count, 2);  // set and expired
    EXPECT_EQ(local.count, 5);  // every tick while the local value is 0
}

// Every slot starts alive with a countdown of 2. Two ticks bring the countdown to 0 without a
// notice, and the third tick marks the slots dead and tells the list once.
TEST_F(ConGlobalsTest, SerialInputsAgeAndReport)
{
    Counter inputs(globals->Lists[TConGlobals::glSerInputs]);
    for (auto& slot : globals->SerInputStatus)
        slot = {true, 2};
    globals->TimerTick(nullptr);
    globals->TimerTick(nullptr);
    EXPECT_EQ(inputs.count, 0);
    globals->TimerTick(nullptr);  // countdowns at 0: no longer alive
    EXPECT_EQ(inputs.count, 1);
    EXPECT_FALSE(globals->SerInputStatus[0].Alive);
}

TEST_F(ConGlobalsTest, ReceivedValuesAreAppliedAndLoggedButNotEchoed)
{
    Connect();
    Counter sound(globals->Lists[TConGlobals::glSoundSpeed]);
    int written = 0;
    globals->OnWrite = [&](TConNode*, const TConMsg&) { ++written; };
    struct Case {
        const char* what;
        TConMsgBuffer msg;
        double TConGlobals::*field;
        double expected;
    } cases[] = {
        {"sound speed", GlobalMessage(0, 1500), &TConGlobals::SoundSpeed, 1500},
        {"clamped", GlobalMessage(0, 2000), &TConGlobals::SoundSpeed, 1600},
        {"nan gives the minimum", GlobalMessage(0, std::numeric_limits<double>::quiet_NaN()),
         &TConGlobals::SoundSpeed, 1400},
        {"corrected pressure is derived here", GlobalMessage(5, 950), &TConGlobals::CorrectedPressure, 1000},
        {"unknown index", GlobalMessage(8, 1200), &TConGlobals::SoundSpeed, 1400},
        {"short message", GlobalMessage(0, 1450, 23), &TConGlobals::SoundSpeed, 1400},
        {"measured pressure", GlobalMessage(4, 1010), &TConGlobals::CorrectedPressure, 1010},
        {"timed value", GlobalMessage(7, 42), &TConGlobals::TimedValue7, 42},
    };
    for (Case& c : cases) {
        globals->Write(c.msg);
        EXPECT_EQ(globals.get()->*c.field, c.expected) << c.what;
    }
    // The sound list is told three times, once each for 1500, 1600 and 1400. OnWrite fires for
    // every write, including the rejected ones.
    EXPECT_EQ(sound.count, 3);
    EXPECT_EQ(written, int(std::size(cases)));
    // Received values are not sent on again, so the listener gets nothing.
    EXPECT_TRUE(Decode(listener->Received).empty());
    // Logged as set here (clamped), the derived corrected pressure first; timed values are
    // never logged.
    EXPECT_EQ(Logged(logger), (Sent{{0, 1500}, {0, 1600}, {0, 1400}, {5, 1010}, {4, 1010}}));
    EXPECT_TRUE(globals->TimedValue7Valid);
}

TEST_F(ConGlobalsTest, TwoGlobalNodesExchangeOneMessagePerChange)
{
    Connect();
    // A second globals node on the same exchange receives each change once, and the sender never
    // gets its own message back.
    TConGlobals other;
    other.RegCtrl = &reg;
    other.Connection = &exchange;
    other.SetConnected(true);
    ASSERT_TRUE(other.Connected);
    int toOther = 0, toFirst = 0;
    other.OnWrite = [&](TConNode*, const TConMsg&) { ++toOther; };
    globals->OnWrite = [&](TConNode*, const TConMsg&) { ++toFirst; };
    listener->Received.clear();
    globals->SetSoundSpeed(1490);
    EXPECT_EQ(other.SoundSpeed, 1490);
    EXPECT_EQ(toOther, 1);
    EXPECT_EQ(toFirst, 0);
    EXPECT_EQ(Decode(listener->Received), (Sent{{0, 1490}}));
    other.SetLatitude(10);
    EXPECT_EQ(globals->Latitude, 10);
    EXPECT_EQ(toFirst, 1);
    EXPECT_EQ(toOther, 1);
    // The second node is disconnected while the exchange still exists, before it goes out of
    // scope.
    other.SetConnected(false);
}

TEST_F(ConGlobalsTest, PrimaryResendsEveryValueWhenItsListChanges)
{
    Connect();
    // A node joining list 244 after the globals node is connected triggers a resend of all eight
    // values. Latitude comes first, and corrected pressure comes before measured pressure as in
    // live sends.
    RecordingNode late("late", 244, 1, &exchange, nullptr);
    late.SetConnected(true);
    const Sent sent = Decode(late.Received);
    std::vector<int> order;
    for (const auto& [index, value] : sent)
        order.push_back(index);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3, 5, 4, 6, 7}));
    EXPECT_TRUE(logger.logged.empty());  // resends are not logged
    late.SetConnected(false);
}

TEST_F(ConGlobalsTest, SettingsComeFromTheRegistry)
{
    // Values are written before Connect, so loading on connect reads them. 1700 clamps to 1600, an
    // integer Density falls back to 1.047, and offset 5 with height 100 gives the same 1016.8 as
    // the earlier test.
    reg.WriteFloat("System", "VOS", 1700);        // clamped
    reg.WriteFloat("System", "Latitude", -12.5);
    reg.WriteInteger("System", "Density", 3);     // wrong type: the default
    reg.WriteFloat("System", "BaroOffset", 5);
    reg.WriteFloat("System", "BaroHeight", 100);
    reg.WriteInteger("Sidebar", "NumSerInputs", 3);
    reg.WriteString("Sidebar", "TextBox2", "Depth");
    reg.WriteString("Sidebar", "Icon1FileName", "boat.ico");
    reg.WriteInteger("Sidebar", "Icon1IconIndex", 4);
    reg.WriteInteger("Sidebar", "SerInput7", 12);
    reg.WriteBool("GPS", "LLtoEN", true);
    reg.WriteInteger("GPS", "Ellipsoid", 0x1203);  // the low byte is kept
    reg.WriteInteger("GPS", "SetTimeMsg", 5);
    Counter boxes(globals->Lists[TConGlobals::glTextBoxes]);
    Counter icons(globals->Lists[TConGlobals::glIcons]);
    Connect();
    EXPECT_EQ(globals->SoundSpeed, 1600);
    EXPECT_EQ(globals->Latitude, -12.5);
    EXPECT_EQ(globals->Density, 1.047);
    EXPECT_NEAR(globals->CorrectedPressure, 1016.8, 1e-9);
    EXPECT_EQ(globals->NumSerInputs, 3);
    EXPECT_EQ(globals->TextBoxes[2], "Depth");
    EXPECT_EQ(globals->Icons[1].FileName, "boat.ico");
    EXPECT_EQ(globals->Icons[1].IconIndex, 4);
    EXPECT_EQ(globals->SerInputs[7], 12);
    EXPECT_TRUE(globals->LLtoEN);
    EXPECT_EQ(globals->Ellipsoid, 3);
    EXPECT_EQ(globals->SetTimeMsg, 5);
    // Loading notifies the text-box list 8 times and the icon list 3 times.
    EXPECT_EQ(boxes.count, 8);
    EXPECT_EQ(icons.count, 3);
    EXPECT_EQ(globals->Node, 244);
    EXPECT_EQ(globals->Priority, 255);
    EXPECT_EQ(globals->AppClass, 17);
    EXPECT_TRUE(globals->IsPrimary());
    // Out-of-range slots are refused: text box 9, icon 3 and serial input -1 all return false.
    EXPECT_FALSE(globals->LoadTextBox(9));
    EXPECT_FALSE(globals->LoadIcon(3));
    EXPECT_FALSE(globals->LoadSerInput(-1));

    // Replaying a log's settings leaves the clock alone.
    TRegistryCtrl replay;
    // A registry at the replay path puts LoadSettings in replay mode, and SetTimeMsg stays 0 even
    // though the key holds 5.
    replay.SetRegPath(TConGlobals::kReplayRegPath);
    replay.WriteInteger("GPS", "SetTimeMsg", 5);
    TConGlobals replaying;
    replaying.RegCtrl = &replay;
    EXPECT_TRUE(replaying.LoadSettings());
    EXPECT_TRUE(replaying.ReplayMode);
    EXPECT_EQ(replaying.SetTimeMsg, 0);
}

TEST_F(ConGlobalsTest, NoConnectionWithoutRegistryOrKey)
{
    // Connecting needs both a registry and a non-empty Key; without either, the node stays
    // unconnected with node 0, and loading a text box fails.
    TConGlobals noRegistry;
    noRegistry.Connection = &exchange;
    noRegistry.SetConnected(true);
    EXPECT_FALSE(noRegistry.Connected);
    globals->Key.clear();
    globals->SetConnected(true);
    EXPECT_FALSE(globals->Connected);
    EXPECT_EQ(globals->Node, 0);
    EXPECT_FALSE(globals->LoadTextBox(1));
}

TEST_F(ConGlobalsTest, AuxDataFeedsTheParsersWithinTheMessage)
{
    Connect();
    Counter aux(globals->AuxDataList);
    struct Case {
        const char* what;
        TConMsgBuffer msg;
        std::string text;
        int notified;
    } cases[] = {
        {"whole text", AuxMessage("12.5M", 5), "12.5M", 1},
        {"length past the message", AuxMessage("HDG,123", 500), "HDG,123", 1},
        {"shorter length", AuxMessage("12.5Mxyz", 5), "12.5M", 1},
        {"no length field", TConMsgBuffer(16), "12.5M", 0},
        {"zero length clears", AuxMessage("ignored", 0), "", 0},
    };
    for (Case& c : cases) {
        // Sets type 8 here because the bare 16-byte buffer was built without one.
        c.msg.SetMsgType(8);
        aux.count = 0;
        logger.logged.clear();
        globals->Write(c.msg);
        EXPECT_EQ(globals->AuxText, c.text) << c.what;
        EXPECT_EQ(aux.count, c.notified) << c.what;
        EXPECT_EQ(int(logger.logged.size()), c.notified) << c.what;
    }
    // The aux processor parses "12.5M" into a valid altitude of 12.5.
    globals->Write(AuxMessage("12.5M", 5));
    EXPECT_TRUE(globals->AuxProcessor.AltitudeValid);
    EXPECT_EQ(globals->AuxProcessor.Altitude, 12.5);
}

// A program connected over loopback sets the sound speed while the exchange logs: the log
// read back holds the value as the node applied it, once.
TEST(ConGlobalsOverSockets, ValueFromAProgramIsLogged)
{
    testsupport::TempDir dir;
    TRegistryCtrl reg;
    reg.SetRegPath("\\SOFTWARE\\Brenlowe\\GlobalsOverSockets\\");
    // The log file stores a snapshot of this registry key, so it needs at least one value.
    reg.WriteString("Settings", "Name", "globals");  // the log's registry snapshot
    TConExchange exchange;
    // Port 0 lets the system choose a free port, which is read back through ListeningPort for the
    // peer.
    exchange.ServerSocket->SetPort(0);
    exchange.ServerSocket->Address = QHostAddress::LocalHost;
    exchange.SetActive(true);
    ASSERT_TRUE(exchange.ServerSocket->Listening());
    TConGlobals globals;
    globals.RegCtrl = &reg;
    globals.Connection = &exchange;
    globals.SetConnected(true);
    ASSERT_TRUE(globals.Connected);
    TLogger logger;
    logger.RegCtrl = &reg;
    logger.Connection = &exchange;
    logger.Loaded();
    logger.DataFileName = dir.file("Globals.Z5LOG");
    logger.StartLogging();
    ASSERT_TRUE(logger.IsLogging());

    z5test::ScriptedPeer peer(exchange.ServerSocket->ListeningPort());
    ASSERT_TRUE(peer.Open());
    peer.Connect(30, 10, 3, rcBasic);
    // Waits until the exchange has a list for the peer's node 30 before sending it anything.
    ASSERT_TRUE(testsupport::WaitFor([&] { return exchange.NodeList(30) != nullptr; }));
    const TConMsgBuffer sent = GlobalMessage(0, 1512.5);
    peer.Raw(std::span(sent.data(), sent.size()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return globals.SoundSpeed == 1512.5; }));
    // Logging is stopped before the file is read so every record is written out.
    logger.StopLogging();
    peer.Close();

    const testlog::LogFile f = testlog::Read(testsupport::ReadFile(dir.file("Globals.Z5LOG")));
    ASSERT_EQ(f.error, "");
    Sent logged;
    // Records are filtered like Logged: 24 bytes with type 60. Exactly one (0, 1512.5) record
    // shows the value was logged once.
    for (const std::string& r : f.records) {
        const auto* p = reinterpret_cast<const uint8_t*>(r.data());
        if (r.size() == 24 && p[12] == 60)
            logged.emplace_back(p[15], platform::bytes::GetF64LE(p + 16));
    }
    EXPECT_EQ(logged, (Sent{{0, 1512.5}}));
    // The globals node disconnects before the exchange shuts down.
    globals.SetConnected(false);
    exchange.Shutdown();
}

TEST(GlobalsDefs, CurrentInstanceFollowsCreationAndDestruction)
{
    // Initialize creates a default instance that stays current until another TConGlobals is
    // constructed.
    GlobalsDefs::Initialize();
    TConGlobals* def = GlobalsDefs::DefaultGlobals();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), def);
    // Defaults only: no registry, no exchange, nothing sent.
    EXPECT_EQ(def->SoundSpeed, 1475);
    EXPECT_FALSE(def->Connected);
    // The first new instance becomes current, and a later one does not replace it. Destroying the
    // later one leaves it current, and destroying it restores the default.
    auto second = std::make_unique<TConGlobals>();
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), second.get());
    auto third = std::make_unique<TConGlobals>();
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), second.get());
    third.reset();
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), second.get());
    second.reset();
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), def);
    // Finalize clears both the default and the current pointer.
    GlobalsDefs::Finalize();
    EXPECT_EQ(GlobalsDefs::DefaultGlobals(), nullptr);
    EXPECT_EQ(GlobalsDefs::CurrentGlobals(), nullptr);
}

}  // namespace
