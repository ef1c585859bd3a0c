/*
 * Exercises the serial input layer piece by piece. ParmrkDecoder turns a stream with termios
 * PARMRK marks into data and counts of line errors and breaks, holding a half-read mark between
 * calls. ByteQueue is a fixed-capacity ring with three pushes: a plain one that stops when full,
 * one that drops the oldest bytes, and one that loses only whole lines. PlanRead and WriteLimitMs
 * turn timeout settings and a byte count into wait limits. The helpers feed the decoder in
 * arbitrary pieces and pre-wrap a queue, so pushes cross its end.
 */
#include "platform/CommDecoder.h"
#include "platform/CommDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::serial;

namespace {
struct Decoded {
    std::string data;
    uint32_t lineErrors = 0;
    uint32_t breaks = 0;
};

// Feeds the input in pieces cut at the given positions.
Decoded DecodeSplit(const std::string& in, std::vector<size_t> cuts)
{
    ParmrkDecoder decoder;
    Decoded d;
    // The input's end closes the last piece. Cuts must rise; with none, the whole input is one
    // piece.
    cuts.push_back(in.size());
    size_t from = 0;
    for (size_t cut : cuts) {
        // One byte more than the piece: a 0xFF held back from the previous piece comes out with
        // this one, so "\xFF" then "A" gives two bytes from a one-byte piece.
        std::string out(cut - from + 1, '\0');
        ParmrkDecoder::Marks marks;
        const size_t n = decoder.Decode(reinterpret_cast<const uint8_t*>(in.data() + from), cut - from,
                                        reinterpret_cast<uint8_t*>(out.data()), marks);
        d.data.append(out, 0, n);
        d.lineErrors += marks.lineErrors;
        d.breaks += marks.breaks;
        from = cut;
    }
    return d;
}
// Fills a queue of 8 whose head was first moved on by 5, so pushes past its end wrap.
void QueueWithHeadMoved(ByteQueue& q, const std::string& queued)
{
    uint8_t buf[5];
    const uint8_t skew[5] = {};
    // Pushing and popping 5 bytes leaves the head at 5 of 8, so bytes queued after it fill 5 to 7
    // and then wrap to 0.
    q.Push(skew, 5);
    q.Pop(buf, 5);
    q.Push(reinterpret_cast<const uint8_t*>(queued.data()), queued.size());
}

}  // namespace

TEST(CommDecoder, MarksDecodeTheSameWhereverTheReadsSplitThem)
{
    // A doubled 0xFF gives one 0xFF, and 0xFF 0x00 0x00 is a break with no data. 0xFF 0x00 X is a
    // line error that keeps X, and 0xFF before any other byte is plain data.
    const struct {
        std::string in;
        std::string data;
        uint32_t lineErrors, breaks;
    } cases[] = {
        {"abc", "abc", 0, 0},
        {std::string("a\xFF\xFF" "b", 4), std::string("a\xFF" "b", 3), 0, 0},
        {std::string("a\xFF\x00\x00" "b", 5), "ab", 0, 1},
        {std::string("a\xFF\x00" "Ab", 5), "aAb", 1, 0},
        {std::string("\xFF\xFF\xFF\x00\x00\xFF\x00\x41", 8), std::string("\xFF" "A", 2), 1, 1},
        {std::string("\xFF" "A", 2), std::string("\xFF" "A", 2), 0, 0},  // not a driver mark: nothing lost
    };
    for (const auto& c : cases) {
        const Decoded whole = DecodeSplit(c.in, {});
        EXPECT_EQ(whole.data, c.data);
        EXPECT_EQ(whole.lineErrors, c.lineErrors);
        EXPECT_EQ(whole.breaks, c.breaks);
        // Every cut point, including ones inside a mark, must give the same data and counts as the
        // whole input.
        for (size_t cut = 1; cut < c.in.size(); ++cut) {
            const Decoded split = DecodeSplit(c.in, {cut});
            EXPECT_EQ(split.data, c.data) << "cut at " << cut;
            EXPECT_EQ(split.lineErrors, c.lineErrors) << "cut at " << cut;
            EXPECT_EQ(split.breaks, c.breaks) << "cut at " << cut;
        }
        // One byte per read.
        std::vector<size_t> every;
        for (size_t cut = 1; cut < c.in.size(); ++cut)
            every.push_back(cut);
        EXPECT_EQ(DecodeSplit(c.in, every).data, c.data);
    }
}

