/*
 * Drives z5::GhostHead without sockets or a real clock: the fixture captures client replies,
 * packets toward the head and alive notifications in vectors, and fixes the time of day. Head-side
 * records go in through Write and client requests through ClientMessage. Each message is built
 * byte by byte, with the length at 0, node at 10, type at 12 and sequence at 13. DataTimer and
 * TimerTick are called directly, so pacing, queueing, reassembly, combining and resampling can be
 * checked against exact bytes.
 */
#include "platform/Bytes.h"
#include "Z5Controls/GhostHead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Serves both as the head's own node and as the node byte of every built message; replies echo it
// at offsets 10, 11 or 14.
constexpr uint8_t kNode = 21;

// A message of size bytes (cut short when size is below the 15 head bytes).
Bytes Message(uint8_t type, size_t size, uint8_t seq = 0x80)
{
    // At least 15 bytes are allocated so the head fields can be written before the resize cuts
    // back. For example, size 12 keeps the node bytes at 10 and 11 but drops type and sequence,
    // and the length word is written only when two bytes remain.
    Bytes m(std::max<size_t>(size, 15));
    m[10] = kNode;
    m[11] = 3;
    m[12] = type;
    // The default 0x80 is the form of an unsegmented message; the segmented test uses 0x00 for the
    // first part and 0x81 for the last.
    m[13] = seq;
    m[14] = 3;
    m.resize(size);
    if (size >= 2)
        platform::bytes::PutLE16(m.data(), uint16_t(size));
    return m;
}

TConMsg View(const Bytes& b) { return TConMsg(b.data(), b.size()); }

struct Ping {
    uint16_t range = 500;
    uint16_t bearing = 100;
    uint8_t step = 2;
    uint16_t flags = 0x0001;
    Bytes data = {10, 20, 30, 40};
    uint16_t left = 1, right = 2;
};

Bytes HeadData(const Ping& p)
{
    // 46 fixed bytes plus one per sample. The word at 15 counts from offset 15 to the end, so 4
    // samples give a 50-byte message with 35 there; byte 17 is the head type the decoder checks.
    Bytes m = Message(2, 46 + p.data.size());
    platform::bytes::PutLE16(m.data() + 15, uint16_t(31 + p.data.size()));
    m[17] = 2;
    platform::bytes::PutLE16(m.data() + 20, p.flags);
    platform::bytes::PutLE16(m.data() + 22, p.range);
    platform::bytes::PutLE16(m.data() + 37, p.left);
    platform::bytes::PutLE16(m.data() + 39, p.right);
    m[41] = p.step;
    platform::bytes::PutLE16(m.data() + 42, p.bearing);
    platform::bytes::PutLE16(m.data() + 44, uint16_t(p.data.size()));
    std::copy(p.data.begin(), p.data.end(), m.begin() + 46);
    return m;
}

// A head command 29 carrying a parameter block.
Bytes Params(const std::array<uint8_t, 67>& block, size_t size = 83)
{
    // 15 head bytes, the command byte at 15 and the 67-byte block at 16 make 83; resizing
    // afterwards lets tests send truncated commands with a matching length word.
    Bytes m = Message(19, 83);
    m[15] = 29;
    std::copy(block.begin(), block.end(), m.begin() + 16);
    m.resize(size);
    if (size >= 2)
        platform::bytes::PutLE16(m.data(), uint16_t(size));
    return m;
}

// Offsets are within the 67-byte block, so Range lands at message offset 37; each setter returns
// the block so calls chain.
struct ClientBlock {
    std::array<uint8_t, 67> b{};
    ClientBlock& Range(uint16_t v) { return Put(21, v); }
    ClientBlock& Bins(uint16_t v) { return Put(39, v); }
    ClientBlock& Step(uint8_t v) { b[36] = v; return *this; }
    ClientBlock& Combine() { b[1] |= 0x02; return *this; }
    ClientBlock& Put(size_t at, uint16_t v) { platform::bytes::PutLE16(b.data() + at, v); return *this; }
};

class GhostHeadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // written holds what goes to the client and packets what goes toward the head; the fixed
        // time of day makes alive messages byte-exact.
        head.WriteToClient = [this](const TConMsg& m) { written.emplace_back(m.data(), m.data() + m.size()); };
        head.SendPacket = [this](const TConMsg& m) { packets.emplace_back(m.data(), m.data() + m.size()); };
        head.AliveSent = [this] { ++listChanges; };
        head.MsOfDay = [] { return uint32_t(0x01020304); };
    }
    // The real head's user data (and version) arrive through the exchange.
    void HeadInfo()
    {
        head.Write(View(Message(1, 26)));
        head.Write(View(Message(6, 265)));
    }
    void Client(const Bytes& m) { head.ClientMessage(View(m)); }
    void Request() { Client(Message(25, 15)); }

    z5::GhostHead head{kNode};
    std::vector<Bytes> written;
    std::vector<Bytes> packets;
    int listChanges = 0;
};

TEST_F(GhostHeadTest, PreparedMessages)
{
    // The prepared reply's length word 0x060B is 1547, the size a reply reaches when 60000 bins
    // are clamped in ResamplingEdges.
    const Bytes replyHead(head.ReplyMsg.begin(), head.ReplyMsg.begin() + 22);
    EXPECT_EQ(replyHead, (Bytes{0x0B, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, kNode, 0xFF, 2, 0x80, kNode, 0, 0, 2, 16, 0,
                                0x07, 0x20}));
    head.SendAlive();
    ASSERT_EQ(written.size(), 1u);
    // The alive goes from 0xFF to kNode as type 4, carries the fixed time of day little-endian in
    // bytes 16 to 19 (04 03 02 01), and has state 0x40 in byte 22.
    EXPECT_EQ(written[0], (Bytes{23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, kNode, 4, 0x80, kNode, 0, 4, 3, 2, 1, 0, 0,
                                 0x40}));
    EXPECT_EQ(listChanges, 1);
}

TEST_F(GhostHeadTest, NothingIsAnsweredBeforeUserData)
{
    head.Write(View(Message(1, 26)));  // version alone is not enough
    Client(Message(23, 15));
    Client(Message(24, 15));
    // Requests 23, 24 and 25 are all dropped until user data arrives: no packets, no outstanding
    // request and no data timer.
    Request();
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(head.Outstanding, 0u);
    EXPECT_FALSE(head.DataTimerActive());
}

TEST_F(GhostHeadTest, VersionAndUserDataAnsweredAndHeadStateFollows)
{
    Bytes version = Message(1, 40);  // longer than a version record: cut to 26
    version[20] = 7;
    version[30] = 9;
    head.Write(View(version));
    head.Write(View(Message(6, 100)));  // shorter than a user-data record: kept as it is
    // Request 23 sends the stored version and 24 the stored user data through SendPacket, in that
    // order.
    Client(Message(23, 15));
    Client(Message(24, 15));
    ASSERT_EQ(packets.size(), 2u);
    Bytes expectedVersion(version.begin(), version.begin() + 26);
    // Only the low length byte changes, since the original 40 already had a zero high byte.
    expectedVersion[0] = 26;
    EXPECT_EQ(packets[0], expectedVersion);
    EXPECT_EQ(packets[1], Message(6, 100));

    struct Step {
        Bytes msg;
        uint8_t state;
    } steps[] = {
        {Message(24, 15), 0xC0},                                // user data sent
        {Params(ClientBlock().Range(500).b), 0x80},             // the client's block
        {Params(ClientBlock().b, 82), 0x80},                    // too short: ignored
        {Message(16, 15), 0x40},                                // reboot
    };
    // State carries over from step to step, so the 82-byte command keeping 0x80 shows it was
    // ignored; clearing written first leaves one alive to read byte 22 from.
    for (const Step& s : steps) {
        Client(s.msg);
        written.clear();
        head.SendAlive();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0][22], s.state);
    }
}

