/*
 * Tests base node behaviour using recording nodes on a basic exchange. It covers connecting only
 * when CanConnect is set and an exchange exists, registering once, joining a timer list, and which
 * exchange announces a node that was handed on. It also covers disconnecting on destruction,
 * deferred deletion, header layout and time sources, and a location read from the registry that is
 * frozen while connected.
 */
#include "RecordingNode.h"

#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/ConNode.h"

#include "components/RegistryCtrl.h"
#include "components/Timers.h"
#include "platform/DateTime.h"

#include <QCoreApplication>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// An exchange that hands every node it is given to another exchange, as an exchange does
// for a node that lives on another machine.
class HandingExchange : public TBasicConExchange {
public:
    // Target must be set before any node connects; the node is repointed to it and registered only
    // there.
    TBasicConExchange* Target = nullptr;
    void AddNode(TConNode* node, TNodes nd) override
    {
        node->Connection = Target;
        Target->AddNode(node, nd);
    }
};

}  // namespace

TEST(ConNode, ConnectingRegistersOnceAndOnlyWhenAllowed)
{
    TBasicConExchange x;
    Log log;
    x.OnConNodeConnected = [&](TBasicConExchange*, bool c) { log.push_back(c ? "connected" : "disconnected"); };
    RecordingNode a("A", 4, 1, &x, &log);
    a.CanConnect = false;
    // With CanConnect false the request is refused. Once it is allowed, a second
    // SetConnected(true) does nothing, so the list holds one node and each notice appears once.
    a.SetConnected(true);
    EXPECT_FALSE(a.Connected);
    EXPECT_FALSE(a.IsRegistered());

    a.CanConnect = true;
    a.SetConnected(true);
    a.SetConnected(true);
    EXPECT_EQ(x.NodeList(4)->Count(), 1);
    EXPECT_EQ(log, (Log{"A list 4", "connected", "A connected"}));
    log.clear();

    RecordingNode idle("I", 5, 1, &x, &log);
    // Disconnecting a node that never connected logs nothing.
    idle.SetConnected(false);
    EXPECT_TRUE(log.empty());

    // A plain node with no Connection cannot connect and is not primary.
    TConNode loose;
    loose.CanConnect = true;
    loose.SetConnected(true);  // no exchange: nothing
    EXPECT_FALSE(loose.Connected);
    EXPECT_FALSE(loose.IsPrimary());
}

TEST(ConNode, TimerClientJoinsTheListOnlyWhenSet)
{
    TBasicConExchange x;
    TTimerList timers;
    int ticks = 0;
    struct TickNode : RecordingNode {
        using RecordingNode::RecordingNode;
        // The counter pointer is set after construction and must be set before any tick.
        int* ticks = nullptr;
        void TimerTick(QObject*) override { ++*ticks; }
    };
    TickNode withList("T", 3, 1, &x, nullptr);
    withList.ticks = &ticks;
    withList.TimerList = &timers;
    TickNode without("U", 3, 1, &x, nullptr);
    without.ticks = &ticks;
    // Only the node with a TimerList becomes a timer client. Disconnecting removes it, so the
    // later Timer() call adds no tick.
    withList.SetConnected(true);
    without.SetConnected(true);
    EXPECT_EQ(timers.ClientCount(), 1);
    timers.Timer();
    EXPECT_EQ(ticks, 1);
    withList.SetConnected(false);
    EXPECT_EQ(timers.ClientCount(), 0);
    timers.Timer();
    EXPECT_EQ(ticks, 1);
}

TEST(ConNode, ConnectedNoticeComesFromTheExchangeThatTookTheNode)
{
    struct Case {
        bool targetDirect;
        Log expected;
    };
    // When the target exchange connects directly, it announces the node; otherwise neither
    // exchange does. Either way the node is registered on the target and leaves it on disconnect.
    const Case cases[] = {
        {true, {"target connected"}},
        {false, {}},
    };
    for (const auto& c : cases) {
        HandingExchange home;
        TBasicConExchange target;
        home.Target = &target;
        target.DirectConnect = c.targetDirect;
        Log log;
        home.OnConNodeConnected = [&](TBasicConExchange*, bool) { log.push_back("home connected"); };
        target.OnConNodeConnected = [&](TBasicConExchange*, bool) { log.push_back("target connected"); };
        RecordingNode a("A", 9, 1, &home, nullptr);
        a.SetConnected(true);
        EXPECT_EQ(log, c.expected);
        EXPECT_TRUE(target.IsRegistered(&a));
        a.SetConnected(false);
        EXPECT_FALSE(target.IsRegistered(&a));
    }
}

