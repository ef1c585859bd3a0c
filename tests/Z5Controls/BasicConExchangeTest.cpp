/*
 * Tests of TBasicConExchange driven by RecordingNode instances built from a name, a number, a
 * priority, the exchange and an optional event log. Connecting a node puts it in the list of its
 * number. The tests check list order, routing by number and to clients, the order of notices,
 * freeing lists, lists changed by handlers during a walk, deactivation, reports at destruction,
 * pokes and the logger hand-over.
 */
#include "RecordingNode.h"

#include "Z5Controls/BasicConExchange.h"
#include "Z5Controls/Z5Errors.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The names in list order for one number; empty when that number has no list.
std::vector<std::string> Names(const TBasicConExchange& x, TNodes nd)
{
    std::vector<std::string> names;
    if (const TConNodeList* list = x.NodeList(nd)) {
        for (TConNode* node : list->Items)
            names.push_back(static_cast<RecordingNode*>(node)->Name);
    }
    return names;
}

// Logging and replay are plain switches; messages are only counted, and each stored record leaves
// only its byte 10.
class FakeLogger : public z5::IExchangeLogger {
public:
    bool logging = false;
    bool replaying = false;
    int logged = 0;
    std::vector<int> versions;  // DestNode bytes of stored records
    std::vector<int> users;
    bool IsLogging() const override { return logging; }
    bool IsReplaying() const override { return replaying; }
    void LogMessage(const TConMsg&) override { ++logged; }
    void StoreVersionData(const TVersionData& d) override { versions.push_back(d.Bytes[10]); }
    void StoreBBUserData(const TBBUserData& d) override { users.push_back(d.Bytes[10]); }
};

}  // namespace