TEST(CommDecoder, ResetForgetsAHalfMark)
{
    ParmrkDecoder decoder;
    ParmrkDecoder::Marks marks;
    uint8_t out[4];
    const uint8_t mark[] = {0xFF};
    EXPECT_EQ(decoder.Decode(mark, 1, out, marks), 0u);
    // Without the reset, 0xFF 0x00 0x41 would be a line error keeping 0x41; after it, both bytes
    // are plain data.
    decoder.Reset();
    const uint8_t zero[] = {0x00, 0x41};
    ASSERT_EQ(decoder.Decode(zero, 2, out, marks), 2u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(marks.lineErrors + marks.breaks, 0u);
}

TEST(CommDecoder, QueueWrapsKeepsOrderAndStopsWhenFull)
{
    ByteQueue q(8);
    std::string taken;
    uint8_t buf[16];
    // 20 rounds of 5 bytes through a queue of 8 carry the head past the end many times, and each
    // round must come back in order.
    for (int round = 0; round < 20; ++round) {
        const uint8_t in[5] = {uint8_t(round), uint8_t(round + 1), uint8_t(round + 2), uint8_t(round + 3), uint8_t(round + 4)};
        ASSERT_EQ(q.Push(in, 5), 5u);
        ASSERT_EQ(q.Pop(buf, 5), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string(reinterpret_cast<const char*>(in), 5));
    }
    const uint8_t many[12] = {};
    EXPECT_EQ(q.Push(many, 12), 8u);
    EXPECT_TRUE(q.Full());
    EXPECT_EQ(q.Push(many, 1), 0u);
    // Shrinking a full queue of 8 to 4 leaves 4 bytes queued.
    q.SetCapacity(4);
    EXPECT_EQ(q.Size(), 4u);
    EXPECT_EQ(q.Pop(buf, 16), 4u);
    EXPECT_EQ(q.Pop(buf, 16), 0u);
}

TEST(CommDecoder, DroppingPushKeepsTheLatestBytes)
{
    // PushDroppingOldest keeps the last 8 of the queued and pushed bytes and returns how many were
    // dropped. For "abc" + "0123456789", 13 bytes: 5 go (the 3 queued and "01") and "23456789"
    // stays.
    const struct {
        std::string queued;  // in a queue of 8, its head moved by 5 so pushes wrap
        std::string pushed;
        std::string kept;
        size_t dropped;
    } cases[] = {
        {"", "abc", "abc", 0},
        {"abcde", "fgh", "abcdefgh", 0},
        {"abcde", "fghij", "cdefghij", 2},
        {"abcdefgh", "i", "bcdefghi", 1},
        {"abc", "0123456789", "23456789", 5},
        {"abc", "01234567", "01234567", 3},
    };
    for (const auto& c : cases) {
        ByteQueue q(8);
        uint8_t buf[16];
        QueueWithHeadMoved(q, c.queued);
        EXPECT_EQ(q.PushDroppingOldest(reinterpret_cast<const uint8_t*>(c.pushed.data()), c.pushed.size()), c.dropped)
            << c.queued << " + " << c.pushed;
        const size_t n = q.Pop(buf, sizeof buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.kept) << c.queued << " + " << c.pushed;
    }
}

// A reader of lines must never get a line that lost bytes: a full queue loses whole lines
// only, and a line too long for the queue is skipped to its end, however it arrives.
TEST(CommDecoder, LineKeepingPushLosesWholeLinesOnly)
{
    const struct {
        const char* name;
        std::string queued;               // in a queue of 8, its head moved by 5 so pushes wrap
        std::vector<std::string> pushes;  // one after the other
        std::string kept;
        // cut counts bytes lost to make room. skipped counts bytes thrown away while still inside
        // a line too long for the queue. skipping says whether such a line is still open after the
        // last push.
        size_t cut, skipped;
        bool skipping;
    } cases[] = {
        {"fits", "ab\n", {"cd"}, "ab\ncd", 0, 0, false},
        {"mid-line: the cut runs on to a line end", "ab\ncd\nef", {"g"}, "cd\nefg", 3, 0, false},
        {"the cut falls on a line end", "\nabcdef", {"gh"}, "abcdefgh", 1, 0, false},
        {"the cut ends in the data", "abcdef", {"g\nhi"}, "hi", 8, 0, false},
        {"data alone past the capacity", "", {"a\nbcdefgh\nij"}, "ij", 10, 0, false},
        {"newest line longer than the queue", "a\nbcdef", {"ghij"}, "", 11, 0, true},
        {"...skipped to its end", "a\nbcdef", {"ghij", "k\nl\n"}, "l\n", 11, 2, false},
        {"queue full of one line", "abcdefgh", {"i"}, "", 9, 0, true},
        {"...skipped over several reads", "abcdefgh", {"i", "jk", "\nxy\n"}, "xy\n", 9, 3, false},
        {"event character alone ends the skip", "abcdefgh", {"i", "\n", "z"}, "z", 9, 1, false},
        // Data that never holds the event character is not lost for ever after one overflow.
        {"a skip ends after a queue's worth, as a new loss", "abcdefgh", {"i", "jklmnop", "qrs"}, "rs", 10, 7, false},
        {"...also within one push", "", {"abcdefghi", "jklmnopqrst"}, "rst", 17, 0, false},
        {"...a line end within the push ends it as skipped", "abcdefgh", {"i", "jklmnopqrstuv\nw"}, "w", 9, 14, false},
    };
    // With "ab\ncd\nef" + "g", one byte of room cuts all of "ab\n" (cut 3). With "abcdefgh" + "i",
    // the 9-byte line cannot fit, so all 9 are cut and skipping starts; a later "jk\n" adds 3
    // skipped before "xy\n" is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue q(8);
        uint8_t buf[16];
        QueueWithHeadMoved(q, c.queued);
        size_t cut = 0, skipped = 0;
        for (const std::string& p : c.pushes) {
            const auto loss = q.PushKeepingLines(reinterpret_cast<const uint8_t*>(p.data()), p.size(), '\n');
            cut += loss.cut;
            skipped += loss.skipped;
        }
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(q.Skipping(), c.skipping);
        const size_t n = q.Pop(buf, sizeof buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.kept);
    }
}

