// Published node properties by name as text: the kinds, the text of each kind both ways,
// the names and info replies, and the requests of a connected program over loopback.
#include "RecordingNode.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "Z5Controls/ConClientSocket.h"
#include "Z5Controls/ConExchange.h"
#include "Z5Controls/ConExchangeServerSocket.h"
#include "Z5Controls/ConGlobals.h"
#include "Z5Controls/RemoteProperties.h"
#include "Z5Controls/Z5Errors.h"
#include "components/Timers.h"
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using testsupport::WaitFor;

namespace probe {

// A node with a property of every kind (in a namespace, which the wire never shows).
class TProbeNode : public TConNode {
    Q_OBJECT
    Q_CLASSINFO("Z5Events", "OnProbe")
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(short Small MEMBER Small)
    Q_PROPERTY(uchar Byte MEMBER Byte)
    Q_PROPERTY(char Letter MEMBER Letter)
    Q_PROPERTY(QChar Wide MEMBER Wide)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(Color Shade MEMBER Shade)
    Q_PROPERTY(Options Opts READ OptsValue WRITE SetOpts)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(float Single MEMBER Single)
    Q_PROPERTY(QString Text MEMBER Text)
    Q_PROPERTY(QByteArray Raw MEMBER Raw)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(int Fixed READ FixedValue)
    Q_PROPERTY(QString alias MEMBER Alias)
public:
    // Shade is written and read by these enumerator names, matched without regard to letter case
    // ("blue" sets Blue); an unknown name such as Purple is refused.
    enum Color { Red, Green, Blue };
    Q_ENUM(Color)
    enum Option { OptA = 1, OptB = 2, OptC = 4 };
    // Options is a flag set. Opts is written as a list of names, with or without brackets, and
    // read back joined by commas in bit order, so "[OptC, OptB]" reads as "OptB,OptC" and an empty
    // set reads as "".
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    using TConNode::TConNode;
    int Count = 0;
    short Small = 0;
    uchar Byte = 0;
    // Letter starts as 'A', so its info reply shows the character code 65; as a tkChar it is
    // written and read as a number.
    char Letter = 'A';
    // Wide starts at code 0x20AC, which the info reply shows in decimal as 8364; values above the
    // 16-bit range, such as 70000, are refused.
    QChar Wide = QChar(0x20AC);
    bool Flag = false;
    Color Shade = Green;
    Options Opts = OptA;
    // This starting value gives the info reply "Ratio,43.2,tkFloat".
    double Ratio = 43.2;
    float Single = 0.5f;
    QString Text = "text";
    QByteArray Raw = "raw";
    qint64 Big = 0;
    // The property for Alias is spelled in lower case, which shows that the names list sorts
    // without regard to letter case.
    QString Alias;
    // Fixed has only a getter, so it is listed and read, but a remote write to it is ignored.
    int FixedValue() const { return 7; }
    Options OptsValue() const { return Opts; }
    void SetOpts(Options value) { Opts = value; }
};

}  // namespace probe

using probe::TProbeNode;

