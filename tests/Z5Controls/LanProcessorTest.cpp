#include "Z5Controls/LanProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A segment: header with the given sequence byte, type 2, node 3, and d data bytes.
std::vector<uint8_t> Segment(uint8_t seq, size_t d, uint8_t fill = 0x11)
{
    TConMsgBuffer msg(z5::conmsg::kDataOffset + d);
    msg.SetDestNode(9);
    msg.SetSrcNode(3);
    msg.SetMsgType(2);
    msg.SetSequence(seq);
    msg.SetNode(3);
    for (size_t i = 0; i < d; ++i)
        msg.data()[z5::conmsg::kDataOffset + i] = uint8_t(fill + i);
    return std::vector<uint8_t>(msg.data(), msg.data() + msg.size());
}

struct Reassembly {
    TLanProcessor lan;
    std::vector<std::string> errors;
    Reassembly()
    {
        lan.OnError = [this](TLanProcessor*, const std::string& text) { errors.push_back(text); };
    }
    bool Add(const std::vector<uint8_t>& seg) { return lan.AddSegment(TConMsg(seg.data(), seg.size())); }
};

}  // namespace

TEST(LanProcessor, ReassemblesSegmentsInSequence)
{
    Reassembly r;
    const auto whole = Segment(0x80, 20);
    EXPECT_TRUE(r.Add(whole));
    EXPECT_EQ(std::vector<uint8_t>(r.lan.Message().data(), r.lan.Message().data() + r.lan.Message().size()), whole);

    // The result buffer is reused for the next message.
    EXPECT_FALSE(r.Add(Segment(0x00, 10, 0x10)));
    EXPECT_FALSE(r.Add(Segment(0x01, 20, 0x40)));
    EXPECT_TRUE(r.Add(Segment(0x82, 5, 0x70)));
    const TConMsg m = r.lan.Message();
    EXPECT_EQ(m.Len(), 15 + 10 + 20 + 5);
    EXPECT_EQ(m.size(), 50u);
    EXPECT_EQ(m.Sequence(), 0x80);
    EXPECT_EQ(m.MsgType(), 2);
    EXPECT_EQ(m.DestNode(), 9);
    EXPECT_EQ(m.Byte(15), 0x10);
    EXPECT_EQ(m.Byte(25), 0x40);
    EXPECT_EQ(m.Byte(45), 0x70);
    EXPECT_TRUE(r.errors.empty());
}

TEST(LanProcessor, SequenceErrorsAndAborts)
{
    {
        Reassembly r;
        EXPECT_FALSE(r.Add(Segment(0x00, 10)));
        EXPECT_FALSE(r.Add(Segment(0x02, 10)));
        EXPECT_EQ(r.errors, (std::vector<std::string>{"Not in SEQ,  ABORTED Expect=1, Got=2"}));
        EXPECT_TRUE(r.Add(Segment(0x80, 10)));  // a whole message is taken afresh
    }
    {
        Reassembly r;
        r.Add(Segment(0x00, 10));
        r.Add(Segment(0x01, 10));
        EXPECT_FALSE(r.Add(Segment(0xFF, 10)));
        EXPECT_EQ(r.errors, (std::vector<std::string>{"SEQ ABORTED Cur=2"}));
        EXPECT_EQ(r.lan.ExpectedSeq, 0);
    }
    {
        // Segment 0 out of turn starts a new message.
        Reassembly r;
        r.Add(Segment(0x00, 10));
        r.Add(Segment(0x01, 10));
        EXPECT_FALSE(r.Add(Segment(0x00, 7)));
        EXPECT_EQ(r.errors.size(), 1u);
        EXPECT_TRUE(r.Add(Segment(0x81, 3)));
        EXPECT_EQ(r.lan.Message().Len(), 15 + 7 + 3);
    }
    {
        // A completed message ends the sequence: the next message starts at 0 without an
        // error, and a stray later segment is not appended to the finished one.
        Reassembly r;
        r.Add(Segment(0x00, 10));
        r.Add(Segment(0x01, 10));
        EXPECT_TRUE(r.Add(Segment(0x82, 10)));
        EXPECT_TRUE(r.Add(Segment(0x80, 4)));
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(r.lan.Message().Len(), 15 + 4);
        EXPECT_FALSE(r.Add(Segment(0x00, 10)));
        EXPECT_TRUE(r.Add(Segment(0x81, 10)));
        EXPECT_FALSE(r.Add(Segment(0x81, 6)));
        EXPECT_EQ(r.errors, (std::vector<std::string>{"Not in SEQ,  ABORTED Expect=0, Got=1"}));
        EXPECT_EQ(r.lan.DataLen, 0u);
    }
    {
        // Too short to carry data: silent reset.
        Reassembly r;
        r.Add(Segment(0x00, 10));
        auto tiny = Segment(0x01, 0);
        tiny.resize(14);
        tiny[0] = 14;
        EXPECT_FALSE(r.Add(tiny));
        EXPECT_EQ(r.lan.ExpectedSeq, 0);
        tiny.resize(9);
        EXPECT_FALSE(r.Add(tiny));
        EXPECT_TRUE(r.errors.empty());
    }
}

TEST(LanProcessor, NeverGrowsPastAPacket)
{
    Reassembly r;
    bool done = false;
    int added = 0;
    for (uint8_t s = 0; s < 40 && !done && r.errors.empty(); ++s) {
        done = r.Add(Segment(s, 60000));
        ++added;
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"SEQ TOO LONG Cur=1"}));
    EXPECT_EQ(r.lan.DataLen, 0u);
    // The largest message that fits is accepted.
    EXPECT_FALSE(r.Add(Segment(0x00, 60000)));
    EXPECT_TRUE(r.Add(Segment(0x81, 65531 - 15 - 60000)));
    EXPECT_EQ(r.lan.Message().Len(), 65531);
}