TEST_F(GhostHeadTest, DataRequestsAreAnsweredAtTheClientsRate)
{
    HeadInfo();
    Client(Params(ClientBlock().Range(500).Bins(2).b));
    head.Write(View(HeadData(Ping{})));
    Ping second;
    second.bearing = 200;
    second.data = {1, 2, 3, 4};
    head.Write(View(HeadData(second)));
    Request();
    Request();
    Request();
    EXPECT_EQ(head.Outstanding, 2u);
    ASSERT_TRUE(head.DataTimerActive());
    EXPECT_EQ(head.DataTimerInterval(), 50);

    // Each tick answers one outstanding request, and the timer stops once Outstanding reaches
    // zero.
    head.DataTimer();
    EXPECT_TRUE(head.DataTimerActive());
    head.DataTimer();
    EXPECT_FALSE(head.DataTimerActive());
    EXPECT_EQ(head.Outstanding, 0u);
    ASSERT_EQ(written.size(), 2u);
    // Equal ranges, 4 samples onto 2 bins: scale 2 takes samples 0 and 2.
    const Bytes& r = written[0];
    // 46 fixed bytes plus 2 bins; the word at 15 is 31 + 2 = 33, and the ping's range and bearing
    // are copied through.
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(platform::bytes::GetLE16(r.data()), 48);
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 15), 33);
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 22), 500);
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 42), 100);
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 44), 2);
    EXPECT_EQ(Bytes(r.begin() + 46, r.end()), (Bytes{10, 30}));
    EXPECT_EQ(Bytes(written[1].begin() + 46, written[1].end()), (Bytes{1, 3}));
    EXPECT_EQ(platform::bytes::GetLE16(written[1].data() + 42), 200);

    // A reply went out since the last tick: no alive on this one, one on the next.
    head.TimerTick();
    EXPECT_EQ(written.size(), 2u);
    head.TimerTick();
    EXPECT_EQ(written.size(), 3u);
}

TEST_F(GhostHeadTest, DataTimerInterval)
{
    struct Case {
        uint16_t range;
        bool runs;
        int interval;
    } cases[] = {{500, true, 50}, {10, true, 1}, {9, false, 0}, {0, false, 0}, {0xC000 + 500, true, 4965}};
    // The intervals match the whole 16-bit range divided by 10 with the remainder dropped. So 500
    // gives 50, 10 gives 1, 9 gives 0 and no timer, and 0xC000 + 500 = 49652 gives 4965.
    for (const Case& c : cases) {
        // Each case gets a fresh head given only user data, which is enough for a request to
        // count.
        z5::GhostHead h(kNode);
        h.Write(View(Message(6, 265)));
        h.ClientMessage(View(Params(ClientBlock().Range(c.range).Bins(2).b)));
        h.ClientMessage(View(Message(25, 15)));
        EXPECT_EQ(h.DataTimerActive(), c.runs) << c.range;
        if (c.runs) {
            EXPECT_EQ(h.DataTimerInterval(), c.interval) << c.range;
        }
        // The request is counted even when no timer runs, as for ranges 9 and 0.
        EXPECT_EQ(h.Outstanding, 1u);
    }
}

TEST_F(GhostHeadTest, QueueKeepsTheNewest101Pings)
{
    // The 150 pings carry bearings 0 to 149; keeping the newest 101 leaves 150 - 101 = 49 at the
    // front.
    for (uint16_t i = 0; i < 150; ++i) {
        Ping p;
        p.bearing = i;
        head.Write(View(HeadData(p)));
    }
    ASSERT_EQ(head.Queue.size(), 101u);
    EXPECT_EQ(platform::bytes::GetLE16(head.Queue.front().data() + 42), 49);
    // Records that fail the decoder never reach the queue.
    Bytes bad = HeadData(Ping{});
    bad[17] = 5;  // unknown head type
    head.Write(View(bad));
    // The back is still bearing 149, so the rejected record was not appended.
    EXPECT_EQ(platform::bytes::GetLE16(head.Queue.back().data() + 42), 149);
}

TEST_F(GhostHeadTest, SegmentedHeadDataIsReassembledFirst)
{
    const Bytes whole = HeadData(Ping{});
    // The 35 bytes after the head are split 20 and 15, and each part gets its own 15-byte head,
    // with sequence 0x00 on the first and 0x81 on the last.
    Bytes first = Message(2, 15 + 20, 0x00), last = Message(2, 15 + (whole.size() - 15 - 20), 0x81);
    std::copy(whole.begin() + 15, whole.begin() + 35, first.begin() + 15);
    std::copy(whole.begin() + 35, whole.end(), last.begin() + 15);
    head.Write(View(first));
    EXPECT_TRUE(head.Queue.empty());
    head.Write(View(last));
    ASSERT_EQ(head.Queue.size(), 1u);
    EXPECT_EQ(Bytes(head.Queue.front().begin() + 15, head.Queue.front().end()), Bytes(whole.begin() + 15, whole.end()));
}

