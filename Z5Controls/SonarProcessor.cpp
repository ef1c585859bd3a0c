#include "SonarProcessor.h"

#include "platform/Bytes.h"
#include "ConMsg.h"
#include "GPSDefs.h"
#include "LanDefs.h"

#include "components/GenFun.h"

#include <algorithm>

void TBasicSonarProcessor::Reset()
{
    Valid = false;
    MsgDestNode = 0;
    RecordLength = 0;
    HeadType = 0;
    RangeUnit = 0;
    RangeRaw = 0;
    Range = 0;
    NextRecordPtr = 0;
    Remaining = 0;
}

bool TBasicSonarProcessor::NextRecord(size_t&, int32_t&) { return false; }

bool TBasicSonarProcessor::ProcessMessage(std::span<uint8_t> msg)
{
    Reset();
    MsgDestNode = TConMsg(msg).DestNode();
    return Valid;
}

bool TSonarProcessor::ProcessMessage(std::span<uint8_t> msg)
{
    RecordPtr = HeaderPtr = DataPtr = 0;
    SampleCount = 0;
    Is8Bit = true;
    m_msg = {};
    TBasicSonarProcessor::ProcessMessage(msg);

    const TConMsg view(msg);
    const size_t len = std::min<size_t>(view.Len(), msg.size());
    if (len < kRecordDataOffset || view.MsgType() != LanDefs::mtHeadData)
        return false;
    const uint8_t headType = view.Byte(17);
    if (headType != 1 && headType != 2 && headType != 3 && headType != 4 && headType != 6 && headType != 17)
        return false;
    const int count = view.Word(44);
    if (SampleLimit && count > kMaxSamples)
        return false;
    const int recordLength = view.Word(15);
    if (recordLength < count + 31)
        return false;
    // The samples must lie inside the message.
    if (len < kRecordDataOffset + size_t(count))
        return false;

    m_msg = msg.first(len);
    RecordLength = recordLength;
    HeadType = headType;
    RecordPtr = z5::conmsg::kDataOffset;
    HeaderPtr = 18;
    DataPtr = kRecordDataOffset;

    const uint16_t rangeWord = view.Word(22);
    RangeUnit = rangeWord >> 14;
    RangeRaw = rangeWord & 0x3FFF;
    Range = double(RangeRaw) / double(DistanceDefs::DistanceUnitFactors[size_t(RangeUnit)]) / 10.0;

    const uint16_t flags = view.Word(20);
    SampleCount = count;
    Is8Bit = (flags & 0x01) != 0;
    if (!Is8Bit)
        SampleCount *= 2;
    if (flags & 0x40)
        SampleCount >>= 1;

    NextRecordPtr = kRecordDataOffset + size_t(count);
    Remaining = recordLength - 31 - count;
    Valid = Remaining >= 0;
    if (Valid) {
        for (size_t offset : {size_t(37), size_t(39), size_t(42)}) {
            const uint16_t bearing = platform::bytes::GetLE16(msg.data() + offset);
            platform::bytes::PutLE16(msg.data() + offset, GenFun::LimitWord(0, kMaxBearing, bearing));
        }
    }
    return Valid;
}

// Every sub-record starts with a 10-byte head: byte 1 its kind, bytes 6-7 (kind 1) an
// offset into the record's samples, bytes 8-9 its length. A sub-record of another kind
// has a 38-byte head before its data. Each sub-record found moves P and Remaining past
// it, so a walk over them always ends; a length of 0 or one past the message ends it.
bool TSonarProcessor::NextRecord(size_t& p, int32_t& remaining)
{
    if (!Valid || p + 10 > m_msg.size())
        return false;
    const uint8_t* sub = m_msg.data() + p;
    const size_t step = platform::bytes::GetLE16(sub + 8);
    if (step == 0 || p + step > m_msg.size() || int32_t(step) > remaining)
        return false;
    if (sub[1] == 1) {
        size_t offset = platform::bytes::GetLE16(sub + 6);
        if (!Is8Bit)
            offset /= 2;
        if (kRecordDataOffset + offset > m_msg.size())
            return false;
        DataPtr = kRecordDataOffset + offset;
    } else {
        if (p + 38 > m_msg.size())
            return false;
        RecordPtr = p;
        DataPtr = p + 38;
    }
    p += step;
    remaining -= int32_t(step);
    return true;
}