TEST(RemoteProperties, KindNamesAndTheNamesOfANode)
{
    // TypeKindNames is checked only at a few positions; these names end each info reply.
    EXPECT_EQ(TypeKindNames[0], "tkUnknown");
    EXPECT_EQ(TypeKindNames[7], "tkClass");
    EXPECT_EQ(TypeKindNames[10], "tkLString");
    EXPECT_EQ(TypeKindNames[17], "tkDynArray");

    TConNode plain;
    // The names text is the class name followed by the property names, joined by commas; a plain
    // node has only these base properties.
    EXPECT_EQ(z5::NamesText(&plain), "TConNode,Connection,Key,Name,RegCtrl,Tag,TimeNow,TimerList");
    // Letter case ignored in the order; the namespace is not part of the class name; no
    // events and nothing of QObject's own.
    TProbeNode probeNode;
    EXPECT_EQ(z5::NamesText(&probeNode),
              "TProbeNode,alias,Big,Byte,Connection,Count,Fixed,Flag,Key,Letter,Name,Opts,Ratio,Raw,RegCtrl,"
              "Shade,Single,Small,Tag,Text,TimeNow,TimerList,Wide");

    // tkAny takes properties of every kind, events included, so OnProbe, declared only through the
    // Z5Events class info, appears with kind tkMethod.
    const TPropInfoList all(&probeNode, z5::tkAny);
    // Find ignores letter case, so "onprobe" finds the event declared as OnProbe.
    const z5::TPropInfo* event = all.Find("onprobe");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Kind, tkMethod);
    ASSERT_NE(all.Find("OnWrite"), nullptr);
    // objectName belongs to QObject and is kept out of the list, although the Name property reads
    // the same value.
    EXPECT_EQ(all.Find("objectName"), nullptr);
    struct KindCase {
        const char* name;
        TTypeKind kind;
    };
    // Every integer width maps to tkInteger except qint64, which is tkInt64. bool is an
    // enumeration, QString and QByteArray are both tkLString, and a pointer property is tkClass.
    for (const KindCase& c : {KindCase{"Count", tkInteger}, {"Small", tkInteger}, {"Byte", tkInteger},
                              {"Letter", tkChar}, {"Wide", tkWChar}, {"Flag", tkEnumeration},
                              {"Shade", tkEnumeration}, {"Opts", tkSet}, {"Ratio", tkFloat}, {"Single", tkFloat},
                              {"Text", tkLString}, {"Raw", tkLString}, {"Big", tkInt64}, {"Connection", tkClass},
                              {"Name", tkLString}, {"Tag", tkInteger}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(all.Find(c.name), nullptr);
        EXPECT_EQ(all.Find(c.name)->Kind, c.kind);
    }
    // A list of one kind.
    const TPropInfoList sorted(&probeNode, z5::KindBit(tkInteger));
    // KindBit builds a mask for one kind. The integer properties are Byte, Count, Fixed, Small and
    // Tag, five in all, kept in sorted order.
    ASSERT_EQ(sorted.Count(), 5);
    EXPECT_EQ(sorted.PropName(0), "Byte");
    EXPECT_EQ(sorted.PropName(4), "Tag");
}

