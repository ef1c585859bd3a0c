/*
 * Tests how the socket processor frames traffic through a fake connection. Control records go out
 * as "#", four hex digits of length and a 23-byte record, with Len written back into the caller's
 * record. String messages get a 4-byte head and a size limit. Received control payloads are padded
 * to 23 bytes or dropped before OnMessage sees them.
 */
#include "FakeConnection.h"

#include "Z5Controls/ConSocketProcessor.h"

#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using z5test::Bytes;
using z5test::FlushPosted;
using z5test::Frame;

namespace {
std::string Str(std::span<const uint8_t> p) { return std::string(reinterpret_cast<const char*>(p.data()), p.size()); }
}  // namespace

TEST(ConSocketProcessor, RecordsGoOutWithTheirExactBytes)
{
    struct Case {
        const char* name;
        TConControlMsg msg;
        std::string payload;
    };
    // Len starts at 0 because SendControl fills it in; the value bytes default to zero.
    auto rec = [](uint8_t node, uint8_t type, std::array<uint8_t, 3> value = {}) {
        TConControlMsg m;
        m.Len = 0;  // SendControl sets it
        m.Node = node;
        m.ControlType = type;
        m.Value = value;
        return m;
    };
    TConControlMsg connect = rec(12, ctConnect, {200, 17, 3});
    for (int i = 0; i < 16; ++i)
        connect.ClientGuid[size_t(i)] = uint8_t(0xA0 + i);
    std::string guid;
    for (int i = 0; i < 16; ++i)
        guid += char(0xA0 + i);
    // Each record starts with length 0x17 (23), node, type and value bytes. Connect also carries
    // its 16 GUID bytes, so 7 + 16 = 23, while the others are zero-padded to 23.
    const std::vector<Case> cases = {
        {"close", rec(7, ctClose), Bytes({0x17, 0, 7, 7}) + std::string(19, '\0')},
        {"connect", connect, Bytes({0x17, 0, 12, 1, 200, 17, 3}) + guid},
        {"app class", rec(9, ctAppClass, {25, 0, 0}), Bytes({0x17, 0, 9, 2, 25}) + std::string(18, '\0')},
        {"connected", rec(9, ctConnected, {25, 0, 0}), Bytes({0x17, 0, 9, 3, 25}) + std::string(18, '\0')},
        {"primary", rec(9, ctPrimary, {1, 0, 0}), Bytes({0x17, 0, 9, 4, 1}) + std::string(18, '\0')},
        {"priority", rec(0, ctPriority, {128, 0, 0}), Bytes({0x17, 0, 0, 5, 128}) + std::string(18, '\0')},
    };
    // Cases are copied because SendControl writes Len into the record it is given.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnection conn;
        TConSocketProcessor proc(nullptr, &conn);
        proc.SendControl(c.msg);
        EXPECT_EQ(c.msg.Len, 23);
        EXPECT_EQ(conn.written, "#0017" + c.payload);
    }
}

TEST(ConSocketProcessor, StringMessages)
{
    std::vector<std::string> lines;
    // Debug lines are collected to count the warning for text that is too long; the hook is
    // cleared afterwards.
    platform::SetDebugHook([&](std::string_view, std::string_view text) { lines.emplace_back(text); });
    struct Case {
        const char* name;
        std::string text;
        std::string wire;
    };
    const std::string text18 = "Name,Value,Kind,Cl";
    // 18 text characters plus the 4-byte head make 22, sent as "#0016". 65527 is the longest text:
    // 65527 + 4 = 65531 = "#FFFB". One byte more sends nothing and logs one debug line.
    const std::vector<Case> cases = {
        {"eighteen characters", text18, "#0016" + Bytes({0x16, 0, 5, 12}) + text18},
        {"empty text sends nothing", "", ""},
        {"longest text", std::string(65527, 'a'), "#FFFB" + Bytes({0xFB, 0xFF, 5, 12}) + std::string(65527, 'a')},
        {"one byte too long", std::string(65528, 'a'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        FakeConnection conn;
        TConSocketProcessor proc(nullptr, &conn);
        proc.SendStringMsg(ctPropertyInfo, 5, c.text);
        EXPECT_EQ(conn.written, c.wire);
        EXPECT_EQ(lines.size(), c.text.size() > 65527 ? 1u : 0u);
    }
    platform::SetDebugHook(nullptr);

    // MsgString takes Len minus the 4-byte head: Len 4 gives "", Len 7 gives 3 bytes, and Len 40
    // is clipped to the 2 bytes present.
    const std::string len4 = Bytes({4, 0, 5, 12});
    EXPECT_EQ(TConSocketProcessor::MsgString(std::span(reinterpret_cast<const uint8_t*>(len4.data()), 4)), "");
    const std::string msg = Bytes({7, 0, 5, 12}) + "abcdef";  // Len says 3 text bytes
    EXPECT_EQ(TConSocketProcessor::MsgString(std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())),
              "abc");
    const std::string longer = Bytes({40, 0, 5, 12}) + "ab";  // Len past the bytes present
    EXPECT_EQ(
        TConSocketProcessor::MsgString(std::span(reinterpret_cast<const uint8_t*>(longer.data()), longer.size())),
        "ab");
}

TEST(ConSocketProcessor, ReceivedControlPayloadsAreNormalised)
{
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> expected;
    };
    const std::string text = "Range";
    // Short records are zero-padded to 23 bytes, e.g. 5 + 18 or 4 + 19. Three bytes cannot carry a
    // type and are dropped, and the string-message record is passed at its own length.
    const std::vector<Case> cases = {
        {"full record", Bytes({0x17, 0, 3, 5, 9}) + std::string(18, '\0'),
         {Bytes({0x17, 0, 3, 5, 9}) + std::string(18, '\0')}},
        {"short record is zero-padded", Bytes({5, 0, 3, 5, 9}), {Bytes({5, 0, 3, 5, 9}) + std::string(18, '\0')}},
        {"four bytes", Bytes({4, 0, 3, 7}), {Bytes({4, 0, 3, 7}) + std::string(19, '\0')}},
        {"too short to carry a type", Bytes({3, 0, 3}), {}},
        {"string message", Bytes({9, 0, 3, 9}) + text, {Bytes({9, 0, 3, 9}) + text}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnection conn;
        TConSocketProcessor proc(nullptr, &conn);
        std::vector<std::string> got;
        proc.OnMessage = [&](TSocketPacketProcessor* sender, std::span<const uint8_t> p) {
            EXPECT_EQ(sender, &proc);
            got.push_back(Str(p));
        };
        conn.Feed(Frame('#', c.payload));
        proc.ReadFromSocket(&conn);
        EXPECT_EQ(got, c.expected);
    }
    // Without a message handler control packets are dropped.
    FakeConnection conn;
    TConSocketProcessor proc(nullptr, &conn);
    conn.Feed(Frame('#', Bytes({0x17, 0, 3, 5}) + std::string(19, '\0')));
    proc.ReadFromSocket(&conn);
    EXPECT_EQ(proc.RxCount, 0);

    // Decoding a 7-byte connect record fills node, type and value, and leaves the absent GUID
    // bytes zero.
    const auto decoded = TConControlMsg::Decode(std::span(reinterpret_cast<const uint8_t*>("\x17\x00\x0C\x01\xC8\x11\x03"), 7));
    EXPECT_EQ(decoded.Node, 12);
    EXPECT_EQ(decoded.ControlType, ctConnect);
    EXPECT_EQ(decoded.Value, (std::array<uint8_t, 3>{{200, 17, 3}}));
    EXPECT_EQ(decoded.ClientGuid, (std::array<uint8_t, 16>{}));
}