TEST(CommDecoder, ReadAndWriteTimeoutRules)
{
    // The largest value: both the special interval and a check that limits are computed in 64
    // bits.
    const uint32_t M = kMaxDword;
    // Settings run read interval, read multiplier, read constant, write multiplier, write
    // constant, and -1 means no limit. {0, 10, 5} for 10 bytes gives 10*10+5 = 105 ms. {M, M, 250}
    // returns on the first byte within 250 ms. {M, M, 0} is not that case, so it gives 3*M in
    // total and an M gap.
    const struct {
        CommTimeouts t;
        uint32_t n;
        bool immediate, returnOnAny;
        int64_t total, interval;
    } cases[] = {
        {{M, 0, 0, 100, 1000}, 10, true, false, -1, -1},       // the program's setting: never pends
        {{M, M, 250, 0, 0}, 10, false, true, 250, -1},         // wait for the first byte only
        {{0, 0, 0, 0, 0}, 10, false, false, -1, -1},           // wait for all bytes, no limit
        {{20, 0, 0, 0, 0}, 10, false, false, -1, 20},          // gap limit only
        {{0, 10, 5, 0, 0}, 10, false, false, 105, -1},         // total limit
        {{0, M, M, 0, 0}, 3, false, false, 3LL * M + M, -1},   // computed without overflow
        {{M, M, 0, 0, 0}, 3, false, false, 3LL * M, M},        // not the special case
    };
    for (const auto& c : cases) {
        const ReadPlan p = PlanRead(c.t, c.n);
        EXPECT_EQ(p.immediate, c.immediate);
        EXPECT_EQ(p.returnOnAny, c.returnOnAny);
        EXPECT_EQ(p.totalMs, c.total);
        EXPECT_EQ(p.intervalMs, c.interval);
    }
    // The write limit is multiplier times bytes plus constant: 100*1 + 1000 = 1100; with both zero
    // there is no limit.
    EXPECT_EQ(WriteLimitMs({M, 0, 0, 100, 1000}, 1), 1100);
    EXPECT_EQ(WriteLimitMs({0, 0, 0, 0, 0}, 100), -1);
    EXPECT_EQ(WriteLimitMs({0, 0, 0, M, 0}, 2), 2LL * M);
}
