/*
 * Builds sonar head data records byte by byte and checks what TSonarProcessor makes of them.
 * Record holds the header fields a test changes, Build lays them out at fixed offsets, and
 * ProcessMessage must succeed before the decoded fields are read. The tests cover header decoding,
 * how the flags set the sample count, bearing limits and rejection of malformed records. The last
 * test walks the sub-records behind the samples with NextRecord, starting from the NextRecordPtr
 * and Remaining that ProcessMessage leaves.
 */
#include "Z5Controls/SonarProcessor.h"

#include "Z5Controls/ConMsg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Record {
    uint8_t type = 2;
    uint8_t headType = 1;
    uint16_t flags = 0x01;
    // The 0x4000 part is read back as RangeUnit 1 and the rest as RangeRaw 1000.
    uint16_t rangeWord = 0x4000 + 1000;
    uint16_t bearing = 3200;
    uint16_t left = 100;
    uint16_t right = 6300;
    int count = 100;
    // With the defaults the record length is 131, which covers the 31 header bytes after offset 15
    // plus 100 samples.
    int recordLength = -1;  // default: 31 + count
    // Setting this below count makes the record claim samples the message does not hold.
    int present = -1;       // data bytes present; default count
};

std::vector<uint8_t> Build(const Record& r)
{
    const int present = r.present < 0 ? r.count : r.present;
    // The message size follows the bytes present, not the declared count: 46 + 100 = 146 by
    // default.
    TConMsgBuffer m(46 + size_t(present));
    m.SetDestNode(21);
    m.SetMsgType(r.type);
    m.SetSequence(0x80);
    platform::bytes::PutLE16(m.data() + 15, uint16_t(r.recordLength < 0 ? 31 + r.count : r.recordLength));
    m.data()[17] = r.headType;
    platform::bytes::PutLE16(m.data() + 20, r.flags);
    platform::bytes::PutLE16(m.data() + 22, r.rangeWord);
    platform::bytes::PutLE16(m.data() + 37, r.left);
    platform::bytes::PutLE16(m.data() + 39, r.right);
    platform::bytes::PutLE16(m.data() + 42, r.bearing);
    platform::bytes::PutLE16(m.data() + 44, uint16_t(r.count));
    return std::vector<uint8_t>(m.data(), m.data() + m.size());
}

}  // namespace

TEST(SonarProcessor, DecodesHeadDataRecords)
{
    auto msg = Build({});
    TSonarProcessor s;
    ASSERT_TRUE(s.ProcessMessage(msg));
    EXPECT_TRUE(s.Valid);
    EXPECT_EQ(s.MsgDestNode, 21);
    EXPECT_EQ(s.RecordLength, 131);
    EXPECT_EQ(s.RangeUnit, 1);
    EXPECT_EQ(s.RangeRaw, 1000);
    EXPECT_NEAR(s.Range, 30.48, 1e-5);
    EXPECT_EQ(s.SampleCount, 100);
    EXPECT_TRUE(s.Is8Bit);
    // Samples start at 46, and the next record is expected right after them, at 46 + 100 = 146,
    // with no bytes remaining.
    EXPECT_EQ(s.DataPtr, 46u);
    EXPECT_EQ(s.HeaderPtr, 18u);
    EXPECT_EQ(s.NextRecordPtr, 146u);
    EXPECT_EQ(s.Remaining, 0);
}