TEST(BasicConExchange, ListsByPriorityWithTiesBehind)
{
    TBasicConExchange x;
    Log log;
    RecordingNode a("A", 7, 5, &x, nullptr), b("B", 7, 5, &x, nullptr), c("C", 7, 9, &x, nullptr);
    RecordingNode zero("Z", 8, 0, &x, nullptr);
    for (RecordingNode* n : {&a, &b, &c, &zero})
        n->SetConnected(true);
    // The highest priority comes first. A and B tie at 5 and keep the order in which they joined.
    EXPECT_EQ(Names(x, 7), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_TRUE(c.IsPrimary());
    EXPECT_FALSE(a.IsPrimary());
    // A priority of 0 is never primary, even for the only node in its list.
    EXPECT_FALSE(zero.IsPrimary());
    EXPECT_EQ(x.FirstNode(7), &c);

    FakeLogger logger;
    x.Logger = &logger;
    logger.replaying = true;
    // While the logger replays, even the head of the list is not primary.
    EXPECT_FALSE(c.IsPrimary());
    x.Logger = nullptr;

    // A changed priority re-sorts and notifies; the same priority does neither.
    x.OnConNodeListChanged = [&](TBasicConExchange*, TNodes nd) { log.push_back("exchange list " + std::to_string(nd)); };
    // 5 is already A's priority, so there is no re-sort and no notice.
    x.ChangePriority(&a, 5);
    EXPECT_TRUE(log.empty());
    x.ChangePriority(&a, 10);
    EXPECT_EQ(Names(x, 7), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(log, (Log{"exchange list 7"}));
    // Back at 5, A now ties with B and goes behind it, since a node whose priority changes joins
    // the back of its tie.
    x.ChangePriority(&a, 5);
    EXPECT_EQ(Names(x, 7), (std::vector<std::string>{"C", "B", "A"}));
}

TEST(BasicConExchange, RoutesByNumber)
{
    TBasicConExchange x;
    RecordingNode a("A", 7, 9, &x, nullptr), b("B", 7, 5, &x, nullptr), c("C", 9, 5, &x, nullptr);
    RecordingNode zero("Z", 0, 5, &x, nullptr), d("D", 200, 1, &x, nullptr), client("K", 7, 1, &x, nullptr);
    RecordingNode client0("K0", 0, 1, &x, nullptr);
    client.Client = true;
    client0.Client = true;
    for (RecordingNode* n : {&a, &b, &c, &zero, &d, &client, &client0})
        n->SetConnected(true);
    struct Case {
        const char* name;
        TConNode* sender;
        TNodes nd;
        bool firstOnly;
        bool clients;
        std::map<std::string, int> expected;
    };
    // The sender never receives its own message. With first-only, only the list head is written
    // to, and nothing is sent when that head is the sender. Number 0 reaches the nodes of every
    // other number, first-only or not, but not the nodes listed under 0 itself. SendToClients
    // skips nodes that are not clients, including a head that is not a client.
    const std::vector<Case> cases = {
        {"first only, sender first", &a, 7, true, false, {}},
        {"all of a number but the sender", &a, 7, false, false, {{"B", 1}, {"K", 1}}},
        {"first only, other sender", &c, 7, true, false, {{"A", 1}}},
        {"every number", &a, 0, true, false, {{"B", 1}, {"C", 1}, {"D", 1}, {"K", 1}}},
        {"every number, no sender", nullptr, 0, false, false, {{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"K", 1}}},
        {"an empty number", &a, 50, false, false, {}},
        {"clients of a number", &a, 7, false, true, {{"K", 1}}},
        {"clients of list 0", &a, 0, false, true, {{"K0", 1}}},
        {"clients, first only and the first no client", nullptr, 7, true, true, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::map<std::string, int> got;
        for (RecordingNode* n : {&a, &b, &c, &zero, &d, &client, &client0})
            n->OnWrite = [&got](TConNode* sender, const TConMsg&) { ++got[static_cast<RecordingNode*>(sender)->Name]; };
        const TConMsgBuffer msg = TextMessage(tc.nd, "hello");
        if (tc.clients)
            x.SendToClients(tc.sender, tc.nd, msg, tc.firstOnly);
        else
            x.SendToNodes(tc.sender, tc.nd, msg, tc.firstOnly);
        EXPECT_EQ(got, tc.expected);
    }
    EXPECT_EQ(x.AppClassOf(7), 0);
    b.AppClass = 25;
    // AppClassOf picks up B's class although B is not first, while FirstNodeAppClass reads only
    // the head, A, still 0.
    EXPECT_EQ(x.AppClassOf(7), 25);
    EXPECT_EQ(x.FirstNodeAppClass(7), 0);
}

TEST(BasicConExchange, NotificationsRunExchangeFirstThenLastToFirst)
{
    TBasicConExchange x;
    Log log;
    // Declared before the nodes: their destructors still notify the handler that sets it.
    bool listExistedDuringNotice = false;
    x.OnConNodeListChanged = [&](TBasicConExchange*, TNodes nd) { log.push_back("exchange list " + std::to_string(nd)); };
    x.OnConNodeConnected = [&](TBasicConExchange*, bool c) { log.push_back(c ? "exchange connected" : "exchange disconnected"); };
    RecordingNode a("A", 3, 9, &x, &log), b("B", 3, 5, &x, &log), c("C", 4, 5, &x, &log);
    a.SetConnected(true);
    b.SetConnected(true);
    c.SetConnected(true);
    log.clear();
    x.NodeListChanged(3);
    // The exchange handler runs first, then the list runs from last to first, so B before A. C,
    // under number 4, is not told.
    EXPECT_EQ(log, (Log{"exchange list 3", "B list 3", "A list 3"}));
    log.clear();
    x.NotifyConnected(true);
    // A connection notice reaches every node: list 3 from last to first, then list 4.
    EXPECT_EQ(log, (Log{"exchange connected", "B connected", "A connected", "C connected"}));

    // Leaving: the list is announced while it still exists, then freed.
    log.clear();
    x.OnConNodeListChanged = [&](TBasicConExchange*, TNodes nd) {
        log.push_back("exchange list " + std::to_string(nd));
        listExistedDuringNotice = x.NodeList(nd) != nullptr;
    };
    c.SetConnected(false);
    // C's departure is announced to all, C included, before its emptied list 4 is announced and
    // then freed.
    EXPECT_EQ(log, (Log{"exchange disconnected", "B disconnected", "A disconnected", "C disconnected",
                        "exchange list 4"}));
    EXPECT_TRUE(listExistedDuringNotice);
    EXPECT_EQ(x.NodeList(4), nullptr);
}

TEST(BasicConExchange, RemoveNodeFreesEveryEmptyList)
{
    TBasicConExchange x;
    RecordingNode a("A", 3, 9, &x, nullptr);
    a.SetConnected(true);
    x.AddNode(&a, 10);  // listed under a second number too
    x.NodeMap[20] = std::make_unique<TConNodeList>(20);  // an empty list left behind
    int notices = 0;
    x.OnConNodeListChanged = [&](TBasicConExchange*, TNodes) { ++notices; };
    x.RemoveNode(&a);
    // Two notices, one each for lists 3 and 10 that A left. The list at 20, already empty, is
    // freed without a notice.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(x.NodeList(3), nullptr);
    EXPECT_EQ(x.NodeList(10), nullptr);
    EXPECT_EQ(x.NodeList(20), nullptr);
}

TEST(BasicConExchange, HandlersMayChangeTheListsWhileTheyAreWalked)
{
    TBasicConExchange x;
    Log log;
    auto a = std::make_unique<RecordingNode>("A", 5, 9, &x, &log);
    auto b = std::make_unique<RecordingNode>("B", 5, 7, &x, &log);
    auto c = std::make_unique<RecordingNode>("C", 5, 3, &x, &log);
    a->SetConnected(true);
    b->SetConnected(true);
    c->SetConnected(true);
    // C, told first of a change, disconnects itself and its sibling A.
    bool once = false;
    // The flag lets the hook act only once, since the disconnections it makes raise further list
    // notices.
    c->OnListChangedHook = [&] {
        if (once)
            return;
        once = true;
        c->SetConnected(false);
        a->SetConnected(false);
    };
    // C has the lowest priority, so it is told first. The walk survives losing both C and A, and
    // only B is left.
    x.NodeListChanged(5);
    EXPECT_EQ(Names(x, 5), (std::vector<std::string>{"B"}));

    // A node that frees itself and a sibling while a message is delivered.
    a->SetConnected(true);
    c->OnListChangedHook = nullptr;
    c->SetConnected(true);
    log.clear();
    // A is written first (priority 9) and frees itself and B mid-delivery. B must not be written
    // to, while C still is.
    a->OnWriteHook = [&] {
        a.reset();
        b.reset();
    };
    const TConMsgBuffer msg = TextMessage(5, "x");
    x.SendToNodes(nullptr, 5, msg, false);
    EXPECT_EQ(log.front(), "A write");
    EXPECT_EQ(std::count(log.begin(), log.end(), "B write"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "C write"), 1);
    EXPECT_EQ(Names(x, 5), (std::vector<std::string>{"C"}));
}

TEST(BasicConExchange, DeactivationDisconnectsAndRunsPostedWork)
{
    TBasicConExchange x;
    x.SetActive(true);
    Log log;
    RecordingNode a("A", 5, 9, &x, &log);
    a.SetConnected(true);
    // Work the node posted (for instance closing its connection) runs before SetActive returns.
    a.OnConnectedState = [&](TConNode*, TNodes, bool connected) {
        if (!connected)
            QMetaObject::invokeMethod(&a, [&] { log.push_back("posted work"); }, Qt::QueuedConnection);
    };
    // Deactivation disconnects the node, runs the work it queued before returning, and frees list
    // 5.
    x.SetActive(false);
    EXPECT_FALSE(a.Connected);
    EXPECT_EQ(log.back(), "posted work");
    EXPECT_EQ(x.NodeList(5), nullptr);
}

TEST(BasicConExchange, ANodeLeftAtDestructionIsReported)
{
    std::vector<std::string> errors;
    // A collects the report. A is declared before the exchange, so it outlives it while still
    // listed under 12, and the exchange reports the count left in that list.
    z5::SetErrorHook([&](QObject*, const std::exception& e) { errors.emplace_back(e.what()); });
    RecordingNode a("A", 12, 9, nullptr, nullptr);
    {
        TBasicConExchange x;
        x.AddNode(&a, 12);  // listed without being connected through it
    }
    z5::SetErrorHook(nullptr);
    EXPECT_EQ(errors, (std::vector<std::string>{"TBasicConExchange.FreeNodeMap ERROR [12].Count=1 <> 0"}));
}

TEST(BasicConExchange, PokesAndLoggerHandOver)
{
    TBasicConExchange x;
    Log log;
    RecordingNode a("A", 5, 9, &x, &log), b("B", 6, 9, &x, &log);
    a.SetConnected(true);
    b.SetConnected(true);
    x.PokeFirstNode(5);
    b.PokeNode(0, 5);
    x.PokeFirstNode(77);
    // PokeFirstNode(77) finds no list and logs nothing, so the last entries stay B's poke of A
    // and, before it, the exchange's poke.
    EXPECT_EQ(log.back(), "A poked");
    EXPECT_EQ(log[log.size() - 2], "A poked by exchange 5");

    FakeLogger logger;
    x.Logger = &logger;
    const TConMsgBuffer msg = TextMessage(5, "x");
    x.LogMessage(msg);
    // LogMessage reaches the logger only while it is logging.
    EXPECT_EQ(logger.logged, 0);
    logger.logging = true;
    x.LogMessage(msg);
    EXPECT_EQ(logger.logged, 1);
    a.LogStateChanged(1);
    a.LogStateChanged(0);
    // The two state changes together store one version record and one user record. While the
    // logger replays, a further change stores none.
    EXPECT_EQ(logger.versions.size(), 1u);
    EXPECT_EQ(logger.users.size(), 1u);
    logger.replaying = true;
    a.LogStateChanged(0);
    EXPECT_EQ(logger.versions.size(), 1u);
    EXPECT_TRUE(x.IsReplaying());
}