TEST(RemoteProperties, InfoTextOfEachKindOfProperty)
{
    TConExchange exchange;
    TTimerList timers;
    TProbeNode node;
    // Key, Connection, TimerList and the object name are set so that the replies below carry them.
    node.Key = "System";
    node.Connection = &exchange;
    node.TimerList = &timers;
    node.setObjectName("Probe");
    struct Case {
        const char* name;
        const char* info;
    };
    // Each reply is name, value and kind joined by commas. An object property adds the class name
    // of what it points to and leaves the value empty, an event has an empty value, and an unknown
    // name gives empty text.
    const Case cases[] = {
        {"Key", "Key,System,tkLString"},
        {"Tag", "Tag,0,tkInteger"},
        {"Name", "Name,Probe,tkLString"},
        {"Connection", "Connection,,tkClass,TConExchange"},
        {"TimerList", "TimerList,,tkClass,TTimerList"},
        {"TimeNow", ""},  // an object property holding nothing
        {"OnWrite", "OnWrite,,tkMethod"},
        {"OnProbe", "OnProbe,,tkMethod"},
        {"Nothing", ""},
        {"Flag", "Flag,False,tkEnumeration"},
        {"Shade", "Shade,Green,tkEnumeration"},
        {"Opts", "Opts,OptA,tkSet"},
        {"Letter", "Letter,65,tkChar"},
        {"Wide", "Wide,8364,tkWChar"},
        {"Ratio", "Ratio,43.2,tkFloat"},
        {"Big", "Big,0,tkInt64"},
        {"Fixed", "Fixed,7,tkInteger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(z5::InfoText(&node, c.name), c.info);
    }
}

TEST(RemoteProperties, TheGlobalSettingsNodeAsProgramsSeeIt)
{
    TConExchange exchange;
    TConGlobals globals;
    globals.Connection = &exchange;
    // The global settings node adds no properties of its own to the base set, and its Key already
    // reads System without being set.
    EXPECT_EQ(z5::NamesText(&globals), "TConGlobals,Connection,Key,Name,RegCtrl,Tag,TimeNow,TimerList");
    EXPECT_EQ(z5::InfoText(&globals, "Key"), "Key,System,tkLString");
    EXPECT_EQ(z5::InfoText(&globals, "Tag"), "Tag,0,tkInteger");
    EXPECT_EQ(z5::InfoText(&globals, "Connection"), "Connection,,tkClass,TConExchange");
    EXPECT_EQ(z5::InfoText(&globals, "OnWrite"), "OnWrite,,tkMethod");
}

TEST(RemoteProperties, ValuesWrittenAsTextAndReadBack)
{
    // The decimal separator is a process-wide setting, so each test that formats floats sets it
    // first.
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        const char* name;
        const char* written;
        const char* read;  // nullptr: the write fails and the value stays
    };
    // Each failing write is out of range or cannot be parsed: 2147483648 is one past the int
    // maximum, 40000 is past 32767 for a short, 256 is past a byte, and 1E39 is past the float
    // maximum. "4x", "maybe" and "x" do not parse. 9007199254740993 is 2^53+1, which a double
    // cannot hold exactly, so its exact round trip shows that int64 text does not pass through
    // double.
    const Case cases[] = {
        {"Count", "42", "42"},
        {"Count", "-2147483648", "-2147483648"},
        {"Count", "2147483648", nullptr},
        {"Count", "4x", nullptr},
        {"Small", "-300", "-300"},
        {"Small", "40000", nullptr},
        {"Byte", "255", "255"},
        {"Byte", "256", nullptr},
        {"Letter", "90", "90"},
        {"Letter", "300", nullptr},
        {"Wide", "937", "937"},
        {"Wide", "70000", nullptr},
        {"Flag", "true", "True"},
        {"Flag", "FALSE", "False"},
        {"Flag", "maybe", nullptr},
        {"Shade", "blue", "Blue"},
        {"Shade", "Purple", nullptr},
        {"Opts", "OptA,OptC", "OptA,OptC"},
        {"Opts", "[OptB]", "OptB"},
        {"Opts", "[OptC, OptB]", "OptB,OptC"},
        {"Opts", "[]", ""},
        {"Opts", "OptZ", nullptr},
        {"Ratio", "1.5E-7", "1.5E-7"},
        {"Ratio", "1475", "1475"},
        {"Ratio", "x", nullptr},
        {"Single", "0.25", "0.25"},
        {"Single", "1E39", nullptr},
        {"Text", "hello", "hello"},
        {"Raw", "bytes\xb0", "bytes\xb0"},
        {"Big", "9007199254740993", "9007199254740993"},
        {"Big", "-9223372036854775808", "-9223372036854775808"},
        {"Key", "Other", "Other"},
        {"Name", "Renamed", "Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.written);
        // A fresh node for each case keeps an earlier write from affecting the next. before is
        // read first, so a failed write can be shown to leave the value unchanged.
        TProbeNode node;
        const std::string before = node.GetRemoteProperty(c.name);
        if (c.read) {
            EXPECT_NO_THROW(node.SetRemoteProperty(c.name, c.written));
            EXPECT_EQ(node.GetRemoteProperty(c.name), c.read);
        } else {
            EXPECT_THROW(node.SetRemoteProperty(c.name, c.written), z5::EPropertyConvert);
            EXPECT_EQ(node.GetRemoteProperty(c.name), before);
        }
    }
    TProbeNode flags;
    flags.SetRemoteProperty("Opts", "OptB,OptC");
    // Writing Opts as text goes through SetOpts, so the member holds the OR of the named bits, 2 |
    // 4 = 6.
    EXPECT_EQ(int(flags.Opts), TProbeNode::OptB | TProbeNode::OptC);
    // Read-only, object, event and unknown names are left alone without an error.
    TProbeNode node;
    // Each of these names is skipped silently: Fixed has no setter, Connection holds an object,
    // OnWrite is an event and Unknown names nothing.
    for (const char* name : {"Fixed", "Connection", "OnWrite", "Unknown"})
        EXPECT_NO_THROW(node.SetRemoteProperty(name, "1"));
    EXPECT_EQ(node.GetRemoteProperty("Fixed"), "7");
    // Fixed still reads 7 after the write of "1", and Connection holds nothing on this node, so it
    // reads as empty.
    EXPECT_EQ(node.GetRemoteProperty("Connection"), "");

    // The user's decimal separator, both ways.
    platform::NumberFormat::SetDecimalSeparator(',');
    // With ',' as the separator, "2,5" parses to 2.5 and reads back as "2,5", while "2.5" is
    // refused.
    node.SetRemoteProperty("Ratio", "2,5");
    EXPECT_EQ(node.Ratio, 2.5);
    EXPECT_EQ(node.GetRemoteProperty("Ratio"), "2,5");
    EXPECT_THROW(node.SetRemoteProperty("Ratio", "2.5"), z5::EPropertyConvert);
    // The separator is restored so that later tests in the process see '.' again.
    platform::NumberFormat::SetDecimalSeparator('.');
}

TEST(RemoteProperties, FloatsInGeneralFormat)
{
    platform::NumberFormat::SetDecimalSeparator('.');
    struct Case {
        double value;
        const char* text;
    };
    // These cases show up to 15 significant digits and an exponent with a capital E:
    // 123456789012345 has 15 digits and stays whole, while 1e15 would need 16 and becomes 1E15.
    // 0.00001 stays fixed, while 0.000001 becomes 1E-6. 999999999999999.9 rounds at 15 digits to
    // 1000000000000000 and so also prints as 1E15.
    const Case cases[] = {
        {1475, "1475"},
        {43.2, "43.2"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {0, "0"},
        {-0.5, "-0.5"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {123456789012345, "123456789012345"},
        {1e15, "1E15"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {999999999999999.9, "1E15"},
        {-1e-10, "-1E-10"},
        {1.25e300, "1.25E300"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(z5::FloatToText(c.value), c.text);
    }
}

namespace {

// An exchange on an ephemeral port with a probe node under 30 and a program connected as 30.
class PropertyAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The listening port is read back by ListeningPort when the peer is made, and the exchange
        // listens on loopback only.
        exchange.ServerSocket->SetPort(0);
        exchange.ServerSocket->Address = QHostAddress::LocalHost;
        // The exchange is activated and the target connected before the peer is created, because
        // the peer needs the listening port and the target must already be under node 30.
        exchange.SetActive(true);
        target.Node = 30;
        target.Priority = 5;
        target.Connection = &exchange;
        target.CanConnect = true;
        target.Key = "System";
        target.SetConnected(true);
        peer = std::make_unique<z5test::ScriptedPeer>(exchange.ServerSocket->ListeningPort());
        ASSERT_TRUE(peer->Open());
        peer->Connect(30, 1, 0, rcBasic);
        // Setup stops here if the control reply expected for node 30 never comes.
        ASSERT_TRUE(peer->WaitFor("ctl 4 30 0"));
        // Errors reported while requests are handled are collected here so that tests can count
        // them.
        z5::SetErrorHook([this](QObject*, const std::exception& e) { errors.emplace_back(e.what()); });
    }
    void TearDown() override
    {
        // The hook is cleared first because its lambda captures this fixture; then the peer closes
        // before the exchange shuts down.
        z5::SetErrorHook(nullptr);
        peer.reset();
        exchange.Shutdown();
    }
    // The request's string reply, or "" when a request sent behind it is answered without one.
    std::string Ask(uint8_t type, const std::string& text)
    {
        // Received entries are cleared so that only replies to this request are searched.
        peer->received.clear();
        // The names request carries no text, so it goes as a bare control record; every other
        // request sends its text as a string message.
        if (type == ctGetPropertyNames)
            peer->Control(type, 30);
        else
            peer->Text(type, 30, text);
        // Waiting for the reply to a second request on node 99 relies on replies arriving in
        // order, so any string reply to the first request is already recorded.
        peer->Control(ctAppClass, 99);
        EXPECT_TRUE(peer->WaitFor("ctl 2 99 0"));
        // The first string entry is returned whole, including its "str <type> <node>" prefix.
        for (const std::string& entry : peer->received)
            if (entry.rfind("str ", 0) == 0)
                return entry;
        return "";
    }

    TConExchange exchange;
    TProbeNode target;
    std::unique_ptr<z5test::ScriptedPeer> peer;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(PropertyAccess, ListReadAndSetOverTcp)
{
    // Over the connection, the replies are the texts that NamesText and InfoText give locally,
    // behind the reply type and the node.
    EXPECT_EQ(Ask(ctGetPropertyNames, ""), "str 11 30 " + z5::NamesText(&target));
    EXPECT_EQ(Ask(ctGetPropertyInfo, "Key"), "str 12 30 Key,System,tkLString");
    EXPECT_EQ(Ask(ctGetPropertyInfo, "Connection"), "str 12 30 Connection,,tkClass,TConExchange");
    EXPECT_EQ(Ask(ctGetPropertyInfo, "OnWrite"), "str 12 30 OnWrite,,tkMethod");
    // Unknown names and object properties that hold nothing get no reply at all, not an empty
    // string.
    EXPECT_EQ(Ask(ctGetPropertyInfo, "NoSuchThing"), "");
    EXPECT_EQ(Ask(ctGetPropertyInfo, "TimeNow"), "");

    struct SetCase {
        const char* request;
        const char* text;
    };
    // A set request is the name, then the value after a comma or space. An unquoted value ends at
    // the next space; a quoted value may contain commas, and doubled quotes stand for one.
    // Anything after the value is ignored. The cases run in order, so the last one shows that a
    // name with no value keeps the previous text.
    const SetCase sets[] = {
        {"Text,hello world", "hello"},
        {"Text \"hello, world\"", "hello, world"},
        {"Text,\"say \"\"hi\"\"\",ignored", "say \"hi\""},
        {"Text", "say \"hi\""},  // no value: nothing happens
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Ask(ctSetProperty, c.request), "");  // no reply
        EXPECT_EQ(target.Text.toStdString(), c.text);
    }
    EXPECT_TRUE(errors.empty());
    // A bad value goes to the error hook and leaves the property.
    target.Count = 5;
    // 99999999999 does not fit an int, so the conversion fails. The failure reaches the error hook
    // instead of a reply, and Count stays 5.
    Ask(ctSetProperty, "Count,99999999999");
    EXPECT_EQ(target.Count, 5);
    ASSERT_EQ(errors.size(), 1u);
    // The connection keeps working after the failure, and a valid value is applied.
    Ask(ctSetProperty, "Count,12");
    EXPECT_EQ(target.Count, 12);
}

TEST_F(PropertyAccess, RepliesFromTheProgramReachTheTarget)
{
    std::vector<std::string> got;
    target.OnRemotePropertyNames = [&](TConNode* sender, TNodes nd, const std::string& text) {
        // Checking sender against &target shows the reply is handed to the target node itself,
        // along with the node number it arrived on.
        got.push_back((sender == &target ? "names " : "? ") + std::to_string(nd) + " " + text);
    };
    target.OnRemotePropertyInfo = [&](TConNode*, TNodes nd, const std::string& text) {
        got.push_back("info " + std::to_string(nd) + " " + text);
    };
    peer->Text(ctPropertyNames, 30, "TFar,A,B");
    peer->Text(ctPropertyInfo, 30, "A,1,tkInteger");
    // Replies are handled as events arrive, so the test waits for both before checking their
    // order.
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::string>{"names 30 TFar,A,B", "info 30 A,1,tkInteger"}));
}

TEST_F(PropertyAccess, TheTargetIsTheLastNodeThatIsNotAClient)
{
    // A second node on 30, with a lower priority, is connected after the fixture's target.
    TProbeNode later;
    later.Node = 30;
    later.Priority = 0;
    later.Connection = &exchange;
    later.CanConnect = true;
    later.Key = "Later";
    later.SetConnected(true);
    // The answer comes from the node connected last, even though its priority of 0 is below the
    // target's 5.
    EXPECT_EQ(Ask(ctGetPropertyInfo, "Key"), "str 12 30 Key,Later,tkLString");
    later.SetConnected(false);
    target.SetConnected(false);
    // Only client nodes left under 30: no reply.
    EXPECT_EQ(Ask(ctGetPropertyNames, ""), "");
    EXPECT_EQ(Ask(ctGetPropertyInfo, "Key"), "");
}

#include "RemotePropertiesTest.moc"