TEST(ConNode, DestructionDisconnectsAndPostedFreeDeletes)
{
    TBasicConExchange x;
    Log log;
    RecordingNode stays("S", 2, 1, &x, &log);
    stays.SetConnected(true);
    {
        RecordingNode goes("G", 2, 5, &x, nullptr);
        goes.SetConnected(true);
        log.clear();
    }
    // When G is destroyed while connected, it leaves list 2, S receives these notices, and one
    // node remains.
    EXPECT_EQ(log, (Log{"S disconnected", "S list 2"}));
    EXPECT_EQ(x.NodeList(2)->Count(), 1);

    auto* freed = new RecordingNode("F", 3, 1, &x, nullptr);
    QPointer<TConNode> watch(freed);
    freed->SetConnected(true);
    // PostFree unregisters the node at once, so list 3 is gone after the first event pass, while
    // deletion waits for the DeferredDelete pass that the QPointer watches.
    freed->PostFree();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(x.NodeList(3), nullptr);  // unregistered at once
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST(ConNode, MessageHeaderAndTime)
{
    TConNode node;
    node.Node = 12;
    uint8_t buf[26];
    // Filling with 0xEE shows which header bytes are written. The result has 26 as 0x1A at byte 0,
    // zeros through byte 9, 0xFF at byte 10, node 12 at bytes 11 and 14, type 4 at byte 12 and
    // 0x80 at byte 13.
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    node.InitMsgHeader(buf, 26);
    node.InitMsgBodyHead(std::span(buf + 12, 3), 4);
    const uint8_t expected[15] = {0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0C, 4, 0x80, 12};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buf));

    // NowTime follows the injected source, but MsOfDay gives 0 until a TimeNow clock is set. The
    // source is reset so later tests use the real clock.
    platform::SetNowSource([] { return 46000.25; });
    EXPECT_EQ(node.NowTime(), 46000.25);
    EXPECT_EQ(node.MsOfDay(), 0u);
    platform::SetNowSource(nullptr);
    TTimeNow clock(nullptr, [] { return 5000u; });
    node.TimeNow = &clock;
    EXPECT_EQ(node.MsOfDay(), clock.MsOfDay());
}

TEST(ConNode, LocationFromTheRegistry)
{
    TBasicConExchange x;
    auto* reg = new TRegistryCtrl;
    reg->SetRegPath("\\SOFTWARE\\Dovrane\\Z5Test");
    reg->WriteString("Locations", "LOCAL", "elsewhere");
    reg->WriteString("Locations", "SONAR", "192.168.1.20");
    struct Case {
        std::string name;
        std::string location;
    };
    // LOCAL gives an empty location even though the registry holds a value, SONAR reads its
    // registry value, and a missing name gives an empty location.
    const Case cases[] = {{"LOCAL", ""}, {"SONAR", "192.168.1.20"}, {"MISSING", ""}};
    RecordingNode node("N", 3, 1, &x, nullptr);
    node.RegCtrl = reg;
    for (const auto& c : cases) {
        node.Location = "before";
        node.LoadLocation(c.name);
        EXPECT_EQ(node.Location, c.location) << c.name;
    }
    node.Location = "kept";
    // While connected, SetLocation is ignored; after disconnecting, it applies.
    node.SetConnected(true);
    node.SetLocation("changed");
    EXPECT_EQ(node.Location, "kept");
    node.SetConnected(false);
    node.SetLocation("changed");
    EXPECT_EQ(node.Location, "changed");

    // Deleting the registry component clears RegCtrl, after which LoadLocation leaves the location
    // alone. Both properties can also be read and set by name.
    delete reg;
    EXPECT_EQ(node.RegCtrl, nullptr);
    node.LoadLocation("SONAR");  // without a registry component nothing changes
    EXPECT_EQ(node.Location, "changed");
    EXPECT_EQ(node.property("RegCtrl").value<QObject*>(), nullptr);
    node.setProperty("Connection", QVariant::fromValue<QObject*>(&x));
    EXPECT_EQ(node.Connection, &x);
}
