#include "app/ReceivePath.h"

#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CutCase {
    const char* name;
    bool kp;
    char eventChar;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string leftover;
};

// Feeds the chunks one read at a time, cutting after each as the window does.
std::vector<std::string> Feed(app::RxFramer& f, const CutCase& c)
{
    std::vector<std::string> out;
    for (const std::string& chunk : c.chunks) {
        f.Append(chunk);
        while (f.Extract(c.kp, c.eventChar))
            out.push_back(f.RxLine());
        f.Trim();
    }
    return out;
}

TEST(RxFramer, CutsLinesAndFramesAcrossReads)
{
    const CutCase cases[] = {
        {"two replies and a partial", false, '\n', {"A1.0M\r\nB2.0M\r\nC"}, {"A1.0M\r\n", "B2.0M\r\n"}, "C"},
        {"line split across reads", false, '\n', {"A1", ".0", "M\r", "\n"}, {"A1.0M\r\n"}, ""},
        {"carriage return as event char", false, '\r', {"A1.0M\r\nB2"}, {"A1.0M\r"}, "\nB2"},
        {"T line in line mode", false, '\n', {"T00A3B2\r\n"}, {"T00A3B2\r\n"}, ""},
        {"frames with junk", true, '\n', {"00T00A3B2\r\nT00A3B3"}, {"T00A3B2", "T00A3B3"}, ""},
        {"frame split", true, '\n', {"T00A", "3B2"}, {"T00A3B2"}, ""},
        {"noise then split frames", true, '\n', {"xx\r\n", "zzT0", "0A3B2\r\nT0", "0A3B3\r\n"},
         {"T00A3B2", "T00A3B3"}, "\r\n"},
        {"several frames in one read", true, '\n', {"T000001T000002T000003T0"},
         {"T000001", "T000002", "T000003"}, "T0"},
        {"garbage without T stays", true, '\n', {"12345678"}, {}, "12345678"},
        {"frame of exactly seven, CR LF kept until next cut", true, '\n', {"T00A3B2\r\n"}, {"T00A3B2"}, "\r\n"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        app::RxFramer f;
        EXPECT_EQ(Feed(f, c), c.lines);
        EXPECT_EQ(f.Pending(), c.leftover);
    }
}

TEST(RxFramer, BoundsBytesThatNeverFormALine)
{
    std::vector<std::string> debug;
    platform::SetDebugHook([&](std::string_view, std::string_view text) { debug.emplace_back(text); });
    app::RxFramer f;
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {  // 1.25 MiB without a line end
        f.Append(block);
        while (f.ExtractLine('\n')) {
        }
        f.Trim();
    }
    EXPECT_EQ(f.PendingSize(), app::RxFramer::kMaxPending);
    EXPECT_EQ(f.DroppedTotal(), 20u * block.size() - app::RxFramer::kMaxPending);
    EXPECT_FALSE(debug.empty());

    // The newest bytes survive, and a line end completes a line from them.
    f.Append("y\r\nA1.0M\r\n");
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.RxLine().size(), app::RxFramer::kMaxPending + 3);
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.RxLine(), "A1.0M\r\n");
    platform::SetDebugHook({});

    f.Append("abc");
    f.Clear();
    EXPECT_EQ(f.PendingSize(), 0u);
}

// An input overflow after the bytes appended: the partial line or frame at the end lost
// its rest and is dropped; whole ones not yet cut stay, and the next bytes start afresh.
TEST(RxFramer, OverrunDropsOnlyThePartialLineOrFrame)
{
    const struct {
        const char* name;
        bool kp;
        std::string before, after;  // appended before and after the overrun, nothing cut between
        std::vector<std::string> lines;
        size_t dropped;
    } cases[] = {
        {"partial line", false, "12.3", "4.56M\r\n", {"4.56M\r\n"}, 4},
        {"whole lines stay", false, "A1.0M\r\nB2.0M\r\nC3", "D4.0M\r\n", {"A1.0M\r\n", "B2.0M\r\n", "D4.0M\r\n"}, 2},
        {"nothing partial", false, "A1.0M\r\n", "B2.0M\r\n", {"A1.0M\r\n", "B2.0M\r\n"}, 0},
        {"nothing at all", false, "", "B2.0M\r\n", {"B2.0M\r\n"}, 0},
        {"partial frame", true, "T0000", "0AT00000B", {"T00000B"}, 5},
        {"whole frames stay", true, "xT00000AT00000BT0", "T00000C", {"T00000A", "T00000B", "T00000C"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::RxFramer f;
        f.Append(c.before);
        EXPECT_EQ(f.Overrun(c.kp, '\n'), c.dropped);
        f.Append(c.after);
        std::vector<std::string> lines;
        while (f.Extract(c.kp, '\n'))
            lines.push_back(f.RxLine());
        EXPECT_EQ(lines, c.lines);
    }

    // After a line was cut, only what follows it counts.
    app::RxFramer f;
    f.Append("A1.0M\r\nB2");
    ASSERT_TRUE(f.ExtractLine('\n'));
    EXPECT_EQ(f.Overrun(false, '\n'), 2u);
    EXPECT_EQ(f.PendingSize(), 0u);
    EXPECT_FALSE(f.ExtractLine('\n'));
}

TEST(RxFramer, RoutesByModeNotByReplyForm)
{
    constexpr uint8_t valid = 1, node = 3;  // flags
    struct Case {
        TAltMode mode;
        uint8_t flags, nodeNo, nodes;
        app::TReplyRoute route;
    };
    const uint8_t AC = 0b101;
    const Case cases[] = {
        {amFreeRunning, valid, 0, AC, app::TReplyRoute::FreeRun},      // free-running line
        {amFreeRunning, node, 2, AC, app::TReplyRoute::FreeRun},       // node reply in free-running mode
        {amFreeRunning, 2, 2, AC, app::TReplyRoute::None},             // rejected node reply
        {amASCIIInterrogate, node, 0, AC, app::TReplyRoute::Node},          // A in {A, C}
        {amASCIIInterrogate, node, 2, AC, app::TReplyRoute::Node},          // C
        {amASCIIInterrogate, node, 1, AC, app::TReplyRoute::None},          // B not listened to
        {amASCIIInterrogate, valid, 0, AC, app::TReplyRoute::None},         // free-running line in ASCII mode
        {amASCIIInterrogate, node, 0, 0, app::TReplyRoute::None},           // empty set
        {amZInterrogate, valid, 0, AC, app::TReplyRoute::Z},            // T frame, DBT, free-running
        {amZInterrogate, node, 4, 0, app::TReplyRoute::Z},              // node reply in Z mode
        {amZInterrogate, 0, 0, AC, app::TReplyRoute::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.mode) << "/" << int(c.flags) << "/" << int(c.nodeNo));
        EXPECT_EQ(app::RouteReply(c.mode, c.flags, c.nodeNo, c.nodes), c.route);
    }
}

}  // namespace