TEST(SonarProcessor, SampleLayoutAndBearings)
{
    struct Case {
        const char* name;
        Record r;
        bool valid;
        int samples;
    };
    // Flag bit 0x01 selects 8-bit samples and 0x40 halves the count. From 100 bytes: 4-bit gives
    // two samples per byte (200), halved 100; 8-bit halved gives 50.
    Record fourBitHalved;
    fourBitHalved.flags = 0x40;
    Record fourBit;
    fourBit.flags = 0x00;
    Record eightBitHalved;
    eightBitHalved.flags = 0x41;
    const Case cases[] = {
        {"4-bit, halved", fourBitHalved, true, 100},
        {"4-bit", fourBit, true, 200},
        {"8-bit, halved", eightBitHalved, true, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto msg = Build(c.r);
        TSonarProcessor s;
        EXPECT_EQ(s.ProcessMessage(msg), c.valid);
        EXPECT_EQ(s.SampleCount, c.samples);
    }
    Record wide;
    wide.bearing = 6500;
    wide.left = 6399;
    wide.right = 65535;
    auto msg = Build(wide);
    TSonarProcessor s;
    ASSERT_TRUE(s.ProcessMessage(msg));
    // ProcessMessage writes into the buffer: bearing 6500 and right 65535 come back as 6399, and
    // left, already 6399, stays.
    const TConMsg view(msg.data(), msg.size());
    EXPECT_EQ(view.Word(42), 6399);
    EXPECT_EQ(view.Word(37), 6399);
    EXPECT_EQ(view.Word(39), 6399);
}

TEST(SonarProcessor, RejectsWhatIsNoValidRecord)
{
    struct Case {
        const char* name;
        Record r;
        bool valid;
    };
    auto with = [](auto change) {
        Record r;
        change(r);
        return r;
    };
    std::vector<Case> cases = {
        {"wrong message type", with([](Record& r) { r.type = 3; }), false},
        {"too many samples", with([](Record& r) { r.count = 4097; }), false},
        {"record length too short", with([](Record& r) { r.recordLength = 31 + 99; }), false},
        {"data past the message", with([](Record& r) { r.present = 99; }), false},
        {"record length with room to spare", with([](Record& r) { r.recordLength = 200; }), true},
    };
    for (int headType = 0; headType < 20; ++headType) {
        const bool accepted = headType == 1 || headType == 2 || headType == 3 || headType == 4 || headType == 6 ||
                              headType == 17;
        // The lambda captures headType by reference, which is sound only because with() calls it
        // at once, inside this iteration.
        cases.push_back({"head type", with([&](Record& r) { r.headType = uint8_t(headType); }), accepted});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.r.headType));
        auto msg = Build(c.r);
        TSonarProcessor s;
        EXPECT_EQ(s.ProcessMessage(msg), c.valid);
    }
    // Shorter than a record header.
    auto shortMsg = Build({});
    // 45 bytes is one short of the 46 a record header takes.
    shortMsg.resize(45);
    TSonarProcessor s;
    EXPECT_FALSE(s.ProcessMessage(shortMsg));
    // The sample limit can be lifted.
    auto many = Build(with([](Record& r) { r.count = 5000; }));
    s.SampleLimit = false;
    EXPECT_TRUE(s.ProcessMessage(many));
    EXPECT_EQ(s.SampleCount, 5000);
}

// Sub-records after a record's samples: every one found moves the walk on, so a loop
// over them ends whatever the message holds.
TEST(SonarProcessor, SubRecordWalkAlwaysMovesOn)
{
    struct Sub {
        uint8_t kind;
        uint16_t offset;  // kind 1: into the record's samples
        uint16_t length;
    };
    const struct {
        const char* what;
        std::vector<Sub> subs;
        int found;
        size_t dataPtr;  // after the last one found
    } cases[] = {
        {"samples of a sub-record", {{2, 0, 40}}, 1, 56 + 38},
        {"offset into the samples, then a sub-record", {{1, 4, 12}, {2, 0, 40}}, 2, 68 + 38},
        {"offset taken from the record's samples", {{1, 4, 12}, {1, 6, 12}}, 2, 46 + 6},
        {"kind 1 of length 0", {{1, 4, 0}}, 0, 46},
        {"length 0", {{2, 0, 0}}, 0, 46},
        {"length past the message", {{2, 0, 400}}, 0, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t extra = 64;
        auto msg = Build([&] {
            Record r;
            r.count = 10;
            r.recordLength = 31 + 10 + int(extra);
            r.present = 10 + int(extra);
            return r;
        }());
        // Sub-records start right after the ten samples (46 + 10). Each has its kind at +1, an
        // offset word at +6 and a length word at +8, and the next one follows after length bytes.
        size_t at = 56;
        for (const Sub& s : c.subs) {
            msg[at + 1] = s.kind;
            platform::bytes::PutLE16(msg.data() + at + 6, s.offset);
            platform::bytes::PutLE16(msg.data() + at + 8, s.length);
            at += s.length;
        }
        TSonarProcessor s;
        ASSERT_TRUE(s.ProcessMessage(msg));
        size_t p = s.NextRecordPtr;
        int32_t remaining = s.Remaining;
        int found = 0;
        // The cap of 100 stops this loop even if NextRecord never fails, and ASSERT_GT fails on
        // any step that does not advance p.
        for (size_t before = p; found < 100 && s.NextRecord(p, remaining); before = p) {
            ASSERT_GT(p, before);
            ++found;
        }
        EXPECT_EQ(found, c.found);
        // For kind 2 the data pointer lands 38 bytes into the sub-record, for example 56 + 38. For
        // kind 1 it is the record's sample start plus the offset, 46 + 6 with the last offset.
        // Lengths of zero or past the message leave it at 46.
        EXPECT_EQ(s.DataPtr, c.dataPtr);
        // The message is 46 + 74 = 120 = 56 + 64 bytes, so remaining must equal the bytes from p
        // to its end.
        EXPECT_EQ(remaining, int32_t(extra + 56 - p));
    }
}