TEST_F(GhostHeadTest, CombiningModeCoversMinStepWithinTheSector)
{
    HeadInfo();
    std::array<uint8_t, 67> exchange{};
    platform::bytes::PutLE16(exchange.data() + 23, 6000);  // a sector through 0: 6000..400
    platform::bytes::PutLE16(exchange.data() + 25, 400);
    exchange[0] = 0x02;
    Bytes cmd = Params(exchange);
    // The exchange block arrives from the head side through Write and the client block through
    // ClientMessage; both shape the combined reply.
    head.Write(View(cmd));
    Client(Params(ClientBlock().Range(500).Bins(4).Step(4).Combine().b));
    EXPECT_EQ(head.MinStep, 4);
    struct P {
        uint16_t bearing;
        Bytes data;
    } pings[] = {{3000, {90, 90, 90, 90}}, {6100, {1, 9, 1, 9}}, {50, {5, 5, 5, 5}}, {60, {7, 7, 7, 7}}};
    for (const P& p : pings) {
        Ping ping;
        ping.bearing = p.bearing;
        ping.data = p.data;
        ping.flags = 0x0041;
        head.Write(View(HeadData(ping)));
    }
    Request();
    head.DataTimer();
    ASSERT_EQ(written.size(), 1u);
    const Bytes& r = written[0];
    // 3000 lies outside and is dropped; 6100 and 50 cover the step; 60 stays queued.
    EXPECT_EQ(Bytes(r.begin() + 46, r.end()), (Bytes{5, 9, 5, 9}));
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 42), 50);
    EXPECT_EQ(r[41], 4);
    EXPECT_EQ(platform::bytes::GetLE16(r.data() + 20), 0x2007);  // bit 1 from the exchange block
    EXPECT_EQ(head.Queue.size(), 1u);
}

TEST_F(GhostHeadTest, OnePingModeTakesThePingsFlagsAndThePairChosen)
{
    HeadInfo();
    ClientBlock c;
    c.Range(500).Bins(4);
    c.Put(3, 0x1111).Put(5, 0x2222).Put(7, 0x3333).Put(9, 0x4444);
    c.b[51] = 0xA1, c.b[52] = 0xA2, c.b[53] = 0xB1, c.b[54] = 0xB2, c.b[55] = 0xC1, c.b[56] = 0xC2;
    c.Put(59, 0xD1D1).Put(61, 0xD2D2).Put(37, 0xEEEE);
    for (bool second : {false, true}) {
        // Bit 0x80 of block byte 0 picks the second value of each pair the reply copies; written
        // is cleared each round so only this round's reply is read.
        c.b[0] = second ? 0x80 : 0;
        Client(Params(c.b));
        Ping p;
        p.flags = 0x0105;
        p.left = 0x0102;
        p.right = 0x0304;
        head.Write(View(HeadData(p)));
        written.clear();
        Request();
        head.DataTimer();
        ASSERT_EQ(written.size(), 1u);
        const Bytes& r = written[0];
        EXPECT_EQ(platform::bytes::GetLE16(r.data() + 20), 0x0105);
        EXPECT_EQ(platform::bytes::GetLE32(r.data() + 24), second ? 0x44443333u : 0x22221111u);
        EXPECT_EQ(r[28], second ? 0xC2 : 0xC1);
        EXPECT_EQ(platform::bytes::GetLE16(r.data() + 29), second ? 0xD2D2 : 0xD1D1);
        EXPECT_EQ(r[31], second ? 0xA2 : 0xA1);
        EXPECT_EQ(r[32], second ? 0xB2 : 0xB1);
        EXPECT_EQ(platform::bytes::GetLE16(r.data() + 35), 0xEEEE);
        // The ping's left and right words come through unchanged: written little-endian, 0x0102
        // and 0x0304 read as bytes 2, 1, 4, 3.
        EXPECT_EQ(Bytes(r.begin() + 37, r.begin() + 41), (Bytes{2, 1, 4, 3}));
    }
}

TEST_F(GhostHeadTest, ResamplingEdges)
{
    struct Case {
        const char* what;
        uint16_t clientRange, bins, pingRange;
        Bytes data;
        Bytes expected;  // the first bins of the reply
        uint16_t len;
    } cases[] = {
        {"same range", 500, 4, 500, {1, 2, 3, 4}, {1, 2, 3, 4}, 50},
        {"half the range", 250, 4, 500, {1, 2, 3, 4}, {1, 1, 2, 2}, 50},
        {"twice the range", 1000, 4, 500, {1, 2, 3, 4}, {1, 3, 0, 0}, 50},
        {"ping range 0 merges nothing", 500, 4, 0, {1, 2, 3, 4}, {0, 0, 0, 0}, 50},
        {"huge scale", 16383, 3, 1, {7, 8, 9, 9}, {7, 0, 0}, 49},
        {"bins clamped", 500, 60000, 500, {1, 2}, {1, 1}, 1547},
    };
    // With half the client range, each ping sample fills two bins, giving {1,1,2,2}; with twice
    // the range, every other sample is taken and the remaining bins stay 0.
    for (const Case& c : cases) {
        z5::GhostHead h(kNode);
        Bytes reply;
        // Each case uses its own head and keeps only the latest reply; the fixture's head is not
        // used here.
        h.WriteToClient = [&](const TConMsg& m) { reply.assign(m.data(), m.data() + m.size()); };
        h.Write(View(Message(6, 265)));
        h.ClientMessage(View(Params(ClientBlock().Range(c.clientRange).Bins(c.bins).b)));
        Ping p;
        p.range = c.pingRange;
        p.data = c.data;
        h.Write(View(HeadData(p)));
        h.ClientMessage(View(Message(25, 15)));
        h.DataTimer();
        // The reply length is 46 plus the bin count: 50 for 4 bins, 49 for 3, and 1547 when 60000
        // bins are clamped to 1501.
        ASSERT_EQ(reply.size(), c.len) << c.what;
        EXPECT_EQ(Bytes(reply.begin() + 46, reply.begin() + 46 + long(c.expected.size())), c.expected) << c.what;
        EXPECT_EQ(platform::bytes::GetLE16(reply.data() + 44), c.len - 46) << c.what;
    }
}

TEST_F(GhostHeadTest, RebootKeepsTheTimerAndDisconnectStopsIt)
{
    HeadInfo();
    Client(Params(ClientBlock().Range(500).Bins(2).b));
    head.Write(View(HeadData(Ping{})));
    Request();
    // Reboot (type 16) empties the queue and the outstanding count but leaves the data timer
    // running.
    Client(Message(16, 15));
    EXPECT_EQ(head.Outstanding, 0u);
    EXPECT_TRUE(head.Queue.empty());
    EXPECT_TRUE(head.DataTimerActive());
    head.DataTimer();  // nothing queued: no reply, the timer keeps running
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(head.DataTimerActive());
    head.Disconnected();
    EXPECT_FALSE(head.DataTimerActive());
}

TEST_F(GhostHeadTest, ShortMessagesChangeNothing)
{
    HeadInfo();
    ClientBlock c;
    c.Range(500).Bins(2).Step(9);
    for (size_t size : {size_t(0), size_t(12), size_t(15), size_t(16), size_t(82)})
        Client(Params(c.b, size));
    // Every size below the 83-byte parameter command, from 0 to 82, leaves ClientParams all zero.
    EXPECT_EQ(head.ClientParams, (std::array<uint8_t, 67>{}));
    Bytes user = Message(19, 31);
    user[15] = 1;
    // A 31-byte command 1 changes nothing from either side; at 32 bytes from the client, byte 31
    // lands in ExchangeParams[66].
    head.Write(View(user));
    Client(user);
    EXPECT_EQ(head.ExchangeParams, (std::array<uint8_t, 67>{}));
    user = Message(19, 32);
    user[15] = 1;
    user[31] = 0x5A;
    Client(user);
    EXPECT_EQ(head.ExchangeParams[66], 0x5A);
    // A type 2 record one byte short of the 15-byte head is never queued.
    head.Write(View(Message(2, 14)));
    EXPECT_TRUE(head.Queue.empty());

    // Records too short to be messages are not kept, so never sent on as packets.
    z5::GhostHead fresh(kNode);
    fresh.SendPacket = [this](const TConMsg& m) { packets.emplace_back(m.data(), m.data() + m.size()); };
    for (size_t size : {size_t(2), size_t(13), size_t(14)}) {
        fresh.Write(View(Message(6, size)));
        fresh.Write(View(Message(1, size)));
    }
    EXPECT_FALSE(fresh.HaveHeadInfo);
    // A 15-byte user-data record is already long enough to be kept and answered.
    fresh.Write(View(Message(6, 15)));
    fresh.ClientMessage(View(Message(23, 15)));  // no version kept: nothing to send
    fresh.ClientMessage(View(Message(24, 15)));
    packets.clear();
    fresh.ClientMessage(View(Message(24, 14)));  // not a whole request
    EXPECT_TRUE(packets.empty());
}

}  // namespace
